// Answers of one recipe checked against each other on the target build.
//
// Each method of a recipe is re-located on its own, so two of them can
// answer one place: a window that matched a look-alike function, an
// imported result that named the wrong field. Alone each looks complete.
// Together they show it: two answers that overlap on the target must keep
// the placement they had in the source build. Where the target spans of
// two answers of one space overlap and the distance between their values
// differs from the source build's, neither answer can be trusted; both
// become unverified, each naming the other, and whatever was derived from
// them waits.
//
// A span is an answer's value and the width the recipe's reader reads
// there (a field's type at a final offset, a layout member's type, 8 bytes
// where a pointer is loaded), 1 byte where the reader says nothing. Answers
// compare only within one space: RVAs of one module, field offsets, runtime
// addresses; sizes, strides and other integers never conflict. Two offsets
// the reader applies only to objects it reaches in different ways (other
// roots or chains, other layouts, a list's nodes, the values a bounded
// program adds them to) are offsets in different structures and are not
// compared; an offset the reader does not use is compared with all.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/byte_pattern.h"
#include "core/error.h"
#include "json/value.h"
#include "store/recipe_document.h"

namespace kelbrin::migration {

inline constexpr std::string_view answer_conflict_code = "TARGET_ANSWER_CONFLICT";
/// The issue and code of an answer derived from an unverified one.
inline constexpr std::string_view answer_dependency_code = "TARGET_ANSWER_DEPENDENCY_UNVERIFIED";

namespace answer_conflict_text {
inline constexpr std::string_view question =
    "Which of the answers that overlap on the target is the place its method found in the source "
    "build?";
inline constexpr std::string_view next_action =
    "At most one of these answers is the place it was in the source build: compare each answered "
    "location "
    "with its source (analyze disassemble on both builds), then anchor a window unique to the "
    "right one or "
    "answer it with an external step, save the recipe and migrate that revision.";
inline constexpr std::string_view dependency_question =
    "Are the answers this method was evaluated with verified?";
inline constexpr std::string_view dependency_next_action =
    "Settle the named unverified answers first; this method is resolved again once they are "
    "complete.";
}  // namespace answer_conflict_text

/// Methods an unverified answer's issue names (the first ones; a count
/// gives them all): one answer that many others overlap would otherwise
/// list them all in each, and the results would grow with the square.
inline constexpr std::size_t max_named_methods = 16;

/// One complete answer placed for comparison. Values are signed: a field
/// displacement may be negative.
struct PlacedAnswer {
  std::string method_id;
  std::string space;
  __int128 source = 0;
  __int128 target = 0;
  std::uint64_t width = 1;
  /// For an offset, the objects the reader applies it to (its field's
  /// module, root and the chain before it; a layout's path), as text;
  /// empty where the reader does not use it.
  std::vector<std::string> bases;
};

/// Whether two answers of one space stopped being told apart: their target
/// spans overlap, and the distance between them is not the source build's.
/// Offsets the reader applies only to different objects are never compared.
bool answers_conflict(const PlacedAnswer& a, const PlacedAnswer& b);

/// Conflicts one recipe's answers may hold (pairs, each listed under both
/// methods, a few tens of bytes each): 1,000 answers of one place hold half
/// a million; ten times as many would hold gigabytes.
inline constexpr std::uint64_t max_answer_conflicts = std::uint64_t{1} << 22;

/// The bound of the conflicts one recipe's answers hold.
inline constexpr analysis::BudgetKind answer_conflicts_kind{
    analysis::budget_error::analysis_limit, "the conflicts among one recipe's answers exceed their bound",
    "migrate the methods that answer one place as smaller recipes, or lengthen their windows so that they "
    "answer apart"};

/// Method id to the ids of the methods its answer conflicts with (each
/// list in the order of `answers`); methods without a conflict are absent.
/// Each pair compared is charged to `budget` (Cost::conflicts), and the
/// conflicts found are bounded by `max_answer_conflicts`; ANALYSIS_LIMIT
/// (member "conflicts") past either.
Result<std::map<std::string, std::vector<std::string>>> find_answer_conflicts(
    const std::vector<PlacedAnswer>& answers, analysis::SearchBudget& budget);

/// The complete answers among `results` (method id to step result) of the
/// recipe's methods that have a source value and a place, with the widths
/// the recipe's reader reads at them.
std::vector<PlacedAnswer> placed_answers(const store::RecipeDocument& recipe,
                                         const json::Object& results);

/// Turns a complete step result into an unverified one: `complete` false,
/// `code`, the answered value kept as `unverifiedValue` and no `value`, and
/// a first issue with `code`, `message`, `conflictsWith` (or `dependsOn`:
/// the first `max_named_methods` ids), `conflictCount` (or
/// `dependencyCount`: how many there are) and a `nextAction`.
void mark_answer_conflict(json::Value& result, const std::vector<std::string>& others);
void mark_answer_dependency(json::Value& result, const std::vector<std::string>& unverified);

}  // namespace kelbrin::migration
