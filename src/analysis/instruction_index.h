// The instruction index ("kelbrin.analysis-index.v2"): every instruction of
// every exception-table function of one analysis input, with the RVA ranges
// that could not be indexed. Its instructions run to millions: the command
// plans the index without them and writes them as it decodes them again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/function_code.h"
#include "analysis/input_file_system.h"
#include "analysis/x86_decoder.h"
#include "core/error.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::json {
class TextSink;
}  // namespace kelbrin::json

namespace kelbrin::analysis {

inline constexpr std::string_view analysis_index_schema = "kelbrin.analysis-index.v2";

/// Index entries one pass may hold (about 24 bytes each): bounds the
/// document's size and the time of a pass.
inline constexpr std::uint64_t max_index_instructions = 10'000'000;

/// Code decoded as one piece of parallel work (bytes of consecutive
/// functions, or runs of their code): large enough that handing out pieces costs nothing next to
/// decoding them, small enough that the last pieces keep every core busy.
inline constexpr std::uint64_t index_piece_code_bytes = 64 * 1024;

/// Instructions decoded again as one piece of parallel work while the index
/// is written: the workers hold a few such pieces between them, however
/// large the input or its largest function.
inline constexpr std::uint64_t index_piece_instructions = code_run_instructions;

/// Text a streamed index holds before handing it on (bytes): each write
/// moves a large piece, and the block it is built in stays small and reused.
inline constexpr std::size_t index_text_chunk_bytes = 1 << 20;
/// A streamed index writes a run's rows at a time (at most about 160
/// bytes each): they stay well below a chunk.
static_assert(code_run_instructions * 160 < index_text_chunk_bytes);

namespace index_error {
inline constexpr std::string_view index_limit = "INDEX_LIMIT";
inline constexpr std::string_view index_limit_message = "maxInstructions must be 1..10000000";
}  // namespace index_error

inline constexpr std::string_view index_issue_step = "index";
inline constexpr std::string_view next_action_unreadable =
    "supply function bytes or preserve the missing-page observation";
inline constexpr std::string_view next_action_undecodable =
    "verify this function's raw bytes and decoding boundaries";
/// For bytes no decoded path reaches that decode cleanly (CODE_UNREACHED).
inline constexpr std::string_view next_action_unreached =
    "these bytes decode as instructions that no decoded path of the function reaches (most often "
    "the cases of a jump table the code does not show, or padding): read them with analyze "
    "disassemble; analyze xrefs lists their references with boundary \"unreached-decoded\"";

/// Jump-table entries not followed: one issue per function.
inline constexpr std::string_view unfollowed_entries_code = "JUMP_TABLE_ENTRY_UNFOLLOWED";
inline constexpr std::string_view unfollowed_entries_prefix =
    "jump-table entries not followed, as they name no instruction start of the function "
    "(entry -> target): ";
inline constexpr std::string_view next_action_unfollowed =
    "verify the table's bound and base in the code before its indirect jump (analyze disassemble)";
/// Entries one such issue names (and ranges it lists); a count gives the rest.
inline constexpr std::size_t max_named_unfollowed_entries = 8;

struct IndexInstruction {
  std::uint32_t rva = 0;
  std::uint32_t function = 0;  // begin of the function decoded to find it
  std::uint32_t code = 0;
  std::optional<std::uint32_t> memory_rva;
  std::optional<std::uint32_t> branch_rva;
  friend bool operator==(const IndexInstruction&, const IndexInstruction&) = default;
};

/// An issue of an analysis result (the five fields of a locator issue).
struct AnalysisIssue {
  std::string code;
  std::string step;
  std::string reason;
  std::vector<RvaRange> ranges;
  std::string next_action;
  friend bool operator==(const AnalysisIssue&, const AnalysisIssue&) = default;
};

struct AnalysisIndex {
  std::string schema = std::string(analysis_index_schema);
  BuildIdentity identity;
  ModuleIdentity module_identity;
  std::vector<InputFileIdentity> input_closure;
  std::vector<PdataFunction> functions;
  std::vector<IndexInstruction> instructions;
  std::vector<RvaRange> gaps;  // normalised
  bool truncated = false;
  bool complete = false;
  std::vector<AnalysisIssue> issues;
};

/// The index is made in two passes, so that its instructions are never
/// held all at once. The plan lays out every function's code and keeps what
/// the document's other members need (gaps, issues, the budget's cut) and
/// the runs of instructions it lists (function_code.h); the document is then
/// written in address order, each run decoded again as its turn comes.

/// One function's code laid out (`function_code_layout`), or why it could
/// not be read (`readable` false) or decoded.
struct FunctionDecode {
  bool readable = true;
  Result<FunctionLayout> layout;
};
FunctionDecode lay_out_indexed_function(const AnalysisImage& input, const PdataFunction& f);

/// A run of instructions the index lists: `run.count` of them, of the
/// function that begins at `function`.
struct ListedRun {
  std::uint32_t function = 0;
  CodeRun run;
};

/// An index without its instructions, and what lists them.
struct IndexPlan {
  AnalysisIndex index;          // `instructions` empty
  std::vector<ListedRun> runs;  // in function order, each function's in address order
  std::uint64_t instruction_count = 0;
};

/// Rechecks the input's hashes, then indexes it (`index_instructions`).
Result<AnalysisIndex> build_analysis_index(InputFileSystem& files, const AnalysisImage& input,
                                           std::uint64_t max_instructions);
/// Rechecks the input's hashes, then plans its index (`plan_index`) on
/// the usable processors.
Result<IndexPlan> build_analysis_index_plan(InputFileSystem& files, const AnalysisImage& input,
                                            std::uint64_t max_instructions);

/// The plan of the index of an input whose hashes the caller has just
/// rechecked; fails as `index_instructions`.
Result<IndexPlan> plan_index(const AnalysisImage& input, std::uint64_t max_instructions,
                             std::size_t workers = 1);

/// The whole index of the plan, its instructions decoded again on `workers`
/// threads; fails as `for_each_index_batch`.
Result<AnalysisIndex> index_of_plan(const AnalysisImage& input, IndexPlan plan,
                                    std::size_t workers);

/// The instructions one listed run contributes, in address order.
struct ListedInstructions {
  std::uint32_t function = 0;  // its begin
  std::vector<InstructionFacts> facts;
};

/// Hands the plan's instructions to `take` in address order, a run at a
/// time, decoding them again on `workers` threads; the runs of a bounded
/// number of pieces of code are held at once, however long a function is.
/// Stops when `take` returns false. IO_ERROR
/// "file changed while it was read" when a listed run no longer decodes
/// as planned (the damaged mapping's error, naming its file, when
/// that is the cause).
Result<void> for_each_index_batch(
    const AnalysisImage& input, const IndexPlan& plan, std::size_t workers,
    const std::function<bool(const ListedInstructions&)>& take);

/// The index of an input whose hashes the caller has just rechecked. Fails
/// only with INDEX_LIMIT; unreadable and undecodable functions become gaps
/// and issues, functions past the budget gaps. The functions are decoded on
/// `workers` threads (the usable processors by default); the index is the
/// same whatever their number.
Result<AnalysisIndex> index_instructions(const AnalysisImage& input,
                                         std::uint64_t max_instructions,
                                         std::size_t workers = 1);

/// The parts of executable sections that no exception-table function
/// covers, normalised: code that function-wise scans never reach.
std::vector<RvaRange> uncovered_executable_ranges(const AnalysisImage& input);

namespace json_records {
/// {begin, end, unwind}.
const json::Record<PdataFunction>& pdata_function_record();
/// {rva, function, code, memoryRva, branchRva}; absent targets as null.
const json::Record<IndexInstruction>& index_instruction_record();
/// {code, step, reason, ranges, nextAction} (catalog definition `analysis_issue`).
const json::Record<AnalysisIssue>& analysis_issue_record();
/// The "kelbrin.analysis-index.v2" document.
const json::Record<AnalysisIndex>& analysis_index_record();
}  // namespace json_records

/// The document, keys sorted, absent targets as null; JSON_INVALID "path
/// contains invalid UTF-8 characters" for an input-closure path without a
/// UTF-8 form.
Result<json::Value> analysis_index_to_value(const AnalysisIndex& index);
json::Value analysis_issue_to_value(const AnalysisIssue& issue);
/// The document written straight to text in `form` (json/record_text_writer.h):
/// the bytes of the value `analysis_index_to_value` gives, written in that
/// form, and its errors.
Result<std::string> analysis_index_to_text(const AnalysisIndex& index, const json::TextForm& form);
/// The same text written into `out`: its text is replaced, its block reused
/// (left empty on error), so that a second form written after the first
/// takes no fresh memory.
Result<void> analysis_index_to_text(const AnalysisIndex& index, const json::TextForm& form,
                                    std::string& out);
/// The same text handed to `sink` in pieces of about `index_text_chunk_bytes`,
/// through one reused block. On error the sink may have taken a part.
Result<void> analysis_index_to_text(const AnalysisIndex& index, const json::TextForm& form,
                                    json::TextSink& sink);
/// The text of the index the plan lists (the bytes `analysis_index_to_text`
/// writes for the index `index_instructions` builds whole), handed to
/// `sink` as its instructions are decoded again (`for_each_index_batch`).
/// Its refusals of the members besides the instructions come before the
/// first byte reaches the sink. Stops early when the sink stops.
Result<void> stream_analysis_index(const AnalysisImage& input, const IndexPlan& plan,
                                   const json::TextForm& form, json::TextSink& sink,
                                   std::size_t workers);

}  // namespace kelbrin::analysis
