#include "analysis/locator/matching_check.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/function_match/match_verdict.h"
#include "analysis/code_xref.h"
#include "analysis/function_code.h"
#include "analysis/instruction_forms.h"
#include "analysis/window_margin.h"
#include "analysis/image_names.h"
#include "analysis/locator/answer_identity.h"
#include "analysis/locator/callee_consistency.h"
#include "analysis/locator/function_extent.h"
#include "analysis/locator/locator_loader.h"
#include "analysis/locator/step_context.h"

namespace kelbrin::analysis {
namespace {

// "0x1234", with the exported name starting there where the build has one.
std::string function_text(const ImageNames& names, std::optional<std::uint32_t> start) {
  if (!start) return "no function of the exception table";
  std::string text = rva_text(*start);
  const auto found = std::ranges::lower_bound(names.exports, *start, {}, [](const auto& e) { return e.first; });
  if (found != names.exports.end() && found->first == *start) {
    const std::string& marked = found->second;
    text += " (" + (marked.empty() || marked.front() != exported_name_mark ? marked : marked.substr(1)) + ")";
  }
  return text;
}

// One function of the answer judged: `what` names it in the reason.
struct Judged {
  const char* of;
  const char* what;
  std::uint32_t source;
  std::optional<std::uint32_t> answered;
  /// A function outside the exception table, which the matching never
  /// pairs: as a callee written only where a caller's pair speaks against
  /// it, as before nothing else spoke of it.
  bool leaf = false;
};

// The look-alikes `near` lists whole, or none where they are unknown or
// too many to list.
std::optional<std::span<const std::uint32_t>> listed_whole(const Lookalikes& near) {
  if (near.unknown || (near.members.empty() && near.count > near.kept.size())) return std::nullopt;
  return std::span<const std::uint32_t>(near.members.empty() ? near.kept : near.members);
}

// How far apart two functions' code is across builds: the instructions
// (normalised keys, padding left out) one holds and the other lacks, as
// multisets, both ways.
std::size_t code_distance(std::vector<std::uint64_t> a, std::vector<std::uint64_t> b) {
  std::erase(a, 0);
  std::erase(b, 0);
  std::ranges::sort(a);
  std::ranges::sort(b);
  std::size_t shared = 0;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] == b[j]) {
      ++shared, ++i, ++j;
    } else {
      a[i] < b[j] ? ++i : ++j;
    }
  }
  return a.size() + b.size() - 2 * shared;
}

// The normalised keys of the function of `input` starting at `start` (a
// listed function or a leaf), or none where it is unknown or its decode
// stopped short.
Result<std::optional<std::vector<std::uint64_t>>> code_keys(LookalikeTable& table, std::uint32_t start,
                                                            SearchBudget& budget) {
  using Keys = std::optional<std::vector<std::uint64_t>>;
  const PdataFunction* f = table.function_at(start);
  if (f == nullptr) return Keys();
  KELBRIN_TRY(const LookalikeTable::Code code, table.code(*f, budget));
  if (code.keys.empty() || code.limited) return Keys();
  return Keys(code.keys);
}

// Whether the target's `answered` is closer in code to the source's
// `source_function` than every one of `others` (target starts; `answered`
// itself skipped): where a call a rebuild sent elsewhere reaches another
// function, that one's code is the further from the source's. A function
// of either build whose code is not known tells nothing; a place no
// function starts at is none of them. The decodes' errors (their bound
// spent) are the caller's to read as "not told". `explained_by` (source
// starts): an other as close is no rival where its code is closer still
// to one of them (the function it is there). `rival`, where given, names
// the first other that is one.
Result<bool> closer_than_every(PartnerEvidence& e, std::uint32_t source_function, std::uint32_t answered,
                               std::span<const std::uint32_t> others,
                               std::span<const std::uint32_t> explained_by = {}, std::uint32_t* rival = nullptr) {
  LookalikeTable& source_table = e.lookalikes.of(e.source);
  LookalikeTable& target_table = e.lookalikes.of(e.target);
  KELBRIN_TRY(const auto own, code_keys(source_table, source_function, e.budget));
  KELBRIN_TRY(const auto after, code_keys(target_table, answered, e.budget));
  if (!own || !after) return false;
  const std::size_t answered_distance = code_distance(*own, *after);
  for (const std::uint32_t other : others) {
    // A call into no function's start (the middle of one) reaches no sibling.
    if (other == answered || target_table.function_at(other) == nullptr) continue;
    if (rival != nullptr) *rival = other;
    KELBRIN_TRY(const auto there, code_keys(target_table, other, e.budget));
    if (!there) return false;
    const std::size_t distance = code_distance(*own, *there);
    if (distance > answered_distance) continue;
    bool explained = false;
    for (const std::uint32_t elsewhere : explained_by) {
      if (elsewhere == source_function) continue;
      KELBRIN_TRY(const auto theirs, code_keys(source_table, elsewhere, e.budget));
      if (theirs && code_distance(*theirs, *there) < distance) {
        explained = true;
        break;
      }
    }
    if (!explained) return false;
  }
  return true;
}

// The functions the function of `input` holding `caller` (a listed
// function, all its parts, or a leaf) calls or tail-jumps to directly, once
// each.
Result<std::vector<std::uint32_t>> callees_of(const AnalysisImage& input, LookalikeTable& table, std::uint32_t caller,
                                              SearchBudget& budget) {
  std::vector<std::uint32_t> callees;
  const PdataFunction* f = table.function_containing(caller);
  if (f == nullptr) return callees;
  const std::vector<PdataFunction> parts = table.parts(*f);
  const auto inside = [&](std::uint32_t rva) {
    return std::ranges::any_of(parts, [&](const PdataFunction& p) { return p.begin <= rva && rva < p.end; });
  };
  for (const PdataFunction& part : parts) {
    KELBRIN_TRY(const Bytes bytes, read_rva_range(input, part.begin, part.end - part.begin));
    KELBRIN_TRY(const auto decoded, decode_facts_prefix(bytes, part.begin, function_code_instruction_limit));
    KELBRIN_CHECK(budget.spend(decode_comparisons * std::max<std::size_t>(decoded.instructions.size(), 1),
                               Cost::decoding));
    for (const InstructionFacts& i : decoded.instructions) {
      if (i.branch_rva && (is_call_code(i.code) || !inside(*i.branch_rva))) callees.push_back(*i.branch_rva);
    }
  }
  std::ranges::sort(callees);
  callees.erase(std::ranges::unique(callees).begin(), callees.end());
  return callees;
}

// Whether the target's `answered`, reached by a call of the target's
// function holding `target_caller`, is closer in code to the source's
// `source_function` (called by the source's function holding
// `source_caller`) than every other function the target's caller calls
// that no other callee of the source's caller explains: a rebuild that
// swaps a caller's calls (a type switch's arms reordered) sends the source
// call's place to a function the caller called elsewhere, whose code is the
// further from the source's however the two compare by the look-alike rule
// (another compiler's siblings may differ in more than one instruction),
// while a callee whose code changed leaves its caller's other callees as
// they were. Not told where the calls cannot be read.
Result<bool> calls_tell_callee(PartnerEvidence& e, std::uint32_t source_function, std::uint32_t answered,
                               std::uint32_t source_caller, std::uint32_t target_caller,
                               std::uint32_t* rival = nullptr) {
  KELBRIN_TRY(const std::vector<std::uint32_t> after,
              callees_of(e.target, e.lookalikes.of(e.target), target_caller, e.budget));
  KELBRIN_TRY(const std::vector<std::uint32_t> before,
              callees_of(e.source, e.lookalikes.of(e.source), source_caller, e.budget));
  return closer_than_every(e, source_function, answered, after, before, rival);
}

// Whether `pair`, proved by a call's place in a matched caller, may be the
// caller's other call swapped in: the caller calls a near look-alike of the
// source function too (look-alikes unknown, or too many to list, count as
// called), or the target's caller calls a function as close in code to the
// source function as the partner. A rebuild may swap the two calls (a type
// switch's arms reordered: buf.exe 1.30 -> 1.76's `(*Rand).Read` now calls
// `(*runtimeSource).read` where it called `(*lockedSource).read`), and what
// told the two apart is what the partner then lacks. Look-alikes or code
// not read (their search's bound spent) leave it in doubt.
bool call_place_in_doubt(const MatchedPair& pair, PartnerEvidence& evidence) {
  if (pair.step.route != MatchRoute::kth_call) return false;
  const PdataFunction* own = evidence.lookalikes.of(evidence.source).function_at(pair.source);
  if (own == nullptr) return true;
  const Result<Lookalikes> listed = evidence.lookalikes.of(evidence.source).near_lookalikes(*own, evidence.budget);
  if (!listed) return true;
  const std::optional<std::span<const std::uint32_t>> near = listed_whole(*listed);
  if (!near) return true;
  for (const std::uint32_t other : *near) {
    if (other != pair.source &&
        std::ranges::binary_search(calling_functions(evidence.source, other, evidence.extents), pair.step.via_source)) {
      return true;
    }
  }
  const Result<bool> told =
      calls_tell_callee(evidence, pair.source, pair.target, pair.step.via_source, pair.step.via_target);
  return !told || !*told;
}

// Whether the answered callee `answered` (a target start) is closer to the
// source's callee than every near look-alike of it in the target: a call
// swapped to a look-alike reaches the code further from the source's, so
// there the code, not the call's place, tells the callee. Look-alikes
// unknown, or too many to list, tell nothing. The searches' errors (their
// bound spent) are the caller's to read as "not told".
Result<bool> code_tells_callee(PartnerEvidence& e, std::uint32_t source_callee, std::uint32_t answered) {
  const PdataFunction* after = e.lookalikes.of(e.target).function_at(answered);
  if (after == nullptr) return false;
  KELBRIN_TRY(const Lookalikes listed, e.lookalikes.of(e.target).near_lookalikes(*after, e.budget));
  const std::optional<std::span<const std::uint32_t>> near = listed_whole(listed);
  if (!near) return false;
  return closer_than_every(e, source_callee, answered, *near);
}

// The callee of a branch answer the matching has no partner for, judged by
// the pairs around it (callee_consistency.h).
// FUNCTION_MATCH_DISAGREES for what `j` judged, the function `f` it lies in
// (where known) named, for `why`.
LocatorIssue answered_function_issue(const Judged& j, const PdataFunction* f, const std::string& why,
                                     const LocatorResolution& resolution) {
  const std::string step = resolution.steps.empty() ? std::string() : resolution.steps.back().id;
  LocatorIssue issue =
      new_locator_issue(match_issue::disagrees, step, std::string(j.what) + " lies in " + rva_text(*j.answered) + "; " + why,
                        f != nullptr ? std::vector<RvaRange>{{f->begin, f->end}} : std::vector<RvaRange>{});
  issue.next_action = std::string(match_disagrees_next_action);
  return issue;
}

// A matched pair calling the callee on both builds ties it only where its
// calls tell it (`calls_tell_callee`); the first `max_tying_callers` pairs
// are asked, calls not read tell nothing.
CalleeJudgement unpaired_callee_judgement(const BuildMatching& matching, const std::vector<Judged>& judged,
                                          const Judged& callee, PartnerEvidence& e) {
  if (!callee.answered || judged.front().of != std::string_view("answer")) return {};
  const AnsweredCall call{judged.front().source, callee.source, judged.front().answered, *callee.answered};
  std::size_t asked = 0;
  const CallerTies ties = [&](std::uint32_t source_caller, std::uint32_t target_caller) {
    if (asked++ >= max_tying_callers) return false;
    const Result<bool> told = calls_tell_callee(e, callee.source, *callee.answered, source_caller, target_caller);
    return told && *told;
  };
  return judge_unpaired_callee(matching, e.source, e.target, call, e.extents, ties);
}

// A callee the matching is silent on, judged by its look-alikes: where the
// answered callee has near ones and no tie, the caller's call is all that
// tells it apart (answer_identity.h). A judgement cut short (its budget
// spent) is an issue of its own, as the answer's own function's is.
std::optional<LocatorIssue> callee_doubt(const AnalysisImage& source, const AnalysisImage& target,
                                         const Judged& callee, const LocatorResolution& resolution,
                                         LookalikeTables* lookalikes, SearchBudget* whole_budget) {
  LookalikeTables own;  // the check's, where the command shares none
  LookalikeTables& tables = lookalikes != nullptr ? *lookalikes : own;
  // A callee outside the exception table is the table's leaf there.
  const PdataFunction* f = containing_function(target, *callee.answered);
  if (f == nullptr) f = tables.of(target).function_at(*callee.answered);
  if (f == nullptr || f->begin != *callee.answered) return std::nullopt;
  const IdentityBuilds builds{.source = &source, .source_table = &tables.of(source)};
  SearchBudget budget{.limit = max_method_comparisons, .kind = &method_budget_kind, .whole = whole_budget};
  const std::string step = resolution.steps.empty() ? std::string() : resolution.steps.back().id;
  Result<std::optional<LocatorIssue>> doubt =
      callee_lookalike_doubt(target, *f, callee.source, step, tables.of(target), budget, builds);
  if (doubt) return std::move(*doubt);
  return new_locator_issue(doubt.error().code, step, doubt.error().message, {});
}

// A callee the caller's call alone ties to the source's, judged by the
// caller's other calls (`calls_tell_callee`): FUNCTION_LOOKALIKE where one
// of them reaches code as close to the source callee's that no other callee
// of the source's caller explains, or the calls cannot be read.
std::optional<LocatorIssue> sibling_call_doubt(PartnerEvidence& e, const Judged& callee, std::uint32_t source_caller,
                                               std::uint32_t caller, const LocatorResolution& resolution) {
  std::uint32_t rival = 0;
  const Result<bool> told = calls_tell_callee(e, callee.source, *callee.answered, source_caller, caller, &rival);
  if (told && *told) return std::nullopt;
  const PdataFunction* own = e.lookalikes.of(e.target).function_containing(caller);
  const std::uint32_t caller_start = own != nullptr ? own->begin : caller;
  const std::string step = resolution.steps.empty() ? std::string() : resolution.steps.back().id;
  std::vector<RvaRange> ranges;
  for (const std::uint32_t start : {*callee.answered, rival}) {
    if (const PdataFunction* f = start != 0 ? e.lookalikes.of(e.target).function_at(start) : nullptr) {
      ranges.push_back({f->begin, f->end});
    }
  }
  const std::string against =
      told && rival != 0 ? "no closer in code to the source build's callee at " + rva_text(callee.source) +
                               " than the function at " + rva_text(rival) + ", which the caller at " +
                               rva_text(caller_start) + " calls too and no other function the source build's "
                               "caller calls is closer to"
                         : "not proved closer in code to the source build's callee at " + rva_text(callee.source) +
                               " than every other function the caller at " + rva_text(caller_start) + " calls" +
                               (told ? std::string() : " (" + told.error().message + ")");
  LocatorIssue issue = new_locator_issue(
      function_lookalike, step,
      "the function at " + rva_text(*callee.answered) + " that the answered branch reaches is " + against +
          ": a rebuild may swap the caller's calls (a type switch's arms reordered), and nothing but the call's "
          "place ties it to the source build's callee",
      std::move(ranges));
  issue.next_action = std::string(lookalike_next_action);
  return issue;
}

std::string disagreement_reason(const BuildMatching& matching, const MatchVerdict& v, const Judged& j,
                                const AnalysisImage& source, const AnalysisImage& target) {
  const ImageNames source_names = read_image_names(source), target_names = read_image_names(target);
  const std::string answered = function_text(target_names, j.answered);
  const std::string own = function_text(source_names, j.source);
  if (v.kind == MatchVerdictKind::disputed) {
    const MatchConflict& c = *v.conflict;
    if (c.target_a == c.target_b && c.rival_source != 0) {
      return std::string(j.what) + " lies in " + answered + "; the whole-build matching pairs no function with the "
             "source build's " + own + ": its " + std::string(match_route_name(c.route_a)) + " and " +
             std::string(match_route_name(c.route_b)) + " routes give the target's " +
             function_text(target_names, c.target_a) + " to it and to the source's " +
             function_text(source_names, c.rival_source) + " alike";
    }
    return std::string(j.what) + " lies in " + answered + "; the whole-build matching pairs no function with the "
           "source build's " + own + ": its " + std::string(match_route_name(c.route_a)) + " route gives the target's " +
           function_text(target_names, c.target_a) + ", its " + std::string(match_route_name(c.route_b)) +
           " route the target's " + function_text(target_names, c.target_b);
  }
  if (v.partner == 0) {
    return std::string(j.what) + " lies in the target's " + answered + ", which the whole-build matching pairs with "
           "the source build's " + function_text(source_names, v.rival_source) + ", not with " + own + ", the "
           "function the method was captured in (" + match_chain_text(matching.evidence(v.rival_source)) + ")";
  }
  return std::string(j.what) + " lies in " + answered + ", while the whole-build matching pairs the source build's " +
         own + " with the target's " + function_text(target_names, v.partner) + " (" +
         match_chain_text(matching.evidence(j.source)) + ")";
}

MatchJudgement judgement_of(const BuildMatching& matching, const MatchVerdict& v, const Judged& j) {
  MatchJudgement out{j.of, std::string(match_verdict_name(v.kind)), j.source, j.answered, std::nullopt, {}};
  if (v.partner != 0) out.partner = v.partner;
  if (v.kind == MatchVerdictKind::agrees || v.kind == MatchVerdictKind::contradicts) {
    out.evidence = match_evidence_steps(matching.evidence(v.partner != 0 ? j.source : v.rival_source));
  }
  return out;
}

// The functions referencing `datum` in `input`, by start, once each.
Result<std::vector<std::uint32_t>> referencing_functions(const AnalysisImage& input, std::uint32_t datum) {
  KELBRIN_TRY(const XrefSearchResult found, search_xrefs(input, datum, max_xref_hits));
  std::vector<std::uint32_t> starts;
  for (const CodeReference& ref : found.xrefs) {
    if (const auto start = whole_function_start(input, ref.rva)) starts.push_back(*start);
  }
  std::ranges::sort(starts);
  starts.erase(std::ranges::unique(starts).begin(), starts.end());
  return starts;
}

bool holds(const std::vector<std::uint32_t>& sorted, std::uint32_t value) {
  return std::ranges::binary_search(sorted, value);
}

// A datum answered for a datum: each target function referencing the
// answer judged by the source function the matching pairs it with, which
// must reference the source's datum. One paired with a function that does
// not holds the answer back.
Result<void> judge_data_answer(const BuildMatching& matching, const AnalysisImage& source, std::uint32_t source_datum,
                               const AnalysisImage& target, LocatorResolution& resolution) {
  KELBRIN_TRY(const std::vector<std::uint32_t> before, referencing_functions(source, source_datum));
  KELBRIN_TRY(const std::vector<std::uint32_t> after, referencing_functions(target, resolution.value->rva));
  std::vector<MatchJudgement> written;
  std::optional<std::uint32_t> refuted;  // a target referencer paired with a non-referencer
  std::uint32_t refuted_source = 0;
  for (const std::uint32_t t : after) {
    const MatchedPair* p = matching.pair_of_target(t);
    if (p == nullptr) {
      written.push_back({"reference", "uncorroborated", 0, t, std::nullopt, {}});
      continue;
    }
    const bool agrees = holds(before, p->source);
    written.push_back({"reference", agrees ? "agrees" : "contradicts", p->source, t, t,
                       match_evidence_steps(matching.evidence(p->source))});
    if (!agrees && !refuted) {
      refuted = t;
      refuted_source = p->source;
    }
  }
  if (!resolution.matching) resolution.matching.emplace();
  resolution.matching->insert(resolution.matching->end(), written.begin(), written.end());
  if (!refuted) return {};
  const ImageNames source_names = read_image_names(source), target_names = read_image_names(target);
  std::vector<RvaRange> ranges;
  if (const PdataFunction* f = containing_function(target, *refuted)) ranges.push_back({f->begin, f->end});
  const std::string step = resolution.steps.empty() ? std::string() : resolution.steps.back().id;
  LocatorIssue issue = new_locator_issue(
      match_issue::disagrees, step,
      "the answered datum " + rva_text(resolution.value->rva) + " is referenced by the target's " +
          function_text(target_names, *refuted) + ", which the whole-build matching pairs with the source build's " +
          function_text(source_names, refuted_source) + " (" + match_chain_text(matching.evidence(refuted_source)) +
          "); that function does not reference the source's datum " + rva_text(source_datum),
      std::move(ranges));
  issue.next_action = std::string(match_disagrees_next_action);
  hold_back_answer(resolution, std::move(issue));
  return {};
}

}  // namespace

std::string match_chain_text(const std::vector<MatchStep>& chain) {
  std::string text;
  for (const MatchStep& step : chain) {
    if (!text.empty()) text += " <- ";
    text += std::string(match_route_name(step.route));
    if (!is_seed_route(step.route)) {
      text += " through " + rva_text(step.via_source) + " -> " + rva_text(step.via_target);
      if (step.ordinal != 0) text += " #" + std::to_string(step.ordinal);
    }
  }
  return text;
}

std::vector<MatchEvidenceStep> match_evidence_steps(const std::vector<MatchStep>& chain) {
  std::vector<MatchEvidenceStep> out;
  out.reserve(chain.size());
  for (const MatchStep& step : chain) {
    out.push_back({std::string(match_route_name(step.route)), step.via_source, step.via_target, step.ordinal});
  }
  return out;
}

Result<void> judge_answer_against_matching(const BuildMatching& matching, const AnalysisImage& source,
                                           const LocatorMethod& method, const AnalysisImage& target,
                                           LocatorResolution& resolution, FunctionExtentMemo* memo,
                                           LookalikeTables* lookalikes, SearchBudget* whole_budget) {
  if (!resolution.complete || !resolution.value || !method.source || !method.source->rva) return {};
  LookalikeTables own_tables;  // the check's, where the command shares none
  LookalikeTables& tables = lookalikes != nullptr ? *lookalikes : own_tables;
  std::vector<Judged> judged;
  if (const auto own = whole_function_start(source, *method.source->rva)) {
    judged.push_back({"answer", "the answer", *own, whole_function_start(target, resolution.value->rva)});
  } else if (const AnalysisSection* section = containing_section(source, *method.source->rva);
             section != nullptr && !section->executable) {
    return judge_data_answer(matching, source, *method.source->rva, target, resolution);
  } else if (const PdataFunction* leaf = tables.of(source).function_containing(*method.source->rva)) {
    // An answer in a leaf: the matching pairs none, yet the function the
    // answer lies in may be another source function's proven partner.
    std::optional<std::uint32_t> answered = whole_function_start(target, resolution.value->rva);
    if (!answered) {
      if (const PdataFunction* f = tables.of(target).function_containing(resolution.value->rva)) answered = f->begin;
    }
    judged.push_back({"answer", "the answer", leaf->begin, answered, true});
  }
  if (answers_branch_target(method) && method.source->value) {
    const Result<std::uint32_t> source_callee = rva_from_text(*method.source->value);
    const Result<std::uint32_t> target_callee = rva_from_text(resolution.value->value);
    if (source_callee && target_callee) {
      if (const auto own = whole_function_start(source, *source_callee)) {
        judged.push_back({"callee", "the branch target", *own, whole_function_start(target, *target_callee)});
      } else if (const AnalysisSection* code = containing_section(source, *source_callee);
                 code != nullptr && code->executable) {
        // A callee outside the exception table (a leaf) is a function of
        // its own from the branch target on, on either build.
        judged.push_back({"callee", "the branch target", *source_callee,
                          whole_function_start(target, *target_callee).value_or(*target_callee), true});
      }
    }
  }
  if (judged.empty()) return {};
  std::vector<MatchJudgement> written;
  std::optional<LocatorIssue> disagreement;
  FunctionExtentMemo own_memo;
  SearchBudget partner_budget{.limit = max_method_comparisons, .kind = &method_budget_kind, .whole = whole_budget};
  PartnerEvidence evidence{source, target, tables, memo != nullptr ? *memo : own_memo, partner_budget};
  for (const Judged& j : judged) {
    const MatchVerdict v = judge_against_matching(matching, j.source, j.answered.value_or(0));
    written.push_back(judgement_of(matching, v, j));
    if (v.kind == MatchVerdictKind::agrees && j.of == std::string_view("answer") && j.answered) {
      // A pair of the code alone: a moved body keeps its code, the name its callers.
      const std::vector<MatchStep> chain = matching.evidence(j.source);
      FunctionExtentMemo& extents = memo != nullptr ? *memo : own_memo;
      if (chain.size() == 1 && chain.front().route == MatchRoute::same_code) {
        if (std::optional<std::string> why =
                code_pair_contradiction(matching, source, target, j.source, *j.answered, extents)) {
          written.back().verdict = std::string(match_verdict_name(MatchVerdictKind::contradicts));
          if (!disagreement) {
            disagreement = answered_function_issue(j, containing_function(target, *j.answered), *why, resolution);
          }
          continue;
        }
      }
    }
    if (v.kind == MatchVerdictKind::agrees) {
      // A pair a call's place proved, where that caller calls a near
      // look-alike too, or another function as close in code, says no more
      // than the call itself: a callee answered there is told apart by
      // nothing but that call, as an unpaired one is, unless its code is
      // closer to the source callee's than its look-alikes' and the
      // caller's other callees' is.
      const MatchedPair& pair = *matching.pair_of_source(j.source);
      bool doubt = call_place_in_doubt(pair, evidence);
      const bool callee = j.of == std::string_view("callee") && !j.leaf && j.answered;
      if (doubt && callee) {
        const Result<bool> near = code_tells_callee(evidence, j.source, *j.answered);
        const Result<bool> calls =
            calls_tell_callee(evidence, j.source, *j.answered, pair.step.via_source, pair.step.via_target);
        doubt = !near || !*near || !calls || !*calls;
      }
      if (doubt) {
        written.back().verdict = std::string(match_verdict_name(MatchVerdictKind::uncorroborated));
        if (callee && !disagreement) {
          disagreement = callee_doubt(source, target, j, resolution, lookalikes, whole_budget);
          if (!disagreement) {
            disagreement = sibling_call_doubt(evidence, j, pair.step.via_source, pair.step.via_target, resolution);
          }
        }
        continue;
      }
    }
    if (v.kind == MatchVerdictKind::uncorroborated && j.of == std::string_view("answer") && j.leaf && j.answered) {
      FunctionExtentMemo& extents = memo != nullptr ? *memo : own_memo;
      if (std::optional<std::string> why =
              leaf_answer_contradiction(matching, source, target, j.source, *j.answered, extents)) {
        written.back().verdict = std::string(match_verdict_name(MatchVerdictKind::contradicts));
        disagreement =
            answered_function_issue(j, tables.of(target).function_containing(*j.answered), *why, resolution);
      }
      continue;
    }
    if (v.kind == MatchVerdictKind::uncorroborated && j.of == std::string_view("callee")) {
      const CalleeJudgement unpaired = unpaired_callee_judgement(matching, judged, j, evidence);
      if (const std::optional<std::string>& why = unpaired.contradiction) {
        written.back().verdict = std::string(match_verdict_name(MatchVerdictKind::contradicts));
        if (disagreement) continue;
        disagreement = answered_function_issue(j, containing_function(target, *j.answered), *why, resolution);
      } else {
        if (j.leaf && unpaired.tally.one_side == 0) written.pop_back();
        // Nothing but the caller's call ties the callee to the source's
        // (a leaf's callers no more than a listed function's).
        if (unpaired.tally.both == 0 && !disagreement) {
          disagreement = callee_doubt(source, target, j, resolution, lookalikes, whole_budget);
          // The call's own function, whether listed or a leaf.
          if (!disagreement) {
            disagreement =
                sibling_call_doubt(evidence, j, *method.source->rva, resolution.value->rva, resolution);
          }
        }
      }
      continue;
    }
    if (disagreement || (v.kind != MatchVerdictKind::contradicts && v.kind != MatchVerdictKind::disputed)) continue;
    std::vector<RvaRange> ranges;
    if (const PdataFunction* f = j.answered ? containing_function(target, *j.answered) : nullptr) {
      ranges.push_back({f->begin, f->end});
    }
    if (v.partner != 0) {
      if (const PdataFunction* f = containing_function(target, v.partner)) ranges.push_back({f->begin, f->end});
    }
    const std::string step = resolution.steps.empty() ? std::string() : resolution.steps.back().id;
    disagreement = new_locator_issue(match_issue::disagrees, step,
                                     disagreement_reason(matching, v, j, source, target), std::move(ranges));
    disagreement->next_action = std::string(match_disagrees_next_action);
  }
  if (!resolution.matching) resolution.matching.emplace();
  resolution.matching->insert(resolution.matching->end(), written.begin(), written.end());
  if (disagreement) hold_back_answer(resolution, std::move(*disagreement));
  return {};
}

bool proves_partner(const BuildMatching& matching, const MatchedPair& pair, PartnerEvidence& evidence) {
  // A place between neighbours is as good as the pairs it was told beside:
  // a row of one code's functions holds its order by their codes alone.
  bool proved = false;
  for (const MatchStep& step : matching.evidence(pair.source)) {
    if (step.route != MatchRoute::neighbours) {
      proved = step.route != MatchRoute::same_code;
      break;
    }
  }
  return proved && !call_place_in_doubt(pair, evidence);
}

bool matching_proves_answer(const BuildMatching& matching, const LocatorMethod& method,
                            const LocatorResolution& resolution, PartnerEvidence& evidence) {
  if (!resolution.complete || !resolution.matching || resolution.matching->empty()) return false;
  const auto agrees = [](const MatchJudgement& j) { return j.verdict == match_verdict_name(MatchVerdictKind::agrees); };
  if (!std::ranges::all_of(*resolution.matching, agrees)) return false;
  // A call found in the partner may go elsewhere now: its callee too must be
  // the partner of the source's (a leaf the matching never pairs is not,
  // whatever its callers leave unsaid).
  if (answers_branch_target(method) &&
      std::ranges::none_of(*resolution.matching, [](const MatchJudgement& j) { return j.of == "callee"; })) {
    return false;
  }
  const auto answer = std::ranges::find(*resolution.matching, std::string_view("answer"), &MatchJudgement::of);
  if (answer == resolution.matching->end()) return false;
  const MatchedPair* pair = matching.pair_of_source(answer->source_function);
  return pair != nullptr && proves_partner(matching, *pair, evidence);
}

}  // namespace kelbrin::analysis
