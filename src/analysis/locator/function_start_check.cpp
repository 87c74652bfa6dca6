#include "analysis/locator/function_start_check.h"

#include <optional>
#include <string>
#include <variant>

#include "analysis/function_lookalikes.h"
#include "analysis/locator/locator_loader.h"
#include "analysis/locator/step_context.h"

namespace kelbrin::analysis {
namespace {

bool answers_own_instruction(const LocatorMethod& method) {
  if (method.steps.empty()) return false;
  const auto* extract = std::get_if<ExtractStep>(&method.steps.back());
  return extract != nullptr && extract->operand == "instruction";
}

// The function holding `rva`: its start (an exception-table function's
// whole start, or a leaf's of `table`) and the entry or leaf holding it.
struct HeldBy {
  std::uint32_t start = 0;
  RvaRange range;
};

std::optional<HeldBy> function_holding(const AnalysisImage& input, std::uint32_t rva, LookalikeTables& tables) {
  if (const PdataFunction* f = containing_function(input, rva)) {
    return HeldBy{*whole_function_start(input, rva), {f->begin, f->end}};
  }
  // Leaves are looked for only where the exception table is silent.
  const PdataFunction* leaf = tables.of(input).function_containing(rva);
  if (leaf == nullptr) return std::nullopt;
  return HeldBy{leaf->begin, {leaf->begin, leaf->end}};
}

}  // namespace

void check_function_start(const AnalysisImage& source, const LocatorMethod& method, const AnalysisImage& target,
                          LocatorResolution& resolution, LookalikeTables* tables) {
  if (!resolution.complete || !resolution.value || !method.source || !method.source->rva ||
      !answers_own_instruction(method)) {
    return;
  }
  const std::uint32_t captured = static_cast<std::uint32_t>(*method.source->rva);
  const Result<std::uint32_t> answered = rva_from_text(resolution.value->value);
  if (!answered) return;
  LookalikeTables own;  // the check's, where the command shares none
  LookalikeTables& shared = tables != nullptr ? *tables : own;
  const std::optional<HeldBy> before = function_holding(source, captured, shared);
  if (!before || before->start != captured) return;
  const std::optional<HeldBy> after = function_holding(target, *answered, shared);
  if (!after || after->start == *answered) return;
  const std::uint32_t start = after->start;
  std::vector<RvaRange> ranges = {after->range};
  const std::string step = resolution.steps.empty() ? std::string() : resolution.steps.back().id;
  LocatorIssue issue = new_locator_issue(
      function_start_moved, step,
      "the method was captured at the start of the source build's function " + rva_text(captured) +
          "; its answer " + rva_text(*answered) + " lies " + std::to_string(*answered - start) +
          " bytes into the target's function " + rva_text(start) +
          ", which now begins with other code: the window's instruction moved into the function",
      std::move(ranges));
  issue.next_action =
      "compare the two functions (analyze disassemble --rva on each build); where the target's function is the "
      "one meant, anchor its first instructions on the target build (analyze anchor --kind instruction), or "
      "locate it through a caller whose call did not change (analyze xrefs --to, then --kind branch), save the "
      "recipe and migrate that revision";
  hold_back_answer(resolution, std::move(issue));
}

}  // namespace kelbrin::analysis
