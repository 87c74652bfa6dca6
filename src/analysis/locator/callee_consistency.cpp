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

CallerTally tally_callee_callers(const BuildMatching& matching, const AnalysisImage& source,
                                 const AnalysisImage& target, const AnsweredCall& call,
                                 FunctionExtentMemo& memo) {
  const std::vector<std::uint32_t> before = calling_functions(source, call.source_callee, memo);
  const std::vector<std::uint32_t> after = calling_functions(target, call.target_callee, memo);
  // Each matched pair once, from whichever side reaches it.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (const std::uint32_t s : before) {
    if (const MatchedPair* p = matching.pair_of_source(s)) pairs.emplace_back(p->source, p->target);
  }
  for (const std::uint32_t t : after) {
    if (const MatchedPair* p = matching.pair_of_target(t)) pairs.emplace_back(p->source, p->target);
  }
  std::ranges::sort(pairs);
  pairs.erase(std::ranges::unique(pairs).begin(), pairs.end());
  CallerTally tally;
  for (const auto& [s, t] : pairs) {
    if (s == call.source_caller || t == call.target_caller) continue;  // the answer's own call
    const bool calls_before = among(before, s), calls_after = among(after, t);
    if (calls_before && calls_after) {
      ++tally.both;
    } else if (tally.one_side++ == 0) {
      tally.witness_source = s;
      tally.witness_target = t;
      tally.witness_calls_source_callee = calls_before;
    }
  }
  return tally;
}

CalleeJudgement judge_unpaired_callee(const BuildMatching& matching, const AnalysisImage& source,
                                      const AnalysisImage& target, const AnsweredCall& call,
                                      FunctionExtentMemo& memo) {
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
  const CallerTally tally = tally_callee_callers(matching, source, target, call, memo);
  if (tally.one_side <= tally.both) return {tally, std::nullopt};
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
  return {tally, "of the pairs the whole-build matching proves among the callee's other callers, " +
                     std::to_string(tally.one_side) + " call it on one build only and " +
                     std::to_string(tally.both) + " on both: " + witness};
}

}  // namespace kelbrin::analysis
