// Whether a located answer is told apart by its own function.
//
// A method that reaches its answer through an instruction window (a bytes
// step over code, whoever wrote it: a captured anchor, a hand-written or an
// imported method) proves the answer's function only as far as the
// window's bytes are that function's own. They are not when the function
// has a look-alike in its build (function_lookalikes.h: the same code but
// for its numbers, encodings, order and scratch registers), when the
// answer's instruction lies in a run of repeated code (a unit repeated
// exactly, or links of one key in a row, function_lookalikes.h: its place
// in the run is all that tells it apart), when the window runs on into the
// next function, or when the window is the whole of one part of a function
// that goes on in others (function_parts.h): the rest of its body, which
// tells siblings apart, is then compared by nothing. A renumbering moves all three, so such an answer is held
// back on every build it is resolved on, the source build at capture and
// the target alike, with the look-alike or the run named. A function with
// look-alikes still stands when it carries a tie a renumbering cannot
// move: a text it references, an import it calls or an exported name it
// reaches (image_names.h) that none of its look-alikes references (its
// own text). On the build the method was captured on, an own text is
// enough; on another build the answered function and the source build's
// (the one holding the captured RVA) must share one that is each one's
// own, so the source build must be at hand. A method that reaches its
// function through a text or a reference (content, xrefs and function
// steps) is told apart by that tie and is not judged here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/byte_pattern.h"
#include "analysis/function_lookalikes.h"
#include "analysis/locator/locator_method.h"
#include "analysis/locator/locator_resolution.h"
#include "core/error.h"

namespace kelbrin::analysis {

/// Code of the issue of an answer whose function is not told apart by its
/// own code: a look-alike, a run of repeated code, a window over a
/// neighbour, or look-alikes that could not be ruled out within bound.
inline constexpr std::string_view function_lookalike = "FUNCTION_LOOKALIKE";

/// Repeated units are 2 to this many instructions long ...
inline constexpr std::size_t max_run_period = 8;
/// ... and a run holds at least this many of them in a row.
inline constexpr std::size_t min_run_units = 3;
static_assert(max_link_instructions == 2 * max_run_period);

inline constexpr std::string_view lookalike_next_action =
    "anchor the function through a tie a renumbering cannot move: a text only it references "
    "(content, xrefs and function steps), or an import or an identified function only it calls; "
    "else write an outside-analysis request (templates show external-request)";

/// Where in `keys` (normalised instruction keys of one function, address
/// order) the instruction at `index` lies in a run of repeated code: the
/// run's first instruction, its unit's length and how many units it holds.
struct CodeRunAt {
  std::size_t first = 0;
  std::size_t period = 0;  // 0: no run
  std::size_t units = 0;
};
CodeRunAt repeated_run_at(const std::vector<std::uint64_t>& keys, std::size_t index);

/// Where the instruction at `index` lies in a run of links (CodeLink): at
/// least `min_run_units` links in a row of one key, each sharing no
/// instruction with the next, one of them holding it, however the schedule
/// interleaved them; a row goes on past one link of another key where the
/// links on one side of it are a run by themselves. `links` is 0 where
/// there is no such run.
struct LinkRunAt {
  std::size_t first = 0;  // the run's first link, in `links`
  std::size_t links = 0;  // of the run's key
  std::size_t own = 0;        // the link holding the instruction
  std::size_t neighbour = 0;  // the instruction at its place in the link next to it
  std::size_t last = 0;       // the run's last link, in `links`
};
LinkRunAt linked_run_at(const std::vector<CodeLink>& links, std::size_t index);

/// The builds an answer's function is told apart on.
struct IdentityBuilds {
  /// The input is the build the method was captured on.
  bool input_is_source = false;
  /// Else the build it was captured on, where it is at hand, and its table
  /// (both borrowed; null when not at hand).
  const AnalysisImage* source = nullptr;
  LookalikeTable* source_table = nullptr;
  /// The answered function is proven by other evidence (the whole-build
  /// matching paired it with the source's): its look-alikes are not judged.
  bool function_proven = false;
};

/// The texts and names `f` references (LookalikeTable::texts) that none of
/// its look-alikes in `input` references, sorted; none when that cannot be proved: its look-alikes
/// unknown, more than `max_listed_lookalikes`, or one of them not decoded
/// whole. Every decode is charged to `budget`; its error when spent.
Result<std::optional<std::vector<std::string>>> own_texts(const AnalysisImage& input, const PdataFunction& f,
                                                          LookalikeTable& table, SearchBudget& budget);

/// The look-alike judgement of a branch answer's callee, where nothing but
/// the caller's call ties it to the source build's callee at
/// `source_callee` (the whole-build matching pairs neither): a caller's
/// call can go to a sibling in a rebuild (a type switch's arms reordered),
/// so a callee with look-alikes in `target` and no tie by `builds` shared
/// with the source's callee is a FUNCTION_LOOKALIKE issue of `step`; none
/// where it has none. Decodes are charged to `budget`; its error when spent.
Result<std::optional<LocatorIssue>> callee_lookalike_doubt(const AnalysisImage& target, const PdataFunction& callee,
                                                           std::uint32_t source_callee, std::string_view step,
                                                           LookalikeTable& table, SearchBudget& budget,
                                                           const IdentityBuilds& builds);

/// Adds FUNCTION_LOOKALIKE issues to the last of `steps` and makes it
/// incomplete where its one complete answer comes from an instruction
/// window (a bytes step over code, through extract and function steps)
/// whose answered function (the function holding the extracted instruction:
/// for a branch operand the caller, whose own code names the callee) has a
/// look-alike and no tie by `builds` (an own text; on another build than
/// the source, one shared with the source build's function),
/// or whose instruction lies in a run of repeated code, or whose window
/// runs past its function or is the whole of one of its several parts. Decodes are charged to `budget`; its error when
/// spent; read errors of the input.
Result<void> check_answer_identity(const AnalysisImage& input, const LocatorMethod& method,
                                   std::vector<StepResult>& steps, LookalikeTable& table,
                                   SearchBudget& budget, const IdentityBuilds& builds = {});

}  // namespace kelbrin::analysis
