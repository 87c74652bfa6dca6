#include "analysis/locator/function_start_check.h"

#include <optional>
#include <string>
#include <variant>

#include "analysis/locator/locator_loader.h"
#include "analysis/locator/step_context.h"

namespace kelbrin::analysis {
namespace {

bool answers_own_instruction(const LocatorMethod& method) {
  if (method.steps.empty()) return false;
  const auto* extract = std::get_if<ExtractStep>(&method.steps.back());
  return extract != nullptr && extract->operand == "instruction";
}

}  // namespace

void check_function_start(const AnalysisImage& source, const LocatorMethod& method, const AnalysisImage& target,
                          LocatorResolution& resolution) {
  if (!resolution.complete || !resolution.value || !method.source || !method.source->rva ||
      !answers_own_instruction(method)) {
    return;
  }
  const std::uint32_t captured = static_cast<std::uint32_t>(*method.source->rva);
  if (whole_function_start(source, captured) != captured) return;
  const Result<std::uint32_t> answered = rva_from_text(resolution.value->value);
  if (!answered) return;
  const std::optional<std::uint32_t> start = whole_function_start(target, *answered);
  if (!start || *start == *answered) return;
  std::vector<RvaRange> ranges;
  if (const PdataFunction* f = containing_function(target, *answered)) ranges.push_back({f->begin, f->end});
  const std::string step = resolution.steps.empty() ? std::string() : resolution.steps.back().id;
  LocatorIssue issue = new_locator_issue(
      function_start_moved, step,
      "the method was captured at the start of the source build's function " + rva_text(captured) +
          "; its answer " + rva_text(*answered) + " lies " + std::to_string(*answered - *start) +
          " bytes into the target's function " + rva_text(*start) +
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
