// "analyze matches import", "analyze matches recover" and "analyze matches
// build": function matches of an outside diffing tool bound to two exact
// builds, a locator carried from the source build to the target build
// through them, and the builds' own whole-build matching written as such an
// artifact.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "analysis/locator/locator_resolution.h"
#include "analysis/locator/locator_resolver.h"
#include "analysis/locator/source_build_check.h"
#include "analysis/function_match/build_matching.h"
#include "analysis/function_match/matching_read.h"
#include "analysis/input_integrity.h"
#include "analysis/matches/function_matches.h"
#include "analysis/matches/matching_export.h"
#include "analysis/matches/match_import.h"
#include "analysis/matches/method_port.h"
#include "cli/commands/analyze.h"
#include "cli/commands/analyze_commands.h"
#include "cli/commands/analyze_inputs.h"
#include "json/reader.h"
#include "platform/heap.h"
#include "store/match_database.h"
#include "core/utf8_path.h"

namespace kelbrin::cli {
namespace {

using analysis::AnalysisImage;

// "0x" and the base in lower-case hexadecimal.
std::string image_base_text(std::uint64_t base) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(base));
  return text;
}

std::optional<std::string> match_artifact_path(const CommandInvocation& invocation) {
  if (auto file = option_value(invocation.options, "file")) return file;
  if (auto input = option_value(invocation.options, "input")) return input;
  if (!invocation.items.empty()) return invocation.items.front();
  return std::nullopt;
}

Result<analysis::MatchImport> import_request_from_config(std::string_view config) {
  KELBRIN_TRY(json::Value document, read_json_input(config));
  json::ReadResult<analysis::MatchImport> request =
      analysis::cli_match_import_from_value(std::move(document));
  if (!request) return fail(json::error_from_json(request.error()));
  return std::move(*request);
}

Result<analysis::MatchImport> import_request_from_options(analysis::InputFileSystem& files,
                                                          const CommandInvocation& invocation) {
  KELBRIN_TRY(AnalysisImage source, load_selected_analysis_input(files, invocation, "source"));
  KELBRIN_TRY(AnalysisImage target, load_selected_analysis_input(files, invocation, "target"));
  analysis::MatchImport request;
  KELBRIN_TRY(request.tool, required_option(invocation.options, "tool"));
  KELBRIN_TRY(request.tool_version, required_option(invocation.options, "tool-version"));
  request.source = source.identity;
  request.target = target.identity;
  if (!source.image_base) {
    return fail(error_code::image_base_missing,
                std::string(analyze_message::source_image_base_missing));
  }
  request.source_image_base = image_base_text(*source.image_base);
  if (!target.image_base) {
    return fail(error_code::image_base_missing,
                std::string(analyze_message::target_image_base_missing));
  }
  request.target_image_base = image_base_text(*target.image_base);
  request.source_module = source.module_identity;
  request.target_module = target.module_identity;
  KELBRIN_TRY(request.max_rows,
              option_unsigned(invocation.options, "max-results", analysis::max_match_rows));
  return request;
}

}  // namespace

namespace {

// What the export names of a build: its identities and image base.
AnalysisImage export_identity(const AnalysisImage& input) {
  AnalysisImage out;
  out.image_base = input.image_base;
  out.identity = input.identity;
  out.module_identity = input.module_identity;
  return out;
}

// One build read for matching, its input (and the file system holding its
// bytes) let go as its records are made (its code as it is decoded) and
// before they are compacted and the other build is
// read: the two files are never held at once, nor one beside the other's
// bytes.
Result<std::pair<AnalysisImage, analysis::MatchingBuild>> read_build_for_matching(
    const CommandInvocation& invocation, std::string_view side, std::string_view base_missing,
    analysis::SearchBudget& budget, const analysis::MatchingBuild* read_before = nullptr) {
  Result<std::pair<AnalysisImage, analysis::MatchingBuild>> read = [&]() -> decltype(read) {
    analysis::PlatformInputFiles files;
    // Of the sections besides the code, only what the matching reads is
    // kept (matching_read.h); a file whose tables point back to bytes
    // already passed is read again whole.
    analysis::MatchingRead passing;
    const analysis::ModuleRead passing_read{
        [&](std::span<const std::uint8_t> head) { return passing.held_ranges(head); },
        [&](std::span<const std::uint8_t> piece) { passing.piece(piece); },
        {[&](std::span<const std::uint8_t> head) { return passing.ahead_ranges(head); },
         [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) { passing.ahead(offset, bytes); }}};
    KELBRIN_TRY(AnalysisImage input, load_selected_analysis_input(files, invocation, side, analysis::PeFunctions::derive,
                                                                  analysis::PeBytes::whole, &passing_read));
    if (passing.complete()) {
      input.passed_bytes = passing.take();
    } else {
      input = AnalysisImage{};
      KELBRIN_TRY(input, load_selected_analysis_input(files, invocation, side));
    }
    if (!input.image_base) return fail(error_code::image_base_missing, std::string(base_missing));
    KELBRIN_TRY(analysis::MatchingBuild build, analysis::read_matching_build(input, budget, read_before));
    return std::pair{export_identity(input), std::move(build)};
  }();
  if (read) read->second.compact();
  return read;
}

}  // namespace

namespace {

// The builds' identities and their matching.
struct BuiltMatching {
  AnalysisImage source, target;
  analysis::BuildMatching matching;
};

Result<BuiltMatching> build_matching(const CommandInvocation& invocation) {
  // Each build's read, then its records, then the matching: none is held
  // beside what the one before it freed.
  platform::tune_heap_for_records();
  analysis::SearchBudget budget{.limit = analysis::max_match_work, .kind = &analysis::match_budget_kind};
  KELBRIN_TRY(auto source,
              read_build_for_matching(invocation, "", analyze_message::source_image_base_missing, budget));
  KELBRIN_TRY(auto target, read_build_for_matching(invocation, "target", analyze_message::target_image_base_missing,
                                                   budget, &source.second));
  KELBRIN_TRY(analysis::BuildMatching matching, analysis::match_read_builds(source.second, target.second, budget));
  // The records are let go before the export is made beside the matching.
  { [[maybe_unused]] const auto records = std::pair{std::move(source.second), std::move(target.second)}; }
  platform::release_free_heap();
  return BuiltMatching{std::move(source.first), std::move(target.first), std::move(matching)};
}

}  // namespace

Result<json::Value> run_matches_build_command(const CommandInvocation& invocation) {
  KELBRIN_TRY(const BuiltMatching built, build_matching(invocation));
  return analysis::matching_export(built.source, built.target, built.matching);
}

Result<RenderedResult> run_matches_build_rendered(const CommandInvocation& invocation) {
  KELBRIN_TRY(BuiltMatching built, build_matching(invocation));
  auto held = std::make_shared<const BuiltMatching>(std::move(built));
  return RenderedResult{[held](const json::TextForm& form, json::TextSink& sink) {
    return analysis::stream_matching_export(held->source, held->target, held->matching, form, sink);
  }};
}

Result<json::Value> run_matches_import_command(const CommandInvocation& invocation) {
  std::optional<std::string> artifact = match_artifact_path(invocation);
  if (!artifact) {
    return fail(error_code::match_input_required,
                std::string(analyze_message::match_artifact_required));
  }
  analysis::PlatformInputFiles files;
  analysis::MatchImport request;
  if (auto config = option_value(invocation.options, "config")) {
    KELBRIN_TRY(request, import_request_from_config(*config));
  } else {
    KELBRIN_TRY(request, import_request_from_options(files, invocation));
  }
  KELBRIN_TRY(
      analysis::FunctionMatches matches,
      analysis::import_function_matches(files, utf8_path(*artifact), request, store::open_match_database));
  return analysis::function_matches_to_value(matches);
}

Result<json::Value> run_matches_recover_command(const CommandInvocation& invocation) {
  analysis::PlatformInputFiles files;
  KELBRIN_TRY(AnalysisImage source, load_selected_analysis_input(files, invocation, "source"));
  KELBRIN_TRY(AnalysisImage target, load_selected_analysis_input(files, invocation, "target"));
  std::optional<std::string> path = option_value(invocation.options, "input");
  if (!path) path = option_value(invocation.options, "file");
  if (!path) {
    return fail(error_code::match_input_required,
                std::string(analyze_message::matches_document_required));
  }
  KELBRIN_TRY(json::Value document, read_json_input(*path));
  KELBRIN_TRY(analysis::FunctionMatches matches, analysis::load_function_matches(document));
  KELBRIN_TRY(analysis::LocatorMethod method, load_method_locator(invocation));
  analysis::LocatorResolver source_run(files, source);
  KELBRIN_TRY(analysis::LocatorResolution resolution,
              analysis::port_method_through_matches(source_run, target, matches, method));
  // An answer carried through an outside document is judged as any other
  // answer on another build: against the source build's function and the
  // builds' own matching.
  if (analysis::checkable_against_source(method, resolution)) {
    KELBRIN_CHECK(analysis::check_against_source_build(files, source, method, target, resolution));
  }
  return analysis::locator_resolution_to_value(resolution);
}

}  // namespace kelbrin::cli
