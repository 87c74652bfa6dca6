// An answer on another build judged against the whole-build matching
// (function_match/build_matching.h): a second route, independent of the
// method's window, to which function of the target is the source's.
//
// The function the answer lies in must be the partner of the function that
// holds the method's captured RVA on the source build; for an answer that is
// a branch operand's target, the function it reaches must be the partner of
// the source's too (a callee outside the exception table is a function from
// its start on), and one the matching has no partner for must be consistent
// with the pairs around it (callee_consistency.h). Each function judged is written to the resolution's
// `matching`; an answer the matching contradicts, or whose source function's
// routes disagree, is held back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/function_lookalikes.h"
#include "analysis/function_match/build_matching.h"
#include "analysis/locator/function_extent.h"
#include "analysis/locator/locator_method.h"
#include "analysis/locator/locator_resolution.h"
#include "core/error.h"

namespace kelbrin::analysis {

inline constexpr std::string_view match_disagrees_next_action =
    "Compare the answered function with the partner the matching names (analyze disassemble on the target "
    "build, analyze matches build --exe SOURCE --target-exe TARGET shows every pair and what proved it). "
    "Anchor the value in the partner through a tie it keeps (a text, an import or an identified function only "
    "it reaches; content, xrefs and function steps), or through a caller whose call did not change; save the "
    "recipe and migrate that revision.";

/// Matched pairs among an unpaired callee's other callers asked at most
/// whether their calls tie it (a callee of thousands of callers is asked
/// of this many).
inline constexpr std::size_t max_tying_callers = 8;

/// A pair's chain of proof as text, its own step first: "kth-call through
/// 0x1100 -> 0x1900 #2 <- same-code".
std::string match_chain_text(const std::vector<MatchStep>& chain);

/// The same chain as written in documents.
std::vector<MatchEvidenceStep> match_evidence_steps(const std::vector<MatchStep>& chain);

/// Judges a complete answer of `method` on `target` against `matching` of
/// `source` and `target`: agreement and want of evidence leave it standing,
/// a contradiction or a disagreement of routes makes it unverified
/// (FUNCTION_MATCH_DISAGREES naming both functions, `complete` false, no
/// value). Each function judged is added to `resolution.matching`. A method
/// captured at a datum (outside code) is judged by the functions referencing
/// the answer ("reference"): one the matching pairs with a source function
/// that does not reference the source's datum holds it back. An answer whose
/// source RVA lies in code outside every exception-table function is left as
/// it is. An unpaired callee contradicted by its callers' pairs holds it
/// back too (its verdict written "contradicts"); their direct branches are
/// scanned once per input into `memo` where given. An unpaired callee that
/// no caller's pair ties (one calling it on both builds, whose calls tell
/// it: `max_tying_callers` asked) is judged by its look-alikes in the target
/// (`callee_lookalike_doubt`, the tables of `lookalikes` where given, its
/// decodes charged to `whole_budget` too): one with a look-alike and no
/// tie holds the answer back (FUNCTION_LOOKALIKE). A pair proved by a
/// call's place in a matched caller that calls a near look-alike of the
/// function too (`proves_partner`'s rule) corroborates nothing: its verdict
/// is "uncorroborated", and a callee so paired is judged by its look-alikes
/// as an unpaired one is, unless its code is closer to the source callee's
/// than every look-alike's of it in the target. Errors of the reference
/// searches.
Result<void> judge_answer_against_matching(const BuildMatching& matching, const AnalysisImage& source,
                                           const LocatorMethod& method, const AnalysisImage& target,
                                           LocatorResolution& resolution, FunctionExtentMemo* memo = nullptr,
                                           LookalikeTables* lookalikes = nullptr,
                                           SearchBudget* whole_budget = nullptr);

/// What judging a pair as a partner reads of the two builds: their
/// functions' look-alikes, code, calls and callers, the decodes charged to
/// `budget`.
struct PartnerEvidence {
  const AnalysisImage& source;
  const AnalysisImage& target;
  LookalikeTables& lookalikes;
  FunctionExtentMemo& extents;
  SearchBudget& budget;
};

/// Whether a pair of `matching` proves the partner of a function whose
/// answer its own window could not: proved by more than its code alone
/// (the same-code seed, or a place between neighbours found beside one),
/// and, where its own step is a call's place in a matched caller, that
/// caller calls no near look-alike of the source function too (a rebuild
/// may swap the two calls; look-alikes unknown, or too many to list, count
/// as called, and so do look-alikes whose search spent its bound), and the
/// partner's code is closer to the source function's than that of every
/// other function the target's caller calls. A family of look-alikes
/// renumbered gives one member's code to another.
bool proves_partner(const BuildMatching& matching, const MatchedPair& pair, PartnerEvidence& evidence);

/// Whether the matching's judgement of a complete answer (as
/// `judge_answer_against_matching` wrote it) proves the answer: every
/// function judged agrees, a branch answer's callee among them, and the
/// answer's pair `proves_partner`.
bool matching_proves_answer(const BuildMatching& matching, const LocatorMethod& method,
                            const LocatorResolution& resolution, PartnerEvidence& evidence);

}  // namespace kelbrin::analysis
