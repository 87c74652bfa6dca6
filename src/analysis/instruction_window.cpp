#include "analysis/instruction_window.h"

#include <algorithm>
#include <span>

#include "analysis/address_map.h"
#include "analysis/corroboration.h"
#include "core/hex.h"

namespace kelbrin::analysis {

Result<InspectionResult> inspect_instructions(const AnalysisImage& input, std::uint32_t rva,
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

  InspectionResult result;
  result.rva = rva;
  result.section = section->name;
  result.coverage = input_coverage(input, {RvaRange{rva, static_cast<std::uint32_t>(window_end)}});

  Bytes bytes;
  const auto known = std::ranges::find_if(
      section->known_ranges, [&](const RvaRange& r) { return r.start <= rva && rva < r.end; });
  if (known != section->known_ranges.end()) {
    const std::uint64_t read_end = std::min<std::uint64_t>(window_end, known->end);
    KELBRIN_TRY(bytes, read_rva_range(input, rva, static_cast<std::uint32_t>(read_end - rva)));
  }
  if (section->executable && !bytes.empty()) {
    KELBRIN_TRY(result.instructions, decode_instructions(bytes, rva, max_instructions));
  }

  if (!result.coverage.scope_complete) {
    result.truncated = true;
  } else if (!result.instructions.empty()) {
    const DecodedInstruction& last = result.instructions.back();
    result.truncated = std::uint64_t{last.rva} + last.length < std::uint64_t{rva} + bytes.size();
  }
  if (function != input.pdata_functions.end()) result.function = *function;
  result.boundary =
      std::string(result.function && result.function->begin == rva ? boundary_function_start
                                                                   : boundary_caller_supplied);
  result.bytes =
      hex_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  result.identity = input.identity;
  result.module_identity = input.module_identity;
  result.sources = input.sources;
  result.input_closure = input.input_closure;
  return result;
}

json::Value inspection_result_to_value(const InspectionResult& result) {
  json::Array instructions;
  instructions.reserve(result.instructions.size());
  for (const DecodedInstruction& d : result.instructions) {
    instructions.push_back(decoded_instruction_to_value(d));
  }
  json::Value function = nullptr;
  if (result.function) {
    function = json::make_object({{"begin", result.function->begin},
                                  {"end", result.function->end},
                                  {"unwind", result.function->unwind}});
  }
  return json::make_object({
      {"identity", build_identity_to_value(result.identity)},
      {"moduleIdentity", module_identity_to_value(result.module_identity)},
      {"sources", analysis_sources_to_value(result.sources)},
      {"inputClosure", input_closure_to_value(result.input_closure)},
      {"rva", result.rva},
      {"section", result.section},
      {"bytes", result.bytes},
      {"function", std::move(function)},
      {"boundary", result.boundary},
      {"instructions", json::Value(std::move(instructions))},
      {"coverage", coverage_report_to_value(result.coverage)},
      {"truncated", result.truncated},
  });
}

}  // namespace kelbrin::analysis
