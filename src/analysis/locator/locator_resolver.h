// Resolving locator methods against one analysis input: the method and
// input checks, one pass over the steps (a step's failure or doubt becomes
// an issue of that step, not an error), and the typing of the last step's
// values by the method's output contract. A resolution that would hold
// more than its bound of entries fails whole (ANALYSIS_LIMIT).
//
// A resolution run holds one input and resolves any number of methods on
// it: the input's files and section bytes are re-verified against their
// recorded digests once per run, before its first resolution.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "analysis/analysis_image.h"
#include "analysis/function_lookalikes.h"
#include "analysis/input_file_system.h"
#include "analysis/input_integrity.h"
#include "analysis/locator/function_decode_memo.h"
#include "analysis/locator/locator_method.h"
#include "analysis/locator/locator_resolution.h"
#include "analysis/locator/step_context.h"
#include "analysis/twin_key_hits.h"
#include "core/error.h"

namespace kelbrin::analysis {

namespace resolve_error {
inline constexpr std::string_view locator_invalid = "LOCATOR_INVALID";
inline constexpr std::string_view envelope_message =
    "schema, id, version and 1..128 steps required";
inline constexpr std::string_view step_ids_message = "step ids must be unique and nonempty";
inline constexpr std::string_view module_mismatch = "MODULE_IDENTITY_MISMATCH";
inline constexpr std::string_view module_mismatch_message = "method belongs to another module";
inline constexpr std::string_view contract_invalid = "OUTPUT_CONTRACT_INVALID";
inline constexpr std::string_view contract_invalid_message = "width must be 8,16,32,64";
inline constexpr std::string_view contract_mismatch = "OUTPUT_CONTRACT_MISMATCH";
inline constexpr std::string_view contract_mismatch_message =
    "final locator step does not produce the declared semantic type";
}  // namespace resolve_error

namespace locator_issue {
inline constexpr std::string_view coverage_unknown = "RVA_COVERAGE_UNKNOWN";
inline constexpr std::string_view coverage_unknown_reason =
    "competition or extraction ranges contain missing bytes";
inline constexpr std::string_view truncated = "MATCH_ENUMERATION_TRUNCATED";
inline constexpr std::string_view truncated_reason =
    "result limit reached; uniqueness cannot be established";
inline constexpr std::string_view no_match = "LOCATOR_NO_MATCH";
inline constexpr std::string_view no_match_reason = "no result for this step";
inline constexpr std::string_view ambiguous = "LOCATOR_AMBIGUOUS";
inline constexpr std::string_view external_required = "EXTERNAL_ANALYSIS_REQUIRED";
inline constexpr std::string_view external_reason =
    "import the exact external analysis request result";
inline constexpr std::string_view runtime_find_required = "RUNTIME_FIND_REQUIRED";
inline constexpr std::string_view runtime_find_reason =
    "run the recorded search and validate every observed competitor against the exact target "
    "process";
}  // namespace locator_issue

struct ResolveOptions {
  /// Decode each function once per step and share decodes across the
  /// run's steps; off, every use decodes anew.
  bool memoise_decoding = true;
  /// Digests already verified in this command (borrowed); the run's
  /// re-check of its input reads no file that is recorded unchanged there.
  VerifiedDigests* verified = nullptr;
  /// Entries one resolution may hold; lowers `max_resolution_entries`, never raises it.
  std::uint64_t max_entries = max_resolution_entries;
  /// Comparisons one method may spend; lowers `max_method_comparisons`, never raises it.
  std::uint64_t max_comparisons = max_method_comparisons;
  /// A larger budget every method's comparisons also count against (a
  /// migration's, over all its methods, or a command's); borrowed, may be
  /// null: the run then draws from one of its own, the command's budget
  /// (`max_command_analysis`) over every method it resolves.
  SearchBudget* whole_budget = nullptr;
  /// Look-alike tables shared with other resolvers of the command
  /// (borrowed, may be null: the resolver keeps its own).
  LookalikeTables* lookalikes = nullptr;
  /// The build the method was captured on, where the input is another one
  /// (borrowed, may be null): a window answer in a function with
  /// look-alikes stands only where it shares a text, import or exported
  /// name only it references with the function there that holds the
  /// captured RVA.
  const AnalysisImage* source = nullptr;
  /// Where not empty, bytes steps search only these ranges of their domain
  /// (borrowed: a function the whole-build matching proved, or one window
  /// of it); see `function_proven`.
  std::span<const RvaRange> confine = {};
  /// The answer's function is proven by other evidence than its code (the
  /// whole-build matching): its look-alikes do not hold the answer back;
  /// every other rule of its identity still applies.
  bool function_proven = false;
};

class LocatorResolver {
 public:
  /// `files` and `input` are borrowed and must outlive the resolver.
  LocatorResolver(InputFileSystem& files, const AnalysisImage& input, ResolveOptions options = {});

  /// The method's resolution on the input, or a fault of the method or input.
  Result<LocatorResolution> resolve(const LocatorMethod& method);

  const AnalysisImage& input() const { return input_; }
  /// The input's function holding `rva` whose start is proven
  /// (proven_functions.h): listed, or a leaf.
  std::optional<PdataFunction> proven_function(std::uint32_t rva);
  const LocatorTimings& timings() const { return timings_; }

 private:
  InputFileSystem& files_;
  const AnalysisImage& input_;
  ResolveOptions options_;
  SearchBudget run_budget_{.limit = max_command_analysis, .kind = &analysis_budget_kind};
  bool rechecked_ = false;
  LocatorTimings timings_;
  RunDecodeStore decodes_;
  InstructionFormMemo forms_;
  TwinKeyHits twin_hits_;  // the starts of the twin keys its searches scanned for
  // The input's functions, judged as questions come: the options' table of
  // the input, else one of the resolver's own.
  std::unique_ptr<LookalikeTable> own_lookalikes_;
  LookalikeTable* lookalikes_ = nullptr;
  // The source build's, the same way, where the options give one.
  std::unique_ptr<LookalikeTable> own_source_lookalikes_;
  LookalikeTable* source_lookalikes_ = nullptr;
};

/// One method on one input (a run of one).
Result<LocatorResolution> resolve_locator(InputFileSystem& files, const AnalysisImage& input,
                                          const LocatorMethod& method);

/// Dispatches one step to the evaluator of its kind.
Result<void> evaluate_step(StepContext& ctx);

}  // namespace kelbrin::analysis
