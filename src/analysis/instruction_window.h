// A bounded window of code from one RVA: its known bytes, the instructions
// decoded from them, and where the window lies (section, .pdata function,
// how much of it is known).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/coverage.h"
#include "analysis/instruction_index.h"
#include "analysis/x86_decoder.h"
#include "core/error.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::json {
struct TextForm;
class TextSink;
}  // namespace kelbrin::json

namespace kelbrin::analysis {

/// Largest window, in bytes: one read and one decode of at most 1 MiB.
inline constexpr std::uint32_t max_inspect_bytes = 1'048'576;

/// Text a streamed window holds before handing it on (bytes): each write
/// moves a large piece, and the block it is built in stays small.
inline constexpr std::size_t inspection_text_chunk_bytes = 1 << 20;

namespace window_error {
inline constexpr std::string_view analysis_limit = "ANALYSIS_LIMIT";
inline constexpr std::string_view size_message = "inspect size 1..1 MiB";
inline constexpr std::string_view rva_not_captured = "RVA_NOT_CAPTURED";
inline constexpr std::string_view section_message = "section unavailable";
inline constexpr std::string_view range_invalid = "RANGE_INVALID";
inline constexpr std::string_view overflow_message = "inspect overflow";
}  // namespace window_error

inline constexpr std::string_view inspect_issue_step = "inspect";
inline constexpr std::string_view cut_by_function_message =
    ": the instruction runs past the end of its .pdata function";
inline constexpr std::string_view cut_by_window_message =
    ": the instruction runs past the end of the window";
inline constexpr std::string_view next_action_function_cut =
    "verify this function's raw bytes and .pdata boundaries; the window cannot advance past this "
    "instruction";
inline constexpr std::string_view next_action_window_cut =
    "inspect again with a larger --size so that the window holds this instruction";

inline constexpr std::string_view boundary_function_start = "pdata-function-start";
inline constexpr std::string_view boundary_caller_supplied = "caller-supplied";

struct InspectionResult {
  BuildIdentity identity;
  ModuleIdentity module_identity;
  std::vector<AnalysisSource> sources;
  std::vector<InputFileIdentity> input_closure;
  std::uint32_t rva = 0;
  std::string section;
  std::string bytes;  // lower-case hex of the bytes read
  std::optional<PdataFunction> function;
  std::string boundary;
  std::vector<DecodedInstruction> instructions;
  CoverageReport coverage;
  bool truncated = false;
  /// Where to continue when the window's instructions stop before its end
  /// (the instruction limit, or an instruction the end cuts off).
  std::optional<std::uint32_t> next_rva;
  /// Why a window that decoded no instruction cannot advance: its first
  /// instruction runs past the window's end (DECODE_INVALID, the window's range).
  std::vector<AnalysisIssue> issues;
};

/// The window [rva, end) where end is the first of the section's end,
/// rva + size and the end of the .pdata function holding rva. Bytes are
/// read only up to the end of the known range holding rva; instructions
/// are decoded only in executable sections. An instruction the window's
/// end cuts off is left out: the answer is truncated and `next_rva` names
/// it; any other byte that does not decode fails with DECODE_INVALID. A
/// window whose first instruction the end cuts off has no `next_rva` (its
/// start would repeat) but an issue that says so.
Result<InspectionResult> inspect_instructions(const AnalysisImage& input, std::uint32_t rva,
                                              std::uint32_t size, std::uint64_t max_instructions);

/// An inspection whose instructions are not held, so that a long window
/// is written as its instructions are decoded: the result without them
/// (every other member final), the bytes read, and how many instructions
/// the window lists from its start.
struct InspectionPlan {
  InspectionResult result;  // `instructions` empty
  Bytes bytes;
  std::uint64_t count = 0;
};

/// The plan of `inspect_instructions`, found by decoding the window once
/// without the instructions' texts; fails alike.
Result<InspectionPlan> plan_inspection(const AnalysisImage& input, std::uint32_t rva,
                                       std::uint32_t size, std::uint64_t max_instructions);

/// The text of the inspection the plan lists (the bytes of
/// `inspection_result_to_value` of the whole result written in `form`, an
/// output form), handed to `sink` as its instructions are decoded again,
/// a few thousand at a time. Its refusals come before the first byte
/// reaches the sink. Stops early when the sink stops.
Result<void> stream_inspection(const InspectionPlan& plan, const json::TextForm& form,
                               json::TextSink& sink);

namespace json_records {
/// The inspection result; `function` null when no .pdata function holds the start.
const json::Record<InspectionResult>& inspection_result_record();
}  // namespace json_records

/// The inspection result, with a `nextRva` member (where to continue) only
/// when an instruction limit or an instruction cut off by the window's end
/// stopped it early, and an `issues` member only when there are issues;
/// JSON_INVALID "path contains invalid UTF-8
/// characters" for an input-closure path without a UTF-8 form.
Result<json::Value> inspection_result_to_value(const InspectionResult& result);

}  // namespace kelbrin::analysis
