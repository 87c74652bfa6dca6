#include "analysis/function_match/match_verdict.h"

namespace kelbrin::analysis {

std::string_view match_verdict_name(MatchVerdictKind kind) {
  switch (kind) {
    case MatchVerdictKind::agrees: return "agrees";
    case MatchVerdictKind::contradicts: return "contradicts";
    case MatchVerdictKind::disputed: return "disputed";
    case MatchVerdictKind::uncorroborated: return "uncorroborated";
  }
  return "unknown";
}

MatchVerdict judge_against_matching(const BuildMatching& m, std::uint32_t source_function,
                                    std::uint32_t answered_function) {
  MatchVerdict v;
  v.source_function = source_function;
  v.answered_function = answered_function;
  if (const MatchedPair* p = m.pair_of_source(source_function)) {
    v.partner = p->target;
    v.kind = p->target == answered_function ? MatchVerdictKind::agrees : MatchVerdictKind::contradicts;
    return v;
  }
  if (const MatchConflict* c = m.conflict_of_source(source_function)) {
    v.kind = MatchVerdictKind::disputed;
    v.conflict = c;
    return v;
  }
  // The answered function proven to be another source function's partner
  // is no answer for this one, whatever this one's own evidence.
  if (const MatchedPair* p = m.pair_of_target(answered_function)) {
    v.kind = MatchVerdictKind::contradicts;
    v.rival_source = p->source;
    return v;
  }
  v.kind = MatchVerdictKind::uncorroborated;
  return v;
}

}  // namespace kelbrin::analysis
