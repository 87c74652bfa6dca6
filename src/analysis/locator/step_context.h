// What every locator step shares: the context it is evaluated in, the
// resolution of its declared domain into RVA ranges, the reading of an
// earlier step's value as a module RVA, the lookup of an earlier result and
// the construction of an issue.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/byte_pattern.h"
#include "analysis/instruction_form_memo.h"
#include "analysis/twin_key_hits.h"
#include "analysis/locator/function_decode_memo.h"
#include "analysis/locator/locator_method.h"
#include "analysis/locator/locator_resolution.h"
#include "core/error.h"

namespace kelbrin::analysis {

namespace step_error {
inline constexpr std::string_view section_not_captured = "SECTION_NOT_CAPTURED";
inline constexpr std::string_view function_identity_unresolved = "FUNCTION_IDENTITY_UNRESOLVED";
inline constexpr std::string_view function_identity_message =
    "function scope requires a complete unique preceding locator";
inline constexpr std::string_view function_boundary_missing = "FUNCTION_BOUNDARY_MISSING";
inline constexpr std::string_view function_boundary_message = "no retained pdata function boundary";
inline constexpr std::string_view input_type_mismatch = "STEP_INPUT_TYPE_MISMATCH";
inline constexpr std::string_view input_type_message =
    "this step requires a located module RVA, not a field displacement/integer";
inline constexpr std::string_view analysis_limit = "ANALYSIS_LIMIT";
inline constexpr std::string_view resolution_limit_message =
    "locator resolution exceeds its bound of values, issues and ranges";
inline constexpr std::string_view resolution_limit_next_action =
    "give the method's patterns more concrete bytes (a longer window) so that fewer places match, "
    "or a narrower domain";
}  // namespace step_error

/// Entries one resolution holds over all its steps at most: values, ranges,
/// coverage ranges and issues (one each, plus the ranges of each), the
/// document's own copies of the last step's values and of every issue
/// included. `maxHits` bounds the values of one step, this the whole: an
/// entry takes a few hundred bytes, and as much again in the document.
inline constexpr std::uint64_t max_resolution_entries = 250'000;

/// Pattern entries one locator method may compare over all its searches
/// and margin checks (a search's candidates, a near-window check's
/// windows): a second or two of comparing. Each search alone stays under
/// `max_search_comparisons`; this bounds a method of many steps as a whole.
inline constexpr std::uint64_t max_method_comparisons = std::uint64_t{1} << 31;
static_assert(max_method_comparisons <= max_search_comparisons);

namespace step_error {
inline constexpr std::string_view method_search_limit = "LOCATOR_SEARCH_LIMIT";
inline constexpr std::string_view method_search_limit_message =
    "locator method exceeded its comparison bound";
inline constexpr std::string_view method_search_limit_next_action =
    "give the method's patterns concrete bytes that are rare in the build, fewer search steps, "
    "or a narrower domain";
}  // namespace step_error

inline constexpr BudgetKind method_budget_kind{step_error::method_search_limit,
                                               step_error::method_search_limit_message,
                                               step_error::method_search_limit_next_action};

/// The next action of every locator issue.
inline constexpr std::string_view locator_next_action =
    "Inspect the reported competitors/ranges or supply the missing input for this step";

inline constexpr std::string_view range_source_executable = "verified-module-executable-sections";
inline constexpr std::string_view range_source_readonly =
    "verified-module-readonly-non-executable-sections";
/// The ranges of a search confined to one function (`StepContext::confine`).
inline constexpr std::string_view range_source_confined = "matched-function-parts";

class ProvenFunctions;

/// One step under evaluation. The driver sets `result` up (empty lists,
/// complete true) before the step runs; the step fills it in.
struct StepContext {
  const LocatorStep& step;
  const AnalysisImage& input;
  const std::vector<StepResult>& earlier;  // every earlier step, failed ones included
  const LocatorMethod& method;
  StepResult& result;
  FunctionDecodeMemo& decodes;  // lives for this step only
  LocatorTimings& timings;
  /// The method's comparisons, which every search and margin check of its
  /// steps draws from.
  SearchBudget& budget;
  /// Entries the resolution may still hold when this step begins.
  std::uint64_t room = max_resolution_entries;
  /// Set once `check_room` has failed: the whole resolution fails.
  bool out_of_room = false;
  /// The run's instruction forms, shared by its steps' twin searches (may be null).
  InstructionFormMemo* forms = nullptr;
  /// The run's twin key scans, shared likewise (may be null).
  TwinKeyHits* twin_hits = nullptr;
  /// The run's functions whose start is proven, leaves among them (may be
  /// null: the exception table's functions alone).
  ProvenFunctions* functions = nullptr;
  /// Where not empty, the only ranges a bytes step searches of its domain
  /// (and weighs near windows and twins in): one function's parts, or one
  /// window of it (borrowed).
  std::span<const RvaRange> confine = {};

  const std::string& id() const { return result.id; }
  /// ANALYSIS_LIMIT once this step's values, issues and ranges alone fill
  /// the room left; steps call it as they add them. (The driver counts the
  /// step's entries whole when it ends.)
  Result<void> check_room();
  /// True when this step is the method's last step (by id).
  bool is_last_step() const;
};

struct DomainScope {
  std::vector<RvaRange> ranges;
  std::string range_source;
  bool verified = false;
};

/// Every entry `result` holds, as `max_resolution_entries` counts them.
std::uint64_t resolution_entries(const StepResult& result);
/// The error of a resolution past its bound of entries.
/// ANALYSIS_LIMIT for a resolution past its bound while `step` ran: the
/// details name the step, the bound and the next action.
Error resolution_limit_error(std::string_view step);

/// The first earlier result with exactly this id; STEP_DEPENDENCY_MISSING
/// with the id itself as message when none has it.
Result<const StepResult*> find_step_result(const std::vector<StepResult>& earlier,
                                           std::string_view id);

Result<DomainScope> resolve_domain(const AnalysisImage& input, const LocatorDomain& domain,
                                   const std::vector<StepResult>& earlier);

/// The RVA of a "module_rva" or "pointer_slot" value.
Result<std::uint32_t> module_rva_of_value(const LocatedValue& value);

LocatorIssue new_locator_issue(std::string_view code, std::string_view step, std::string reason,
                               std::vector<RvaRange> ranges);

/// The first exception-table function with begin <= rva < end, or nullptr.
const PdataFunction* containing_function(const AnalysisImage& input, std::uint32_t rva);
/// The function holding `rva` whose start is proven: the exception table's,
/// else a leaf of the step's `functions`; none otherwise.
std::optional<PdataFunction> proven_function(StepContext& ctx, std::uint32_t rva);
/// The start of the whole function holding `rva`: its exception-table
/// entry's primary part (function_parts.h); none outside every entry.
std::optional<std::uint32_t> whole_function_start(const AnalysisImage& input, std::uint32_t rva);
/// The first section whose extent holds rva, or nullptr.
const AnalysisSection* containing_section(const AnalysisImage& input, std::uint32_t rva);

/// A "module_rva" step value: 32 bits, unsigned.
LocatedValue module_rva_value(std::uint32_t rva, std::optional<std::uint32_t> function_rva);

}  // namespace kelbrin::analysis
