#include "analysis/locator/callee_consistency.h"

#include <algorithm>
#include <vector>

#include "analysis/image_names.h"
#include "analysis/locator/locator_loader.h"
#include "analysis/locator/step_context.h"

namespace kelbrin::analysis {
namespace {

bool among(const std::vector<std::uint32_t>& sorted, std::uint32_t start) {
  return std::ranges::binary_search(sorted, start);
}

// "0x1234", with the exported name starting there where the build has one.
std::string start_named(const ImageNames& names, std::uint32_t start) {
  std::string text = rva_text(start);
  const auto found =
      std::ranges::lower_bound(names.exports, start, {}, [](const auto& e) { return e.first; });
  if (found != names.exports.end() && found->first == start) {
    const std::string& marked = found->second;
    text += " (" +
            (marked.empty() || marked.front() != exported_name_mark ? marked : marked.substr(1)) +
            ")";
  }
  return text;
}

}  // namespace

std::vector<std::uint32_t> calling_functions(const AnalysisImage& input, std::uint32_t callee,
                                             FunctionExtentMemo& memo) {
  auto table = memo.direct_branches.find(&input);
  if (table == memo.direct_branches.end())
    table = memo.direct_branches.emplace(&input, direct_branches(input)).first;
  const auto [first, last] =
      std::ranges::equal_range(table->second, callee, {}, &DirectBranch::target);
  std::vector<std::uint32_t> starts;
  for (auto b = first; b != last; ++b) {
    if (const auto start = whole_function_start(input, b->site)) starts.push_back(*start);
  }
  std::ranges::sort(starts);
  starts.erase(std::ranges::unique(starts).begin(), starts.end());
  return starts;
}

namespace {

// The matched pairs among the callers `before` (source starts) and `after`
// (target starts), each once from whichever side reaches it, sorted.
std::vector<std::pair<std::uint32_t, std::uint32_t>> caller_pairs(const BuildMatching& matching,
                                                                  const std::vector<std::uint32_t>& before,
                                                                  const std::vector<std::uint32_t>& after) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (const std::uint32_t s : before) {
    if (const MatchedPair* p = matching.pair_of_source(s)) pairs.emplace_back(p->source, p->target);
  }
  for (const std::uint32_t t : after) {
    if (const MatchedPair* p = matching.pair_of_target(t)) pairs.emplace_back(p->source, p->target);
  }
  std::ranges::sort(pairs);
  pairs.erase(std::ranges::unique(pairs).begin(), pairs.end());
  return pairs;
}

}  // namespace

CallerTally tally_callee_callers(const BuildMatching& matching, const AnalysisImage& source,
                                 const AnalysisImage& target, const AnsweredCall& call,
                                 FunctionExtentMemo& memo, const CallerTies& ties) {
  const std::vector<std::uint32_t> before = calling_functions(source, call.source_callee, memo);
  const std::vector<std::uint32_t> after = calling_functions(target, call.target_callee, memo);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs = caller_pairs(matching, before, after);
  CallerTally tally;
  for (const auto& [s, t] : pairs) {
    if (s == call.source_caller || t == call.target_caller) continue;  // the answer's own call
    const bool calls_before = among(before, s), calls_after = among(after, t);
    if (calls_before && calls_after) {
      if (!ties || ties(s, t)) ++tally.both;
    } else if (tally.one_side++ == 0) {
      tally.witness_source = s;
      tally.witness_target = t;
      tally.witness_calls_source_callee = calls_before;
    }
  }
  return tally;
}

namespace {

// "N call it on one build only and M on both: " and the first pair counted
// against, named.
std::string tally_text(const AnalysisImage& source, const AnalysisImage& target, const AnsweredCall& call,
                       const CallerTally& tally) {
  const ImageNames source_names = read_image_names(source), target_names = read_image_names(target);
  const std::string witness =
      tally.witness_calls_source_callee
          ? "the source build's " + start_named(source_names, tally.witness_source) + " calls " +
                start_named(source_names, call.source_callee) + ", its partner " +
                start_named(target_names, tally.witness_target) + " does not call the answered " +
                start_named(target_names, call.target_callee)
          : "the target's " + start_named(target_names, tally.witness_target) +
                " calls the answered " + start_named(target_names, call.target_callee) +
                ", its partner " + start_named(source_names, tally.witness_source) +
                " does not call the source build's " +
                start_named(source_names, call.source_callee);
  return std::to_string(tally.one_side) + " call it on one build only and " + std::to_string(tally.both) +
         " on both: " + witness;
}

}  // namespace

CalleeJudgement judge_unpaired_callee(const BuildMatching& matching, const AnalysisImage& source,
                                      const AnalysisImage& target, const AnsweredCall& call,
                                      FunctionExtentMemo& memo, const CallerTies& ties) {
  const bool recursive_before = call.source_callee == call.source_caller;
  const bool recursive_after = call.target_caller && call.target_callee == *call.target_caller;
  if (recursive_before != recursive_after) {
    const ImageNames source_names = read_image_names(source),
                     target_names = read_image_names(target);
    const std::string caller = call.target_caller
                                   ? start_named(target_names, *call.target_caller)
                                   : std::string("no function of the exception table");
    return {{},
            recursive_before
                ? "the source build's call is a call of its own function " +
                      start_named(source_names, call.source_caller) +
                      ", while the answered call in the target's " + caller +
                      " reaches another function, " + start_named(target_names, call.target_callee)
                : "the answered call is a call of its own function " + caller +
                      ", while the source build's call in " +
                      start_named(source_names, call.source_caller) +
                      " reaches another function, " +
                      start_named(source_names, call.source_callee)};
  }
  const CallerTally tally = tally_callee_callers(matching, source, target, call, memo, ties);
  if (tally.one_side <= tally.both) return {tally, std::nullopt};
  return {tally, "of the pairs the whole-build matching proves among the callee's other callers, " +
                     tally_text(source, target, call, tally)};
}

namespace {

// The callers' pairs of a function answered at `answered` for the source's
// `source_function`, as `code_pair_contradiction` counts them (a pair for it
// only where its target calls none of the unpaired functions a pair
// against calls in its stead); none where the callers' calls cannot be read.
std::optional<CallerTally> answered_function_callers(const BuildMatching& matching, const AnalysisImage& source,
                                                     const AnalysisImage& target, std::uint32_t source_function,
                                                     std::uint32_t answered, FunctionExtentMemo& memo) {
  const std::vector<std::uint32_t> before = calling_functions(source, source_function, memo);
  const std::vector<std::uint32_t> after = calling_functions(target, answered, memo);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs = caller_pairs(matching, before, after);
  // The unpaired callees of a target function, sorted; none where its calls cannot be read.
  const auto unpaired_callees = [&](std::uint32_t t) -> std::optional<std::vector<std::uint32_t>> {
    const Result<std::optional<MeasuredFunction>> measured = measured_at(target, t, &memo);
    if (!measured || !*measured) return std::nullopt;
    std::vector<std::uint32_t> out;
    for (const std::uint32_t c : (*measured)->callees) {
      if (c != answered && matching.pair_of_target(c) == nullptr) out.push_back(c);
    }
    std::ranges::sort(out);
    out.erase(std::ranges::unique(out).begin(), out.end());
    return out;
  };
  CallerTally tally;
  std::vector<std::uint32_t> instead;  // what the pairs against call in the answer's stead
  std::vector<std::uint32_t> agreeing;
  for (const auto& [s, t] : pairs) {
    const bool calls_before = among(before, s), calls_after = among(after, t);
    if (calls_before && calls_after) {
      agreeing.push_back(t);
      continue;
    }
    if (tally.one_side++ == 0) {
      tally.witness_source = s;
      tally.witness_target = t;
      tally.witness_calls_source_callee = calls_before;
    }
    if (calls_before) {
      const std::optional<std::vector<std::uint32_t>> callees = unpaired_callees(t);
      if (!callees) return std::nullopt;
      instead.insert(instead.end(), callees->begin(), callees->end());
    }
  }
  std::ranges::sort(instead);
  for (const std::uint32_t t : agreeing) {
    const std::optional<std::vector<std::uint32_t>> callees = unpaired_callees(t);
    if (!callees) return std::nullopt;
    if (std::ranges::none_of(*callees, [&](std::uint32_t c) { return among(instead, c); })) ++tally.both;
  }
  return tally;
}

}  // namespace

std::optional<std::string> leaf_answer_contradiction(const BuildMatching& matching, const AnalysisImage& source,
                                                     const AnalysisImage& target, std::uint32_t source_leaf,
                                                     std::uint32_t answered, FunctionExtentMemo& memo) {
  const std::optional<CallerTally> tally =
      answered_function_callers(matching, source, target, source_leaf, answered, memo);
  if (!tally || tally->one_side == 0 || tally->one_side < tally->both) return std::nullopt;
  const AnsweredCall call{0, source_leaf, std::nullopt, answered};
  return "the answer's function has no exception-table entry, so the whole-build matching pairs it with "
         "none; of the pairs it proves among the callers, " + tally_text(source, target, call, *tally);
}

std::optional<std::string> code_pair_contradiction(const BuildMatching& matching, const AnalysisImage& source,
                                                   const AnalysisImage& target, std::uint32_t source_function,
                                                   std::uint32_t answered, FunctionExtentMemo& memo) {
  const std::optional<CallerTally> tally =
      answered_function_callers(matching, source, target, source_function, answered, memo);
  if (!tally || tally->one_side <= tally->both) return std::nullopt;
  const AnsweredCall call{0, source_function, std::nullopt, answered};
  return "the whole-build matching pairs the answer's function by its code alone, which a body moved into a "
         "new function keeps while the name keeps its callers; of the pairs it proves among the callers, " +
         tally_text(source, target, call, *tally);
}

}  // namespace kelbrin::analysis
