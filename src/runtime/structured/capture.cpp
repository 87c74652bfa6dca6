/*
 * Projects the bytes kept in a memory snapshot into the named objects and collections of a
 * validated plan. The snapshot is checked against the plan's executable hash, validated and
 * decoded into a shared `ProjectionContext`; objects and then collections are built from that
 * context. Its navigation, issues and truncation flag move to the result only after both are done.
 * The other functions decide a record's identity key, whether it is present, and which array slots
 * the retained reads touch.
 */
#include "runtime/structured/capture.h"

#include "core/hex.h"
#include "core/sha256.h"
#include "json/writer.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/scan/memory_snapshot.h"
#include "runtime/structured/capture_internal.h"
#include "runtime/structured/structured_errors.h"
#include "core/unsigned_integer.h"

namespace kelbrin::runtime::structured {
namespace {

Result<void> retain_reads(const Snapshot& snapshot, std::uint64_t max_bytes,
                          std::vector<RetainedRead>& out) {
  std::uint64_t total = 0;
  for (const ReadResult& read : snapshot.reads) {
    // A sum that overflows is reported as a budget error too. Both checks run before the read is
    // decoded, so a read that passes the limit is never unpacked.
    if (__builtin_add_overflow(total, read.bytesRead, &total)) {
      return fail(code::budget, std::string(message::retained_overflow));
    }
    if (total > max_bytes) return fail(code::budget, std::string(message::retained_exceeds));
    // Reads that returned nothing add no retained range.
    if (read.bytesRead == 0) continue;
    KELBRIN_TRY(std::string bytes, decode_read_payload(read));
    out.push_back({read.address, std::move(bytes)});
  }
  return {};
}

Result<StructuredObject> capture_object(ProjectionContext& c, const std::string& name,
                                        const StructuredObjectDeclaration& decl,
                                        const InlineLayout& layout) {
  KELBRIN_TRY(std::optional<std::uint64_t> root,
              resolve_structured_address(c, decl.address, "/" + name + "/address", false));
  StructuredObject object;
  KELBRIN_TRY(object.fields, project_fields(c, layout.fields, root,
                                            decl.identity ? &decl.identity->path : nullptr,
                                            nullptr));
  object.identity = extract_identity_key(object.fields, decl.identity);
  // An object is complete only if every field of the layout was projected and each one is known;
  // one missing or unknown field is enough to clear the flag.
  object.complete = object.fields.size() == layout.fields.size();
  for (const StructuredField& f : object.fields) object.complete &= f.status == "known";
  if (root) object.address = address_text(*root);
  return object;
}

}  // namespace

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z, so the result does not depend on the locale; other bytes must match
    // exactly.
    auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The key joins type and bytes, so a u32 field with data 2a000000 gives "u32:2a000000" and equal
// bytes of different types stay distinct. A field that is not known is passed over, which ends in
// "unavailable" if no other entry has that path.
StructuredKey extract_identity_key(const std::vector<StructuredField>& fields,
                                   const std::optional<StructuredIdentity>& identity) {
  if (!identity) return {"not-declared", std::nullopt, std::nullopt};
  for (const StructuredField& f : fields) {
    if (f.path != identity->path || f.status != "known") continue;
    const std::string data = f.dataHex.value_or(std::string());
    // An all-zero value is a hex text made only of '0' digits; a known field without data counts
    // as zero here as well.
    if (identity->zero == "reject" && data.find_first_not_of('0') == std::string::npos) {
      return {"invalid-zero", std::nullopt, identity->path};
    }
    return {"known", f.type + ":" + data, identity->path};
  }
  return {"unavailable", std::nullopt, identity->path};
}

// The checks run from least to most information: not evaluable gives "unknown", no declared rule
// gives "present", and a rule whose field is not known gives "unknown" again. Only then is the
// value tested.
Result<std::string> evaluate_presence(const std::vector<StructuredField>& fields,
                                      const std::optional<StructuredPresence>& presence,
                                      bool evaluable) {
  if (!evaluable) return std::string("unknown");
  if (!presence) return std::string("present");
  const StructuredField* field = nullptr;
  for (const StructuredField& f : fields) {
    if (f.path == presence->path && f.status == "known") {
      field = &f;
      break;
    }
  }
  if (field == nullptr) return std::string("unknown");
  Result<std::string> bytes = hex_decode(field->dataHex.value_or(std::string()));
  if (!bytes) return fail(code::bytes, bytes.error().message);
  const std::uint64_t v = little_endian_value(*bytes);
  // The operand stays 0 when the rule names none, so "eq" then tests for zero.
  std::uint64_t w = 0;
  if (presence->value) {
    KELBRIN_TRY(w, parse_unsigned_text(*presence->value));
  }
  bool present = false;
  if (presence->op == "eq") {
    present = v == w;
  } else if (presence->op == "nonzero") {
    present = v != 0;
  } else if (presence->op == "mask-set") {
    // Every bit of the mask must be set in the value: mask 6 with value 7 leaves nothing and is
    // present, while value 5 leaves bit 2 and is absent. An operator matching none of these
    // branches gives "absent".
    present = (w & ~v) == 0;
  }
  return std::string(present ? "present" : "absent");
}

// Finds the array slots that share at least one byte with a retained read, without walking the
// whole array. With start 100, stride 8, width 4 and a read of [110, 120), slot 0 ends at 104 and
// is left out, while slots 1 and 2 at 108 and 116 are taken.
std::vector<std::uint64_t> retained_slot_indices(const ProjectionContext& c, std::uint64_t base,
                                                 std::uint64_t stride, std::uint64_t slot_offset,
                                                 std::uint64_t width, std::uint64_t max_items) {
  std::vector<std::uint64_t> taken;
  std::uint64_t start = 0;
  std::uint64_t extent = 0;
  std::uint64_t end = 0;
  // A zero stride would divide by zero below, and an array whose extent overflows 64 bits has no
  // usable end; both give an empty list.
  if (stride == 0 || __builtin_add_overflow(base, slot_offset, &start) ||
      __builtin_mul_overflow(stride, max_items, &extent) ||
      __builtin_add_overflow(start, extent, &end)) {
    return taken;
  }
  // A slot can begin up to width - 1 bytes before a read and still share its first byte, so the
  // search for the first index steps back that far.
  const std::uint64_t reach = width == 0 ? 0 : width - 1;
  for (std::size_t r = 0; r < c.reads.size(); ++r) {
    const std::uint64_t lo = std::max(start, c.reads[r].address);
    const std::uint64_t hi = std::min(end, c.read_ends[r]);
    if (lo >= hi) continue;
    const std::uint64_t from = lo - start;
    std::uint64_t index = (from > reach ? from - reach : 0) / stride;
    const std::uint64_t last = (hi - start - 1) / stride;
    for (; index <= last; ++index) {
      const std::uint64_t slot = start + index * stride;
      if (index >= max_items || slot >= hi || slot + width <= lo) continue;
      // Indices arriving in ascending order are simply appended. Reads that overlap or come out of
      // order take the slower branch, which skips duplicates and inserts in place, so the list
      // stays sorted and unique.
      if (taken.empty() || taken.back() < index) {
        taken.push_back(index);
      } else if (std::find(taken.begin(), taken.end(), index) == taken.end()) {
        taken.insert(std::lower_bound(taken.begin(), taken.end(), index), index);
      }
      // Stops one past the limit, so the result can hold `item_limit` + 1 indices, and that extra
      // one shows that more slots were touched than the limit allows.
      if (taken.size() > c.item_limit) return taken;
    }
  }
  return taken;
}

Result<StructuredSnapshot> capture_structured_snapshot(const Snapshot& snapshot,
                                                       const ValidatedStructuredPlan& validated,
                                                       const CaptureBounds& bounds) {
  const StructuredSnapshotPlan& plan = validated.plan;
  // The hash is compared without regard to case, and only when the plan names one. This comes
  // first, so a snapshot of another build is refused before its contents are examined.
  if (plan.executableSha256 &&
      !eq_ignore_ascii_case(*plan.executableSha256, snapshot.process.executableSha256)) {
    return fail(code::build_mismatch, std::string(message::build_mismatch));
  }
  KELBRIN_CHECK(scan::validate_memory_snapshot(snapshot));
  if (snapshot.coverage.size() > bounds.coverage) {
    return fail(code::budget, std::string(message::coverage_bound));
  }
  ProjectionContext c;
  KELBRIN_CHECK(retain_reads(snapshot, plan.limits.maxBytes, c.reads));
  c.start = parse_unsigned_text(snapshot.start).value_or(0);
  if (Result<std::uint64_t> end = parse_unsigned_text(snapshot.end)) c.end = *end;
  c.coverage = snapshot.coverage;
  c.limits = plan.limits;
  c.bounds = bounds;
  c.item_limit = plan.limits.maxItems;
  // Runs once the reads, range, coverage and limits are in place, and before anything is projected
  // from the context.
  index_context(c);

  StructuredSnapshot out;
  for (const auto& [name, decl] : plan.objects) {
    KELBRIN_TRY(StructuredObject object,
                capture_object(c, name, decl, validated.objectLayouts.at(name)));
    out.objects.emplace(name, std::move(object));
  }
  KELBRIN_CHECK(capture_collections(c, validated, out.collections));

  // The hash covers the canonical JSON of the whole snapshot, so it ties the result to that
  // document's content and not to how its text was laid out.
  out.source.documentSha256 =
      sha256_hex(json::canonical_json(memory_snapshot_to_json(snapshot)));
  out.source.process = snapshot.process;
  out.source.start = snapshot.start;
  out.source.end = snapshot.end;
  out.source.coverage = snapshot.coverage;
  out.source.truncated = snapshot.truncated;
  out.source.atomic = snapshot.atomic;
  out.interpretation = {plan.basis, plan.scope, false, std::string(retained_bytes_domain)};
  out.schema = std::string(structured_snapshot_schema);
  out.plan = plan;
  out.planSha256 = validated.planSha256;
  out.navigation = std::move(c.navigation);
  out.issues = std::move(c.issues);
  out.truncated = c.truncated;
  return out;
}

}  // namespace kelbrin::runtime::structured
