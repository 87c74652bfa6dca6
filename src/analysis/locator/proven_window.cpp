#include "analysis/locator/proven_window.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "analysis/coverage.h"
#include "analysis/function_code.h"
#include "analysis/locator/answer_identity.h"
#include "analysis/locator/locator_steps_internal.h"
#include "analysis/locator/step_context.h"
#include "analysis/x86_decoder.h"

namespace kelbrin::analysis {
namespace {

bool is_twin_limit(const LocatorIssue& issue) { return issue.code == locator_steps::twin_search_limit; }

// The function's bytes with every byte that moves with its surroundings
// zeroed, and the lengths of its instructions; none where it does not
// decode whole.
struct MaskedCode {
  Bytes bytes;
  std::vector<std::uint32_t> lengths;
};

Result<std::optional<MaskedCode>> masked_code(const AnalysisImage& input, const PdataFunction& f) {
  using Masked = std::optional<MaskedCode>;
  if (f.end <= f.begin) return Masked();
  KELBRIN_TRY(Bytes bytes, read_rva_range(input, f.begin, f.end - f.begin));
  KELBRIN_TRY(const auto decoded, decode_instruction_prefix(bytes, f.begin, function_code_instruction_limit));
  MaskedCode out;
  std::uint64_t at = f.begin;
  auto clear = [&](std::uint64_t from, std::uint64_t size) {
    for (std::uint64_t k = from; k < from + size && k < f.end; ++k) bytes[k - f.begin] = 0;
  };
  for (const DecodedInstruction& d : decoded.instructions) {
    if (d.rva != at) return Masked();
    if (d.memory_rva && d.displacement_size != 0) clear(d.rva + d.displacement_offset, d.displacement_size);
    if (d.branch_rva && (*d.branch_rva < f.begin || *d.branch_rva >= f.end)) {
      clear(d.rva + d.immediate_offset, d.immediate_size);
    }
    out.lengths.push_back(d.length);
    at += d.length;
  }
  if (at != f.end) return Masked();
  constexpr std::uint64_t slot_bytes = 8;
  for (const std::uint32_t slot : input.relocation_slots) {
    if (slot + slot_bytes > f.begin && slot < f.end) clear(std::max<std::uint64_t>(slot, f.begin), slot_bytes);
  }
  out.bytes = std::move(bytes);
  return Masked(std::move(out));
}

// Whether a step matched once on both builds, in functions of the
// same code at the same offset.
Result<bool> same_match(const AnalysisImage& source, const StepResult& proven, const AnalysisImage& target,
                        const StepResult& held) {
  if (proven.id != held.id || proven.values.size() != 1 || held.values.size() != 1) return false;
  const PdataFunction* before = containing_function(source, proven.values.front().rva);
  const PdataFunction* after = containing_function(target, held.values.front().rva);
  if (before == nullptr || after == nullptr) return false;
  if (proven.values.front().rva - before->begin != held.values.front().rva - after->begin) return false;
  return same_function_code(source, *before, target, *after);
}

}  // namespace

bool held_back_by_twin_search_limit(const LocatorMethod& method, const LocatorResolution& resolution) {
  if (resolution.complete || resolution.values.size() != 1 || resolution.issues.empty() ||
      method.steps.size() != resolution.steps.size()) {
    return false;
  }
  if (!std::ranges::all_of(resolution.issues, is_twin_limit)) return false;
  for (std::size_t i = 0; i < method.steps.size(); ++i) {
    const LocatorStep& step = method.steps[i];
    const bool bytes = std::holds_alternative<BytesStep>(step);
    if (!bytes && !std::holds_alternative<ExtractStep>(step) && !std::holds_alternative<FunctionStep>(step)) {
      return false;
    }
    const StepResult& r = resolution.steps[i];
    if (r.id != step_id(step) || (!bytes && !r.issues.empty())) return false;
    if (!std::ranges::all_of(r.issues, is_twin_limit)) return false;
  }
  return true;
}

Result<bool> same_function_code(const AnalysisImage& a, const PdataFunction& fa, const AnalysisImage& b,
                                const PdataFunction& fb) {
  if (fa.end - fa.begin != fb.end - fb.begin) return false;
  KELBRIN_TRY(const std::optional<MaskedCode> x, masked_code(a, fa));
  if (!x) return false;
  KELBRIN_TRY(const std::optional<MaskedCode> y, masked_code(b, fb));
  return y && x->lengths == y->lengths && x->bytes == y->bytes;
}

Result<void> restore_proven_window(const AnalysisImage& source, const LocatorResolution& proven,
                                   const LocatorMethod& method, const AnalysisImage& target,
                                   LocatorResolution& resolution, LookalikeTables& tables, SearchBudget& budget) {
  if (!held_back_by_twin_search_limit(method, resolution)) return {};
  if (!proven.complete || std::ranges::any_of(proven.issues, is_twin_limit) ||
      proven.steps.size() != resolution.steps.size()) {
    return {};
  }
  for (std::size_t i = 0; i < resolution.steps.size(); ++i) {
    if (resolution.steps[i].issues.empty()) continue;
    KELBRIN_TRY(const bool same, same_match(source, proven.steps[i], target, resolution.steps[i]));
    if (!same) return {};
  }
  // Nothing else held any step back: each is complete without the issue.
  for (StepResult& r : resolution.steps) {
    r.issues.clear();
    r.complete = true;
  }
  // The look-alike judgement the resolver gives a complete answer.
  StepResult& last = resolution.steps.back();
  const IdentityBuilds builds{.source = &source, .source_table = &tables.of(source)};
  if (const Result<void> judged =
          check_answer_identity(target, method, resolution.steps, tables.of(target), budget, builds);
      !judged) {
    last.complete = false;
    last.issues.push_back(new_locator_issue(judged.error().code, last.id, judged.error().message, last.ranges));
  }
  resolution.issues = last.issues;
  resolution.complete = last.complete;
  if (resolution.complete) resolution.value = resolution.values.front();
  return {};
}

}  // namespace kelbrin::analysis
