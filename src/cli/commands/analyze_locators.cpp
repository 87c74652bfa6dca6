// "analyze resolve", "analyze verify" and "analyze retarget": locator
// operations on one input. Where the input is another build than the one
// the method was captured on, the answer's function is measured against the
// source build's, as a migration measures it: the source build given to
// retarget, else the module the home retains for it.
#include <optional>
#include <vector>

#include "analysis/address_map.h"
#include "analysis/coverage.h"
#include "analysis/input_integrity.h"
#include "analysis/locator/source_build_check.h"
#include "analysis/locator/locator_resolution.h"
#include "analysis/locator/locator_resolver.h"
#include "analysis/locator/source_contract.h"
#include "cli/commands/analyze_commands.h"
#include "cli/commands/analyze_inputs.h"
#include "core/sha256.h"
#include "core/text.h"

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

// The source build the home retains for a method resolved on another
// build than its source, where the home keeps its module.
Result<std::optional<KeptModule>> retained_source(analysis::InputFileSystem& files, const CommandInvocation& invocation,
                                                  const analysis::LocatorMethod& method, const AnalysisImage& input) {
  if (!method.source || !method.source->rva || is_method_source(method, input)) return std::optional<KeptModule>();
  // A hand-written source may name no digest the store could keep.
  if (!is_sha256_hex(ascii_lower(method.source->module_identity.sha256))) return std::optional<KeptModule>();
  return kept_module_image(files, invocation, method.source->identity, method.source->module_identity);
}

// The method resolved on `input`; with the source build at hand, a window
// answer in a function with look-alikes is judged against it, and the
// answer is checked against the source's function (source_build_check.h:
// one in plainly another function or in a body a thin wrapper now passes
// on to is held back, one the source proved that only the twin search's
// bound held back stands); without it, an answer on another build is held
// back.
Result<analysis::LocatorResolution> resolve_against(analysis::InputFileSystem& files, const AnalysisImage& input,
                                                    const analysis::LocatorMethod& method,
                                                    const AnalysisImage* source) {
  analysis::LocatorResolver run(files, input, {.source = source});
  KELBRIN_TRY(analysis::LocatorResolution resolution, run.resolve(method));
  if (source != nullptr && analysis::checkable_against_source(method, resolution)) {
    KELBRIN_CHECK(analysis::check_against_source_build(files, *source, method, input, resolution));
  } else if (source == nullptr && !is_method_source(method, input)) {
    analysis::hold_back_without_source_build(method, resolution);
  }
  return resolution;
}

}  // namespace

Result<json::Value> run_resolve_command(const CommandInvocation& invocation) {
  analysis::PlatformInputFiles files;
  KELBRIN_TRY(AnalysisImage input, load_selected_analysis_input(files, invocation, ""));
  KELBRIN_TRY(analysis::LocatorMethod method, load_method_locator(invocation));
  KELBRIN_TRY(std::optional<KeptModule> source, retained_source(files, invocation, method, input));
  KELBRIN_TRY(analysis::LocatorResolution resolution,
              resolve_against(files, input, method, source ? &source->image : nullptr));
  return analysis::locator_resolution_to_value(resolution);
}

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
  // The answer is judged against the source build: the one given besides
  // the target, else the one the home retains.
  std::optional<AnalysisImage> given;
  std::optional<KeptModule> retained;
  if (!prefix.empty() && source_given(invocation)) {
    KELBRIN_TRY(given, load_selected_analysis_input(files, invocation, ""));
    if (!is_method_source(method, *given)) {
      return fail(analysis::source_error::identity_mismatch,
                  std::string(analysis::source_error::identity_mismatch_message));
    }
  } else {
    KELBRIN_TRY(retained, retained_source(files, invocation, method, input));
  }
  const AnalysisImage* source = given ? &*given : retained ? &retained->image : nullptr;
  KELBRIN_TRY(analysis::LocatorResolution resolution, resolve_against(files, input, method, source));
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
