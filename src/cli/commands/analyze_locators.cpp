// "analyze verify" and "analyze retarget": locator operations that add to
// what the resolver returns. Retarget given the source build besides the
// target measures the answer's function on both, as a migration does.
#include <vector>

#include "analysis/address_map.h"
#include "analysis/coverage.h"
#include "analysis/input_integrity.h"
#include "analysis/locator/function_extent.h"
#include "analysis/locator/locator_resolution.h"
#include "analysis/locator/locator_resolver.h"
#include "analysis/locator/source_contract.h"
#include "cli/commands/analyze_commands.h"
#include "cli/commands/analyze_inputs.h"

namespace kelbrin::cli {
namespace {

using analysis::AnalysisImage;

json::Value input_summary(const AnalysisImage& input) {
  std::vector<RvaRange> requested;
  for (const analysis::AnalysisSection& section : input.sections) {
    requested.push_back(RvaRange{section.rva, static_cast<std::uint32_t>(section.end())});
  }
  json::Object summary;
  summary.set("ok", true);
  summary.set("identity", analysis::build_identity_to_value(input.identity));
  summary.set("moduleIdentity", analysis::module_identity_to_value(input.module_identity));
  summary.set("inputClosure", analysis::input_closure_to_value(input.input_closure));
  summary.set("coverage",
              analysis::coverage_report_to_value(analysis::input_coverage(input, requested)));
  summary.set("domainVerified", input.section_table_complete);
  return json::Value(std::move(summary));
}

bool target_given(const CommandInvocation& invocation) {
  return !option_values(invocation.options, "target-manifest").empty() ||
         option_value(invocation.options, "target-exe") ||
         option_value(invocation.options, "target");
}

bool source_given(const CommandInvocation& invocation) {
  return !option_values(invocation.options, "manifest").empty() ||
         option_value(invocation.options, "exe") || option_value(invocation.options, "input");
}

// The input is the build the method was captured on.
bool is_method_source(const analysis::LocatorMethod& method, const AnalysisImage& input) {
  if (!method.source) return false;
  const analysis::LocatorSource& source = *method.source;
  return source.identity.product == input.identity.product &&
         source.identity.buildKey == input.identity.buildKey &&
         source.identity.executableSha256 == input.identity.executableSha256 &&
         source.module_identity.sha256 == input.module_identity.sha256;
}

}  // namespace

Result<json::Value> run_verify_command(const CommandInvocation& invocation) {
  analysis::PlatformInputFiles files;
  KELBRIN_TRY(AnalysisImage input, load_selected_analysis_input(files, invocation, ""));
  KELBRIN_CHECK(analysis::recheck_input_hashes(files, input));
  if (option_value(invocation.options, "recipe") || option_value(invocation.options, "method")) {
    KELBRIN_TRY(analysis::LocatorMethod method, load_method_locator(invocation));
    analysis::LocatorResolver run(files, input);
    KELBRIN_TRY(analysis::LocatorResolution resolution, analysis::check_source_method(run, method));
    return analysis::locator_resolution_to_value(resolution);
  }
  return input_summary(input);
}

Result<json::Value> run_retarget_command(const CommandInvocation& invocation) {
  analysis::PlatformInputFiles files;
  std::string_view prefix = target_given(invocation) ? "target" : "";
  KELBRIN_TRY(AnalysisImage input, load_selected_analysis_input(files, invocation, prefix));
  KELBRIN_TRY(analysis::LocatorMethod method, load_method_locator(invocation));
  KELBRIN_TRY(analysis::LocatorResolution resolution,
              analysis::resolve_locator(files, input, method));
  // Given the source build as well, the answered function (or the one a
  // branch answer reaches) is measured against the source build's.
  if (!prefix.empty() && source_given(invocation)) {
    KELBRIN_TRY(AnalysisImage source, load_selected_analysis_input(files, invocation, ""));
    if (!is_method_source(method, source)) {
      return fail(analysis::source_error::identity_mismatch,
                  std::string(analysis::source_error::identity_mismatch_message));
    }
    KELBRIN_CHECK(analysis::check_function_extent(source, method, input, resolution));
  }
  KELBRIN_TRY(json::Value resolution_value, analysis::locator_resolution_to_value(resolution));
  if (!resolution.value) return resolution_value;
  method.source = analysis::LocatorSource{input.identity, input.module_identity,
                                          resolution.value->rva, resolution.value->value};
  json::Object result;
  result.set("method", analysis::locator_method_to_value(method));
  result.set("resolution", std::move(resolution_value));
  return json::Value(std::move(result));
}

}  // namespace kelbrin::cli
