#include "analysis/locator/step_context.h"

#include <algorithm>

#include "analysis/function_parts.h"
#include "analysis/locator/locator_loader.h"
#include "analysis/locator/proven_functions.h"

namespace kelbrin::analysis {

bool StepContext::is_last_step() const {
  return !method.steps.empty() && step_id(method.steps.back()) == result.id;
}

Result<void> StepContext::check_room() {
  const std::uint64_t held = result.values.size() + result.issues.size() + result.ranges.size();
  if (held <= room) return {};
  out_of_room = true;
  return std::unexpected(resolution_limit_error(id()));
}

std::uint64_t resolution_entries(const StepResult& result) {
  const CoverageReport& c = result.coverage;
  std::uint64_t n = result.values.size() + result.ranges.size() + c.requested_domain.size() +
                    c.examined.size() + c.gaps.size();
  for (const LocatorIssue& issue : result.issues) n += 1 + issue.ranges.size();
  return n;
}

Error resolution_limit_error(std::string_view step) {
  return error_with_details(
      new_error(step_error::analysis_limit, std::string(step_error::resolution_limit_message)),
      json::make_object({{"step", json::Value(step)},
                         {"maxEntries", json::Value(max_resolution_entries)},
                         {"nextAction", json::Value(step_error::resolution_limit_next_action)}}));
}

Result<const StepResult*> find_step_result(const std::vector<StepResult>& earlier,
                                           std::string_view id) {
  const auto it = std::ranges::find(earlier, id, &StepResult::id);
  if (it == earlier.end()) return fail(locator_error::dependency_missing, std::string(id));
  return &*it;
}

Result<std::uint32_t> module_rva_of_value(const LocatedValue& value) {
  const std::string kind = canonical_output_kind(value.kind);
  if (kind != output_kind_module_rva && kind != output_kind_pointer_slot) {
    return fail(step_error::input_type_mismatch, std::string(step_error::input_type_message));
  }
  return rva_from_text(value.value);
}

const PdataFunction* containing_function(const AnalysisImage& input, std::uint32_t rva) {
  // Functions are sorted by begin and do not overlap (every producer keeps
  // this), so the one that can hold rva is the last beginning at or before it.
  const auto after =
      std::ranges::upper_bound(input.pdata_functions, rva, {}, &PdataFunction::begin);
  if (after == input.pdata_functions.begin()) return nullptr;
  const PdataFunction& f = *std::prev(after);
  return rva < f.end ? &f : nullptr;
}

std::optional<PdataFunction> proven_function(StepContext& ctx, std::uint32_t rva) {
  if (ctx.functions != nullptr) return ctx.functions->holding(rva, ctx.decodes);
  if (const PdataFunction* f = containing_function(ctx.input, rva)) return *f;
  return std::nullopt;
}

std::optional<std::uint32_t> whole_function_start(const AnalysisImage& input, std::uint32_t rva) {
  const PdataFunction* f = containing_function(input, rva);
  if (f == nullptr) return std::nullopt;
  return input.pdata_functions[primary_entry(input, entry_index(input, *f))].begin;
}

const AnalysisSection* containing_section(const AnalysisImage& input, std::uint32_t rva) {
  const auto it = std::ranges::find_if(
      input.sections, [&](const AnalysisSection& s) { return s.rva <= rva && rva < s.end(); });
  return it == input.sections.end() ? nullptr : &*it;
}

namespace {

RvaRange extent_of(const AnalysisSection& s) {
  return {s.rva, static_cast<std::uint32_t>(std::min<std::uint64_t>(s.end(), 0xFFFFFFFFull))};
}

}  // namespace

Result<DomainScope> resolve_domain(const AnalysisImage& input, const LocatorDomain& domain,
                                   const std::vector<StepResult>& earlier) {
  DomainScope scope;
  scope.verified = input.section_table_complete;
  if (std::holds_alternative<ExecutableDomain>(domain)) {
    scope.range_source = std::string(range_source_executable);
    for (const AnalysisSection& s : input.sections) {
      if (s.executable) scope.ranges.push_back(extent_of(s));
    }
  } else if (std::holds_alternative<ReadonlyDomain>(domain)) {
    scope.range_source = std::string(range_source_readonly);
    for (const AnalysisSection& s : input.sections) {
      if (s.readonly && !s.executable) scope.ranges.push_back(extent_of(s));
    }
  } else if (const auto* section = std::get_if<SectionDomain>(&domain)) {
    const auto it = std::ranges::find(input.sections, section->name, &AnalysisSection::name);
    if (it == input.sections.end()) return fail(step_error::section_not_captured, section->name);
    scope.ranges.push_back(extent_of(*it));
    scope.range_source = "declared-section:" + section->name;
  } else {
    const auto& function = std::get<FunctionDomain>(domain);
    KELBRIN_TRY(const StepResult* named, find_step_result(earlier, function.step));
    if (!named->complete || named->values.size() != 1) {
      return fail(step_error::function_identity_unresolved,
                  std::string(step_error::function_identity_message));
    }
    KELBRIN_TRY(const std::uint32_t rva, module_rva_of_value(named->values.front()));
    const PdataFunction* f = containing_function(input, rva);
    if (f == nullptr) {
      return fail(step_error::function_boundary_missing,
                  std::string(step_error::function_boundary_message));
    }
    scope.ranges.push_back({f->begin, f->end});
    scope.range_source = "step:" + function.step + "/pdata:" + rva_text(f->begin);
    scope.verified = true;
  }
  return scope;
}

LocatorIssue new_locator_issue(std::string_view code, std::string_view step, std::string reason,
                               std::vector<RvaRange> ranges) {
  return LocatorIssue{std::string(code), std::string(step), std::move(reason), std::move(ranges),
                      std::string(locator_next_action)};
}

LocatedValue module_rva_value(std::uint32_t rva, std::optional<std::uint32_t> function_rva) {
  return LocatedValue{
      std::string(output_kind_module_rva), rva_text(rva), 32, false, rva, function_rva};
}

}  // namespace kelbrin::analysis
