/*
 * Recomputes what a read explanation claims from the evidence embedded in it and stops at the
 * first claim that does not hold. The evidence is hashed and indexed by id first, because the
 * later checks look their references up in that index. The pass over the steps collects their ids,
 * which the check of missing entries then needs, so it has to run earlier. The index and the
 * retained-result pointer refer into the parsed document, which must stay alive and unchanged
 * throughout.
 */
#include "runtime/explanation/explanation_validation.h"

#include <map>
#include <set>
#include <string>

#include "core/hex.h"
#include "core/sha256.h"
#include "core/unsigned_integer.h"
#include "json/reader.h"
#include "json/writer.h"
#include "runtime/explanation/exact_integers.h"
#include "runtime/explanation/field_selection.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/profile/inline_layout_decoding.h"
#include "runtime/read_explanation_document.h"
#include "schema/document_validation.h"

namespace kelbrin::runtime::explanation {

namespace {

using EvidenceIndex = std::map<std::string, const ExplanationEvidence*, std::less<>>;
using StepSet = std::set<std::string, std::less<>>;

Error validation_error(std::string_view code, std::string_view message) {
  return new_error(code, std::string(message));
}

// Anything but a JSON true counts as not true, so an absent flag reads the same as a false one.
bool is_true(const json::Value& value) { return value == json::Value(true); }

// Returns null both for a reference that is not a string and for an unknown id, so callers handle
// the two as one failure.
const ExplanationEvidence* evidence_named(const EvidenceIndex& index, const json::Value& ref) {
  if (!ref.is_string()) return nullptr;
  auto it = index.find(ref.as_string());
  return it == index.end() ? nullptr : it->second;
}

/// Every `evidenceRefs` array (non-empty) at any depth must name evidence.
Result<void> walk_references(const json::Value& value, const EvidenceIndex& index) {
  if (value.is_object()) {
    const json::Value& refs = member_or_null(value, "evidenceRefs");
    if (refs.is_array()) {
      for (const json::Value& ref : refs.as_array())
        if (evidence_named(index, ref) == nullptr)
          return fail(validation_error(runtime::error_code::explanation_evidence_missing,
                                       validation_message::check_evidence_absent));
    }
    // The walk goes into every member, so references inside nested check details are covered too,
    // not just those at the top of a check.
    for (const json::Member& member : value.as_object())
      KELBRIN_CHECK(walk_references(member.value, index));
  } else if (value.is_array()) {
    for (const json::Value& element : value.as_array()) KELBRIN_CHECK(walk_references(element, index));
  }
  return {};
}

// A check with the right id that did not pass is skipped, so null means "absent or not passed".
// The result points into `checks` and lives only as long as that vector.
const json::Value* find_check(const std::vector<json::Value>& checks, std::string_view id) {
  for (const json::Value& check : checks) {
    if (member_or_null(check, "id") == json::Value(id) && is_true(member_or_null(check, "passed")))
      return &check;
  }
  return nullptr;
}

/// Whether `refs` lists the text.
bool lists_text(const json::Value& refs, std::string_view text) {
  if (!refs.is_array()) return false;
  for (const json::Value& ref : refs.as_array())
    if (ref == json::Value(text)) return true;
  return false;
}

// Runs only for documents that claim `readSuccess`; `retained` tells whether the evidence holds
// the "recorded-result" item. Replay, stability and retained result are all required together, and
// a result of kind "recorded-output" cannot carry the claim.
Result<void> check_read_proof(const ReadExplanation& doc, const EvidenceIndex& index,
                              bool retained) {
  const json::Value& result = doc.result;
  const json::Value* replay = find_check(doc.checks, "strict-replay");
  const json::Value* stability = find_check(doc.checks, "recorded-process-stability");
  if (replay == nullptr || stability == nullptr || !retained ||
      member_or_null(result, "status") != json::Value("success") ||
      member_or_null(result, "kind") == json::Value("recorded-output"))
    return fail(
        validation_error(error_code::explanation_read_unproven, validation_message::read_unproven));
  if (!lists_text(member_or_null(*replay, "evidenceRefs"), "recorded-result"))
    return fail(validation_error(error_code::explanation_read_unproven,
                                 validation_message::replay_unreferenced));
  // A truncated trace may have dropped the decode step, so the link from field to decoder is
  // demanded only of a complete one.
  const bool truncated = is_true(member_or_null(doc.limits, "traceTruncated"));
  if (!truncated && member_or_null(result, "kind") == json::Value("raw-decoded")) {
    const json::Value& field = member_or_null(doc.subject, "field");
    bool linked = false;
    for (const ExplanationStep& step : doc.steps)
      linked = linked || (step.kind == "decode" && field.is_string() && step.field == field.as_string());
    if (!linked)
      return fail(validation_error(error_code::explanation_result_unlinked,
                                   validation_message::decoder_unlinked));
  }
  const json::Value& refs = member_or_null(*stability, "evidenceRefs");
  if (!refs.is_array())
    return fail(validation_error(error_code::explanation_identity_unproven,
                                 validation_message::identity_refs_required));
  const json::Value& process = member_or_null(doc.subject, "process");
  // At least two references are needed, and one bad reference spoils the whole list: two matching
  // identity events plus a cited memory read still fail, because the read's operation is not
  // "identity".
  bool matched = refs.as_array().size() >= 2;
  for (const json::Value& ref : refs.as_array()) {
    const ExplanationEvidence* evidence = evidence_named(index, ref);
    matched = matched && evidence != nullptr &&
              member_or_null(evidence->payload, "operation") == json::Value("identity") &&
              member_or_null(member_or_null(evidence->payload, "response"), "Ok") == process;
  }
  if (!matched)
    return fail(validation_error(error_code::explanation_identity_unproven,
                                 validation_message::identity_unmatched));
  return {};
}

/// The decode or pointer-decode step's bytes, their backing in a cited
/// read and the decoded value.
Result<void> check_decode(const ExplanationStep& step, const EvidenceIndex& index) {
  // The claimed bytes must be a string of valid hex before anything is compared; an unparsable
  // address returns the parser's own error.
  const json::Value& data = member_or_null(step.input, "dataHex");
  if (!data.is_string())
    return fail(validation_error(error_code::explanation_decode_invalid,
                                 validation_message::decode_bytes_missing));
  Result<std::string> bytes = hex_decode(data.as_string());
  if (!bytes)
    return fail(validation_error(error_code::explanation_decode_invalid,
                                 validation_message::decode_hex_invalid));
  KELBRIN_TRY(const std::uint64_t address, parse_unsigned(member_or_null(step.input, "address")));

  // One cited read must contain the whole decoded range; bytes spread over two adjacent reads do
  // not count as backed.
  bool backed = false;
  for (const std::string& ref : step.evidenceRefs) {
    auto it = index.find(ref);
    if (it == index.end()) continue;
    const json::Value& read = member_or_null(member_or_null(it->second->payload, "response"), "Ok");
    const json::Value& read_address = member_or_null(read, "address");
    const json::Value& read_data = member_or_null(read, "dataHex");
    // A step may also cite evidence that is no memory read, such as the profile, so items without
    // address and data are passed over instead of failing the step.
    if (!read_address.is_string() || !read_data.is_string()) continue;
    Result<std::uint64_t> start = parse_unsigned_text(read_address.as_string());
    Result<std::string> recorded = hex_decode(read_data.as_string());
    // The address is compared with the start before subtracting, since the unsigned difference
    // would otherwise wrap to a huge offset.
    if (!start || !recorded || address < *start) continue;
    const std::uint64_t offset = address - *start;
    // Testing the offset first keeps `size - offset` from wrapping. For a 16-byte read at 0x1000
    // and a decode at 0x100C, the offset is 12 and 4 bytes remain: a 4-byte value fits, an 8-byte
    // one moves on to the next reference.
    if (offset > recorded->size() || bytes->size() > recorded->size() - offset) continue;
    if (std::string_view(*recorded).substr(offset, bytes->size()) == *bytes) {
      backed = true;
      break;
    }
  }
  if (!backed)
    return fail(validation_error(error_code::explanation_decode_unbacked,
                                 validation_message::decode_unbacked));

  json::Value decoded;
  // The two kinds keep their decoded value under different output members: "value" for a pointer,
  // "Ok" for a layout decode.
  const json::Value* expected = nullptr;
  if (step.kind == "pointer-decode") {
    KELBRIN_TRY(decoded, decode_scalar_value(*bytes, "pointer"));
    expected = &member_or_null(step.output, "value");
  } else {
    // The layout was recorded in exact-integer form; the decoder reads it
    // as the profile declared it.
    const json::Value layout = decode_exact_integer_texts(member_or_null(step.input, "layout"));
    KELBRIN_TRY(decoded, profile::decode_inline_layout(layout, *bytes));
    expected = &member_or_null(step.output, "Ok");
  }
  // Step outputs are stored in exact-integer form, so the fresh value is encoded the same way
  // before the comparison; comparing it raw could report a change where only the notation differs.
  if (encode_exact_integers(decoded) != *expected)
    return fail(validation_error(error_code::explanation_decode_changed,
                                 validation_message::decode_changed));
  return {};
}

// `seen` holds the ids of the steps already checked and is complete once this returns
// successfully. Looking dependencies up in it enforces the order: a step may depend only on
// earlier ones, which rules out cycles without a graph search.
Result<void> check_steps(const ReadExplanation& doc, const EvidenceIndex& index, StepSet& seen) {
  for (const ExplanationStep& step : doc.steps) {
    if (seen.contains(step.id))
      return fail(validation_error(error_code::explanation_step_invalid,
                                   validation_message::duplicate_step));
    for (const std::string& dependency : step.dependsOn)
      if (!seen.contains(dependency))
        return fail(validation_error(error_code::explanation_dependency_invalid,
                                     validation_message::dependency_invalid));
    for (const std::string& ref : step.evidenceRefs)
      if (!index.contains(ref))
        return fail(validation_error(runtime::error_code::explanation_evidence_missing,
                                     validation_message::step_evidence_absent));
    // The checks are wrapped in one JSON array so that the recursive walk can take them all in a
    // single call.
    json::Array checks(step.checks.begin(), step.checks.end());
    KELBRIN_CHECK(walk_references(json::Value(std::move(checks)), index));
    // Only decodes that claim success are repeated; one with another status is not held to its
    // bytes or output here.
    if ((step.kind == "decode" || step.kind == "pointer-decode") && step.status == "success")
      KELBRIN_CHECK(check_decode(step, index));
    // Inserted last, so a step that names itself as a dependency is refused like one that names a
    // later step.
    seen.insert(step.id);
  }
  return {};
}

// Selects the subject's field from the retained output again and holds the reported values against
// it.
Result<void> check_retained_result(const ReadExplanation& doc, const ExplanationEvidence& retained) {
  const json::Value& field = member_or_null(doc.subject, "field");
  // Selection works on the unwrapped output as retained; only the selected value is then encoded,
  // to match the form the document reports.
  const json::Value value = encode_exact_integers(select_field_value(
      unwrap_query_result(member_or_null(retained.payload, "Ok")),
      field.is_string() ? std::string_view(field.as_string()) : std::string_view()));
  const json::Value& result = doc.result;
  if (member_or_null(result, "observedValue") != value)
    return fail(validation_error(error_code::explanation_result_changed,
                                 validation_message::observed_changed));
  // The observed value has to agree even when the read is not claimed as successful; the verified
  // and recomputed values are compared only under that claim.
  if (!is_true(member_or_null(result, "readSuccess"))) return {};
  if (member_or_null(result, "value") != value || member_or_null(result, "recomputedValue") != value)
    return fail(validation_error(error_code::explanation_result_changed,
                                 validation_message::verified_changed));
  if (is_true(member_or_null(doc.limits, "traceTruncated"))) return {};
  // The last field-result step of the field decides: if two were recorded, the earlier one may
  // differ without failing the document.
  const ExplanationStep* last = nullptr;
  for (const ExplanationStep& step : doc.steps)
    if (step.kind == "field-result" && field.is_string() && step.field == field.as_string()) last = &step;
  if (last == nullptr || member_or_null(last->output, "Ok") != member_or_null(result, "value"))
    return fail(validation_error(error_code::explanation_result_unlinked,
                                 validation_message::field_result_unlinked));
  return {};
}

// Consulted only for documents with status "success". An empty list of steps or checks counts
// against the claim, since there would be nothing to support it.
bool claims_too_much(const ReadExplanation& doc) {
  if (!doc.missing.empty() || doc.steps.empty() || doc.checks.empty()) return true;
  if (!is_true(member_or_null(doc.result, "readSuccess"))) return true;
  if (member_or_null(doc.subject, "build").is_null() || member_or_null(doc.subject, "process").is_null())
    return true;
  // Only an explicit false disqualifies here; a check without a "passed" member does not.
  for (const json::Value& check : doc.checks)
    if (member_or_null(check, "passed") == json::Value(false)) return true;
  for (const ExplanationStep& step : doc.steps)
    if (step.status != "success") return true;
  return is_true(member_or_null(doc.limits, "traceTruncated")) ||
         is_true(member_or_null(doc.limits, "eventsTruncated"));
}

}  // namespace

// The schema check and the scan for unsafe integers work on the raw JSON, before it is read into
// the typed document that the remaining checks use.
Result<void> validate_read_explanation(const json::Value& document) {
  KELBRIN_CHECK(schema::validate_current_asset(document));
  if (has_unsafe_integer(document))
    return fail(validation_error(error_code::explanation_unsafe_integer,
                                 validation_message::unsafe_integer));
  json::ReadResult<ReadExplanation> read = read_explanation_from_json(document);
  if (!read) return fail(json::error_from_json(read.error()));
  const ReadExplanation& doc = *read;

  EvidenceIndex index;
  for (const ExplanationEvidence& item : doc.evidence) {
    // `emplace` refuses a duplicate id, and the hash is then not computed. Hashing the canonical
    // JSON makes the seal independent of how the payload was formatted.
    if (!index.emplace(item.id, &item).second ||
        sha256_hex(json::canonical_json(item.payload)) != item.sha256)
      return fail(validation_error(error_code::explanation_evidence_invalid,
                                   validation_message::evidence_invalid));
  }
  auto retained = index.find("recorded-result");
  const bool has_retained = retained != index.end();

  // A document that reports a failed read needs no replay or stability proof and goes straight on
  // to the structural checks.
  if (is_true(member_or_null(doc.result, "readSuccess")))
    KELBRIN_CHECK(check_read_proof(doc, index, has_retained));

  StepSet seen;
  KELBRIN_CHECK(check_steps(doc, index, seen));
  json::Array checks(doc.checks.begin(), doc.checks.end());
  KELBRIN_CHECK(walk_references(json::Value(std::move(checks)), index));
  for (const ExplanationMissing& entry : doc.missing)
    if (!seen.contains(entry.step))
      return fail(validation_error(error_code::explanation_missing_step_undeclared,
                                   validation_message::missing_step_undeclared));
  for (const std::string& ref : doc.rawEventRefs)
    if (!index.contains(ref)) return fail(runtime::explanation_evidence_missing_error(ref));
  // Without a retained result there is nothing to compare; a document claiming `readSuccess`
  // cannot get here in that state, because the proof check has already refused it.
  if (has_retained) KELBRIN_CHECK(check_retained_result(doc, *retained->second));
  if (doc.status == "success" && claims_too_much(doc))
    return fail(validation_error(error_code::explanation_false_complete,
                                 validation_message::false_complete));
  return {};
}

}  // namespace kelbrin::runtime::explanation
