// A method refused on another build re-located inside the partner the
// whole-build matching proves for its source function.
//
// A window refused on the target because the whole build does not tell its
// place apart (a look-alike of its function, a twin, a near competitor, no
// unique match, or no match at all) says nothing against the function the
// matching pairs with the source's: that pair was proved by other routes
// (function_match/build_matching.h). The method is then resolved again with
// its window searched inside the partner only, all its parts: where the
// partner holds the source function's very code (same_function_code), the
// window is tried at the source's offset alone; else it is searched there,
// and where the whole window is found nowhere inside the partner, its
// longest prefix holding the extracted instruction that is, at least
// `min_partner_window_instructions` long. The prefix must match once, at
// the captured place, inside the source function too. A window at the
// source function's entry that answers its first instruction, where none of
// that is found (the prologue rewritten: a frame of another size, other
// registers saved), answers the partner's entry: its first instruction is
// the window there. Only one hit inside
// the partner, without a twin or a near competitor there, counts, and the
// answer passes every rule of an answer in a known function (runs of
// repeated code, windows past their function or over one of its parts, a
// thin wrapper now passing on to the partner, a window at the source
// function's start found at the partner's start) and is judged against the
// matching, every function judged agreeing (`matching_proves_answer`; the
// partner's extent, calls and texts may differ from the source function's,
// as the matching proved it the partner all the same). A source function whose routes
// disagree, or that the matching leaves unpaired, is not re-located; nor is
// one paired by its code alone (the same-code seed, or the one function of
// the same code between matched neighbours): a family of look-alikes
// renumbered gives one member's code to another (an enum inserted before a
// row of descriptors), which is what held the window back; nor one a call's
// place proves where that caller calls a near look-alike too
// (`proves_partner`).
#pragma once

#include <cstddef>
#include <string_view>

#include "analysis/analysis_image.h"
#include "analysis/function_match/build_matching.h"
#include "analysis/input_file_system.h"
#include "analysis/locator/locator_method.h"
#include "analysis/locator/locator_resolution.h"
#include "analysis/locator/source_build_check.h"
#include "core/error.h"

namespace kelbrin::analysis {

/// The route of the answer's judgement that heads its chain of proof: the
/// window searched inside the partner, or tried at the source's offset
/// there (the partner's code the source function's).
inline constexpr std::string_view inside_partner_route = "inside-partner";
inline constexpr std::string_view carried_offset_route = "carried-offset";
/// A window at the source function's entry answering it, found nowhere
/// inside the partner: the partner's entry.
inline constexpr std::string_view partner_entry_route = "partner-entry";

/// Instructions a window shortened inside the partner keeps at least: a
/// shorter prefix is a form or two that the function's other code takes as
/// readily, and a rebuild that changed the code after it may have moved it.
inline constexpr std::size_t min_partner_window_instructions = 4;

/// Whether `resolution` is refused only because the whole target does not
/// tell the window's place apart: its issues are look-alikes, twins, near
/// competitors, several matches or none (and the bound of those searches),
/// the method is one search over code followed by extract and function
/// steps, and it names the RVA it was captured at.
bool relocatable_inside_partner(const LocatorMethod& method, const LocatorResolution& resolution);

/// Re-locates `resolution` (of `method` on `target`, refused as
/// `relocatable_inside_partner` says) inside the partner `matching` proves
/// for the source function, as above: where an answer stands, it replaces
/// `resolution`, its `matching` judgement of the answer headed by the route
/// it took (`via_source`, `via_target`: the pair; `ordinal`: the answer's
/// window offset into the partner). Otherwise `resolution` is left as it is.
/// Resolutions draw on `options` as the check does. Faults of the
/// resolutions and read errors.
Result<void> relocate_inside_partner(const BuildMatching& matching, InputFileSystem& files,
                                     const AnalysisImage& source, const LocatorMethod& method,
                                     const AnalysisImage& target, LocatorResolution& resolution,
                                     const SourceCheckOptions& options = {});

}  // namespace kelbrin::analysis
