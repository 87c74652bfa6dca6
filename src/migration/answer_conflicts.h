// Answers of one recipe checked against each other on the target build.
//
// Each method of a recipe is re-located on its own, so two of them can
// answer one place: a window that matched a look-alike function, an
// imported result that named the wrong field. Alone each looks complete.
// Together they show it in what the reader reads: every read is placed on
// the source and on the target build (`read_places`), and two reads of one
// object that lie apart on one build and overlap on the other cannot both
// be right; nor can two that straddle each other at another distance (a
// member may move within its struct). The answers that
// place one read and not the other become unverified, each naming the
// others, and whatever was derived from them waits.
//
// Reads compare only within one object and one space: a module's RVAs,
// absolute addresses, the objects the reader loads or computes. An answer
// of a place kind the reader does not use is compared with every read of
// its space.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/byte_pattern.h"
#include "core/error.h"
#include "json/value.h"
#include "migration/read_places.h"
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

/// What an answer collides with: the methods of the reads it overlaps
/// (sorted), and the places in the recipe of the first
/// `max_named_methods` of those reads, in the reader's order.
struct AnswerConflict {
  std::vector<std::string> methods;
  std::vector<std::string> reads;
  bool operator==(const AnswerConflict&) const = default;
};

/// Whether two reads stopped being told apart: one object, overlapping on
/// one build and apart on the other, or overlapping on both at another
/// distance where one does not lie inside the other on both.
bool reads_conflict(const ReadPlace& a, const ReadPlace& b);

/// Method id to what its answer conflicts with; methods without a
/// conflict are absent. Only the methods that place one read and not the
/// other are at fault for a pair, and only where each read has such a
/// method: a read placed by literals alone withdraws nothing.
/// Each pair of reads compared is charged to `budget` (Cost::conflicts),
/// and the conflicting pairs found are bounded by `max_answer_conflicts`:
/// ANALYSIS_LIMIT (member "conflicts") past either.
Result<std::map<std::string, AnswerConflict>> find_answer_conflicts(const std::vector<ReadPlace>& reads,
                                                                    analysis::SearchBudget& budget);

/// Conflicting pairs of reads one recipe's answers may hold (a few tens of
/// bytes each): 1,000 answers of one place hold half a million; ten times as
/// many would hold gigabytes.
inline constexpr std::uint64_t max_answer_conflicts = std::uint64_t{1} << 22;

/// The bound of the conflicts one recipe's answers hold.
inline constexpr analysis::BudgetKind answer_conflicts_kind{
    analysis::budget_error::analysis_limit, "the conflicts among one recipe's answers exceed their bound",
    "migrate the methods that answer one place as smaller recipes, or lengthen their windows so that they "
    "answer apart"};

/// `find_answer_conflicts` of the recipe's reads with `results` (method id
/// to step result).
Result<std::map<std::string, AnswerConflict>> answer_conflicts(const store::RecipeDocument& recipe,
                                                               const json::Object& results,
                                                               analysis::SearchBudget& budget);

/// Turns a complete step result into an unverified one: `complete` false,
/// `code`, the answered value kept as `unverifiedValue` and no `value`, and
/// a first issue with `code`, `message`, `conflictsWith` (or `dependsOn`:
/// the first `max_named_methods` ids), `conflictCount` (or
/// `dependencyCount`: how many there are), for a conflict `reads` (the
/// first `max_named_methods` places it collides with) and a `nextAction`.
void mark_answer_conflict(json::Value& result, const AnswerConflict& conflict);
void mark_answer_conflict(json::Value& result, const std::vector<std::string>& others);
void mark_answer_dependency(json::Value& result, const std::vector<std::string>& unverified);

}  // namespace kelbrin::migration
