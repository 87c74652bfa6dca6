// What an answer on another build is, against the whole-build matching:
// the function an answer lies in must be the partner of the source's.
#pragma once

#include <cstdint>
#include <string_view>

#include "analysis/function_match/build_matching.h"

namespace kelbrin::analysis {

enum class MatchVerdictKind : std::uint8_t {
  agrees,          // the answered function is the source function's partner
  contradicts,     // the source function has a partner, and it is another function
  disputed,        // the source function's routes disagree (a MatchConflict)
  uncorroborated,  // the source function is unmatched for want of evidence
};

/// "agrees", "contradicts", "disputed", "uncorroborated".
std::string_view match_verdict_name(MatchVerdictKind kind);

struct MatchVerdict {
  MatchVerdictKind kind{};
  std::uint32_t source_function = 0;
  std::uint32_t answered_function = 0;
  std::uint32_t partner = 0;  // contradicts/agrees
  const MatchConflict* conflict = nullptr;  // disputed; borrowed from the matching
  /// contradicts, where the source function is unmatched: the source
  /// function whose partner the answered function is (`partner` is 0).
  std::uint32_t rival_source = 0;
};

/// The verdict on answering `answered_function` (a target start) for
/// `source_function` (a source start).
MatchVerdict judge_against_matching(const BuildMatching& m, std::uint32_t source_function,
                                    std::uint32_t answered_function);

namespace match_issue {
/// An answer held back because the matching contradicts it or the source
/// function's routes disagree; the issue names both functions.
inline constexpr std::string_view disagrees = "FUNCTION_MATCH_DISAGREES";
}  // namespace match_issue

}  // namespace kelbrin::analysis
