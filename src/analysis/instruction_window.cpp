#include "analysis/instruction_window.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <span>

#include "analysis/instruction_index.h"
#include "core/hex.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "json/streamed_record.h"

namespace kelbrin::analysis {

namespace {

// The instruction at `at` decodes when read past the window's end, up to
// the end of the known bytes holding it, and ends past the window.
bool crosses_window_end(const AnalysisImage& input, const AnalysisSection& section,
                        std::uint32_t at, std::uint64_t window_end) {
  const RvaRange* known = section.known_range_at(at);
  if (known == nullptr) return false;
  const std::uint64_t end =
      std::min<std::uint64_t>(known->end, std::uint64_t{at} + max_instruction_length);
  auto bytes = read_rva_range(input, at, static_cast<std::uint32_t>(end - at));
  if (!bytes) return false;
  auto one = decode_instruction_facts(*bytes, at, 1);
  return one && !one->empty() && std::uint64_t{at} + one->front().length > window_end;
}

/// Instructions decoded at a time, planning a window and writing it: the
/// batch's records (texts and operands) stay a small part of a long window's.
constexpr std::uint64_t inspection_batch_instructions = 4096;

}  // namespace

Result<InspectionPlan> plan_inspection(const AnalysisImage& input, std::uint32_t rva,
                                       std::uint32_t size, std::uint64_t max_instructions) {
  if (size == 0 || size > max_inspect_bytes) {
    return fail(window_error::analysis_limit, std::string(window_error::size_message));
  }
  const auto section = std::ranges::find_if(
      input.sections, [&](const AnalysisSection& s) { return s.rva <= rva && rva < s.end(); });
  if (section == input.sections.end()) {
    return fail(window_error::rva_not_captured, std::string(window_error::section_message));
  }
  const std::uint64_t requested_end = std::uint64_t{rva} + size;
  if (requested_end > 0xFFFFFFFFull) {
    return fail(window_error::range_invalid, std::string(window_error::overflow_message));
  }
  const auto function = std::ranges::find_if(
      input.pdata_functions, [&](const PdataFunction& f) { return f.begin <= rva && rva < f.end; });
  std::uint64_t window_end = std::min(section->end(), requested_end);
  if (function != input.pdata_functions.end()) {
    window_end = std::min<std::uint64_t>(window_end, function->end);
  }

  InspectionPlan plan;
  InspectionResult& result = plan.result;
  result.rva = rva;
  result.section = section->name;
  result.coverage = input_coverage(input, {RvaRange{rva, static_cast<std::uint32_t>(window_end)}});

  Bytes& bytes = plan.bytes;
  if (const RvaRange* known = section->known_range_at(rva)) {
    const std::uint64_t read_end = std::min<std::uint64_t>(window_end, known->end);
    KELBRIN_TRY(bytes, read_rva_range(input, rva, static_cast<std::uint32_t>(read_end - rva)));
  }
  std::uint64_t decoded_end = rva;  // one past the last instruction listed
  if (section->executable && !bytes.empty()) {
    // The walk of the whole window in batches: only its count and end are kept.
    if (max_instructions == 0 || max_instructions > max_decode_instructions) {
      KELBRIN_CHECK(decode_facts_prefix(bytes, rva, max_instructions));  // DECODE_LIMIT
    }
    std::size_t offset = 0;
    while (offset < bytes.size() && plan.count < max_instructions) {
      const std::uint64_t n =
          std::min(inspection_batch_instructions, max_instructions - plan.count);
      KELBRIN_TRY(auto decoded,
                  decode_facts_prefix(std::span(bytes).subspan(offset),
                                      rva + static_cast<std::uint32_t>(offset), n));
      plan.count += decoded.instructions.size();
      for (const InstructionFacts& i : decoded.instructions) offset += i.length;
      if (decoded.invalid_at) {
        // Only an instruction that the window's end cuts off ends it early.
        const std::uint32_t at = *decoded.invalid_at;
        if (!crosses_window_end(input, *section, at, rva + bytes.size())) {
          return fail(decode_invalid_error(at));
        }
        break;
      }
    }
    decoded_end = std::uint64_t{rva} + offset;
  }

  if (!result.coverage.scope_complete) {
    result.truncated = true;
  } else if (plan.count != 0) {
    result.truncated = decoded_end < std::uint64_t{rva} + bytes.size();
    if (result.truncated) result.next_rva = static_cast<std::uint32_t>(decoded_end);
  } else if (section->executable && !bytes.empty()) {
    // The first instruction already crosses the end: the window cannot
    // advance, and says so rather than name its own start again.
    result.truncated = true;
    const bool function_end = function != input.pdata_functions.end() &&
                              window_end == function->end && requested_end > window_end;
    const Error cut = decode_invalid_error(rva);
    result.issues.push_back({cut.code,
                             std::string(inspect_issue_step),
                             cut.message + std::string(function_end ? cut_by_function_message
                                                                    : cut_by_window_message),
                             {RvaRange{rva, static_cast<std::uint32_t>(window_end)}},
                             std::string(function_end ? next_action_function_cut
                                                      : next_action_window_cut)});
  }
  if (function != input.pdata_functions.end()) result.function = *function;
  result.boundary =
      std::string(result.function && result.function->begin == rva ? boundary_function_start
                                                                   : boundary_caller_supplied);
  result.bytes =
      hex_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  copy_input_provenance(input, result);
  return plan;
}

namespace {

// Hands the plan's instructions to `take` in order, a batch at a time;
// stops when `take` returns false.
template <class Take>
Result<void> for_each_inspected_batch(const InspectionPlan& plan, Take take) {
  std::size_t offset = 0;
  for (std::uint64_t done = 0; done < plan.count;) {
    const std::uint64_t n = std::min(inspection_batch_instructions, plan.count - done);
    KELBRIN_TRY(auto batch,
                decode_instruction_prefix(std::span(plan.bytes).subspan(offset),
                                          plan.result.rva + static_cast<std::uint32_t>(offset), n));
    if (batch.instructions.size() != n) {
      // Planned from the same bytes: a walk that differs is a fault.
      return fail(decode_invalid_error(plan.result.rva + static_cast<std::uint32_t>(offset)));
    }
    for (const DecodedInstruction& i : batch.instructions) offset += i.length;
    done += n;
    if (!take(batch.instructions)) break;
  }
  return {};
}

}  // namespace

Result<InspectionResult> inspect_instructions(const AnalysisImage& input, std::uint32_t rva,
                                              std::uint32_t size, std::uint64_t max_instructions) {
  KELBRIN_TRY(InspectionPlan plan, plan_inspection(input, rva, size, max_instructions));
  InspectionResult result = std::move(plan.result);
  KELBRIN_CHECK(for_each_inspected_batch(plan, [&](std::vector<DecodedInstruction>& batch) {
    std::move(batch.begin(), batch.end(), std::back_inserter(result.instructions));
    return true;
  }));
  return result;
}

namespace json_records {

const json::Record<InspectionResult>& inspection_result_record() {
  using namespace json;
  using R = InspectionResult;
  static const auto r =
      record<R>("InspectionResult", unknown_keys::skip,
                field("identity", &R::identity, build_identity_record()),
                field("moduleIdentity", &R::module_identity, module_name_sha_record()),
                field("sources", &R::sources, codec::list(analysis_source_record())),
                field("inputClosure", &R::input_closure, codec::list(input_file_identity_record())),
                field("rva", &R::rva, codec::u32), field("section", &R::section, codec::text),
                field("bytes", &R::bytes, codec::text),
                field("function", &R::function, codec::optional(pdata_function_record())),
                field("boundary", &R::boundary, codec::text),
                field("instructions", &R::instructions, codec::list(decoded_instruction_record())),
                field("coverage", &R::coverage, coverage_report_record()),
                field("truncated", &R::truncated, codec::boolean));
  return r;
}

}  // namespace json_records

Result<void> stream_inspection(const InspectionPlan& plan, const json::TextForm& form,
                               json::TextSink& sink) {
  assert(form.order == json::MemberOrder::key);
  Result<void> listed;
  const json::CallerMember members[] = {
      {"instructions",
       [&](json::StoreTextWriter& w, json::MemberState& state, json::WriteFailure& failure) {
         w.begin_member(state, "instructions");
         w.open_array();
         bool first = true;
         listed = for_each_inspected_batch(plan, [&](std::vector<DecodedInstruction>& batch) {
           for (const DecodedInstruction& i : batch) {
             w.begin_element(first);
             json::codec_write_text(json::codec_of(json_records::decoded_instruction_record()), i, w, failure);
           }
           w.flush_when_full();
           return !sink.stopped();
         });
         w.close_array();
         return listed.has_value();
       }},
      {"nextRva",
       [&](json::StoreTextWriter& w, json::MemberState& state, json::WriteFailure&) {
         if (!plan.result.next_rva) return true;
         w.begin_member(state, "nextRva");
         w.write_u64(*plan.result.next_rva);
         return true;
       }},
      {"issues",
       [&](json::StoreTextWriter& w, json::MemberState& state, json::WriteFailure& failure) {
         if (plan.result.issues.empty()) return true;
         w.begin_member(state, "issues");
         w.open_array();
         bool first = true;
         for (const AnalysisIssue& issue : plan.result.issues) {
           w.begin_element(first);
           json::codec_write_text(json::codec_of(json_records::analysis_issue_record()), issue, w,
                                  failure);
         }
         w.close_array();
         return true;
       }},
  };
  auto refused = json::stream_record_text(json_records::inspection_result_record(), plan.result,
                                          form, sink, members, inspection_text_chunk_bytes);
  if (refused) return fail(json::error_from_json(*refused));
  return listed;
}

Result<json::Value> inspection_result_to_value(const InspectionResult& result) {
  auto value = json::write_checked(json_records::inspection_result_record(), result);
  if (!value) return fail(json::error_from_json(value.error()));
  if (result.next_rva) value->as_object().set("nextRva", json::Value(std::uint64_t{*result.next_rva}));
  if (!result.issues.empty()) {
    json::Array issues;
    for (const AnalysisIssue& issue : result.issues) issues.push_back(analysis_issue_to_value(issue));
    value->as_object().set("issues", json::Value(std::move(issues)));
  }
  return std::move(*value);
}

}  // namespace kelbrin::analysis
