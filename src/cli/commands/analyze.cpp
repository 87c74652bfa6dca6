#include "cli/commands/analyze.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "analysis/code_xref.h"
#include "analysis/content_search.h"
#include "analysis/input_integrity.h"
#include "analysis/instruction_index.h"
#include "analysis/instruction_window.h"
#include "analysis/pe_image.h"
#include "analysis/locator/locator_resolution.h"
#include "analysis/locator/locator_resolver.h"
#include "analysis/locator/source_contract.h"
#include "analysis/x86_decoder.h"
#include "cli/commands/analyze_commands.h"
#include "cli/commands/analyze_inputs.h"
#include "platform/processor_count.h"

namespace kelbrin::cli {
namespace {

using analysis::AnalysisImage;
using analysis::PlatformInputFiles;

// Defaults of the bounded operations; their ranges are checked by the
// analysis entry points themselves.
inline constexpr std::uint64_t default_index_instructions = 1'000'000;
inline constexpr std::uint64_t default_max_hits = 1000;
inline constexpr std::uint64_t default_inspect_bytes = 128;
inline constexpr std::uint64_t default_inspect_instructions = 32;

/// The issue of an index cut at its instruction budget.
inline constexpr std::string_view index_budget_reached = "INSTRUCTION_BUDGET_REACHED";

static_assert(analysis::max_content_hits == analysis::max_xref_hits,
              "search and xrefs share one --max-hits bound");

/// `--max-hits` of search and xrefs: its bound and default, for a refusal.
std::string max_hits_next_action(std::string_view also) {
  return std::string(also) + "--max-hits takes 1.." + std::to_string(analysis::max_content_hits) +
         " (default " + std::to_string(default_max_hits) + ")";
}

// A refusal of `--max-hits` (or of the search's other arguments) with the
// bound it broke.
Error with_max_hits_bound(Error error, std::string_view also) {
  json::Object details;
  details.set("option", "--max-hits");
  details.set("minimum", std::uint64_t{1});
  details.set("maximum", analysis::max_content_hits);
  details.set("default", default_max_hits);
  details.set("nextAction", max_hits_next_action(also));
  error.details = json::Value(std::move(details));
  return error;
}

// The issue of an index cut at its instruction budget: which budget stopped
// it and how far it may be raised.
analysis::AnalysisIssue budget_issue(std::uint64_t max) {
  return {std::string(index_budget_reached), std::string(analysis::index_issue_step),
          "indexing stopped at the instruction budget of " + std::to_string(max) +
              " (--max-instructions); the functions past it are gaps",
          {},
          "repeat with a larger --max-instructions, at most " +
              std::to_string(analysis::max_index_instructions)};
}

// The input and the plan of its index: the document is written from both.
struct PlannedIndex {
  AnalysisImage input;
  analysis::IndexPlan plan;
};

Result<PlannedIndex> plan_index(const CommandInvocation& invocation) {
  PlatformInputFiles files;
  // The index decodes code only: the file's other bytes are hashed, not held.
  KELBRIN_TRY(AnalysisImage input,
              load_selected_analysis_input(files, invocation, "", analysis::PeFunctions::derive,
                                           analysis::PeBytes::code));
  KELBRIN_TRY(std::uint64_t max,
              option_unsigned(invocation.options, "max-instructions", default_index_instructions));
  KELBRIN_TRY(analysis::IndexPlan plan, analysis::build_analysis_index_plan(files, input, max));
  if (plan.index.truncated) plan.index.issues.push_back(budget_issue(max));
  return PlannedIndex{std::move(input), std::move(plan)};
}

Result<json::Value> run_index(const CommandInvocation& invocation) {
  KELBRIN_TRY(PlannedIndex planned, plan_index(invocation));
  KELBRIN_TRY(analysis::AnalysisIndex index,
              analysis::index_of_plan(planned.input, std::move(planned.plan),
                                      platform::usable_processor_count()));
  return analysis::analysis_index_to_value(index);
}

Result<json::Value> run_xrefs(const CommandInvocation& invocation) {
  PlatformInputFiles files;
  KELBRIN_TRY(AnalysisImage input, load_selected_analysis_input(files, invocation, ""));
  KELBRIN_TRY(std::uint64_t to, option_unsigned(invocation.options, "to", 0));
  KELBRIN_TRY(std::uint32_t rva, option_rva(invocation, "rva", to));
  KELBRIN_TRY(std::uint64_t max_hits,
              option_unsigned(invocation.options, "max-hits", default_max_hits));
  auto result = analysis::search_xrefs(input, rva, max_hits);
  if (!result) {
    if (result.error().message == analysis::xref_error::hits_message) {
      return fail(with_max_hits_bound(std::move(result.error()), ""));
    }
    return fail(std::move(result.error()));
  }
  return analysis::xref_search_result_to_value(*result);
}

// A search's result and the members the command adds to it.
struct SearchAnswer {
  analysis::ContentSearchResult result;
  json::Object more;  // moduleRetention, where the home did not keep the file
};

Result<SearchAnswer> search_answer(const CommandInvocation& invocation) {
  PlatformInputFiles files;
  analysis::ContentSearchRequest request;
  request.patterns = option_values(invocation.options, "pattern");
  request.text = option_value(invocation.options, "text");
  if (option_values(invocation.options, "text").size() > 1) {
    // One text a search: a later --text must not silently replace another.
    return fail(with_max_hits_bound(new_error(analysis::content_error::argument_invalid,
                                              std::string(analysis::content_error::argument_message)),
                                    "give --text once, one search per text; "));
  }
  request.encoding = option_value(invocation.options, "encoding");
  request.section = option_value(invocation.options, "section");
  KELBRIN_TRY(request.max_hits, option_unsigned(invocation.options, "max-hits", default_max_hits));
  // A search reads section bytes only, so functions are not derived; the
  // scan runs over the bytes hashed. It needs no kept copy: a home it cannot
  // write does not stop it.
  Result<analysis::ContentSearchResult> result = fail(new_error(::kelbrin::error_code::io_error, "no search ran"));
  std::optional<Error> not_kept;
  // A module PE is searched as its read passes each piece, hashed on
  // another thread meanwhile, and only what the parse reads is held.
  analysis::PassingContentSearch passing(request);
  const analysis::ModuleRead passing_read{
      [&](std::span<const std::uint8_t> head) { return passing.held_ranges(head); },
      [&](std::span<const std::uint8_t> piece) { passing.piece(piece); }, {}};
  // Where it needs the bytes held, they are scanned while their hash is
  // finished on another thread; the answer takes those matches when the
  // image loaded is the one they were found in (same sections over the
  // same bytes).
  analysis::ContentMatches early;
  files.work_while_hashing([&](std::span<const std::uint8_t> bytes) {
    const std::shared_ptr<const void> unowned(bytes.data(), [](const void*) {});
    Result<AnalysisImage> image =
        analysis::parse_pe64(bytes, {}, {}, std::string(), unowned, analysis::PeFunctions::skip);
    if (!image) return;
    if (Result<analysis::ContentMatches> found = analysis::find_content(*image, request)) early = std::move(*found);
  });
  Result<AnalysisImage> input = load_analysis_input_for_work(
      files, invocation, analysis::PeFunctions::skip,
      [&](const AnalysisImage& image) -> Result<void> {
        // Its refusals do not depend on the digest: they are answered below.
        Result<std::optional<analysis::ContentMatches>> passed = passing.matches();
        if (!passed) {
          result = fail(std::move(passed).error());
        } else {
          result = analysis::search_content(image, request, *passed ? std::move(**passed) : std::move(early));
        }
        return {};
      },
      &not_kept, &passing_read);
  if (!input) return fail(std::move(input).error());
  if (result) analysis::copy_input_provenance(*input, *result);
  if (!result) {
    if (result.error().code == analysis::content_error::argument_invalid) {
      return fail(with_max_hits_bound(std::move(result.error()),
                                      "give exactly one of --pattern and --text; "));
    }
    return fail(std::move(result.error()));
  }
  SearchAnswer answer{std::move(*result), {}};
  if (not_kept) {
    json::Object retention;
    retention.set("kept", false);
    retention.set("error", error_to_json(*not_kept));
    answer.more.set("moduleRetention", json::Value(std::move(retention)));
  }
  return answer;
}

Result<json::Value> run_search(const CommandInvocation& invocation) {
  KELBRIN_TRY(SearchAnswer answer, search_answer(invocation));
  KELBRIN_TRY(json::Value value, analysis::content_search_result_to_value(answer.result));
  for (json::Member& m : answer.more.mutable_members()) value.as_object().set(m.key, std::move(m.value));
  return value;
}

// The window an inspection asks for, over its input.
struct InspectRequest {
  AnalysisImage input;
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
  std::uint64_t max = 0;
};

Result<InspectRequest> inspect_request(const CommandInvocation& invocation) {
  PlatformInputFiles files;
  InspectRequest request;
  KELBRIN_TRY(request.input, load_selected_analysis_input(files, invocation, ""));
  KELBRIN_TRY(request.rva, option_rva(invocation, "rva", 0));
  KELBRIN_TRY(request.size, option_rva(invocation, "size", default_inspect_bytes));
  KELBRIN_TRY(request.max, option_unsigned(invocation.options, "max-instructions",
                                           default_inspect_instructions));
  return request;
}

Result<json::Value> run_inspect(const CommandInvocation& invocation) {
  KELBRIN_TRY(InspectRequest r, inspect_request(invocation));
  KELBRIN_TRY(analysis::InspectionResult result,
              analysis::inspect_instructions(r.input, r.rva, r.size, r.max));
  return analysis::inspection_result_to_value(result);
}

Result<json::Value> run_replay(const CommandInvocation& invocation) {
  PlatformInputFiles files;
  KELBRIN_TRY(AnalysisImage input, load_selected_analysis_input(files, invocation, ""));
  KELBRIN_TRY(analysis::LocatorMethod method, load_method_locator(invocation));
  analysis::LocatorResolver run(files, input);
  KELBRIN_TRY(analysis::LocatorResolution resolution, analysis::check_source_method(run, method));
  return analysis::locator_resolution_to_value(resolution);
}

Result<json::Value> run_selftest(const CommandInvocation&) { return run_analyze_selftest(); }

using AnalyzeHandler = Result<json::Value> (*)(const CommandInvocation&);

const std::map<std::string_view, AnalyzeHandler>& analyze_handlers() {
  static const std::map<std::string_view, AnalyzeHandler> handlers = {
      {"analyze map", run_address_map_command},
      {"analyze index", run_index},
      {"analyze xrefs", run_xrefs},
      {"analyze search", run_search},
      {"analyze inspect", run_inspect},
      {"analyze disassemble", run_inspect},
      {"analyze anchor", run_anchor_command},
      {"analyze resolve", run_resolve_command},
      {"analyze relocate", run_resolve_command},
      {"analyze replay", run_replay},
      {"analyze verify", run_verify_command},
      {"analyze retarget", run_retarget_command},
      {"analyze selftest", run_selftest},
      {"analyze corroborate", run_corroborate_command},
      {"analyze matches import", run_matches_import_command},
      {"analyze matches recover", run_matches_recover_command},
      {"analyze matches build", run_matches_build_command},
  };
  return handlers;
}

}  // namespace

Result<RenderedResult> run_analyze_index_rendered(const CommandInvocation& invocation) {
  KELBRIN_TRY(PlannedIndex planned, plan_index(invocation));
  auto held = std::make_shared<const PlannedIndex>(std::move(planned));
  return RenderedResult{[held](const json::TextForm& form, json::TextSink& sink) {
    return analysis::stream_analysis_index(held->input, held->plan, form, sink,
                                           platform::usable_processor_count());
  }};
}

Result<RenderedResult> run_analyze_search_rendered(const CommandInvocation& invocation) {
  KELBRIN_TRY(SearchAnswer answer, search_answer(invocation));
  auto held = std::make_shared<const SearchAnswer>(std::move(answer));
  return RenderedResult{[held](const json::TextForm& form, json::TextSink& sink) {
    return analysis::stream_content_search_result(held->result, held->more, form, sink);
  }};
}

Result<RenderedResult> run_analyze_inspect_rendered(const CommandInvocation& invocation) {
  KELBRIN_TRY(InspectRequest r, inspect_request(invocation));
  KELBRIN_TRY(analysis::InspectionPlan plan,
              analysis::plan_inspection(r.input, r.rva, r.size, r.max));
  auto held = std::make_shared<const analysis::InspectionPlan>(std::move(plan));
  return RenderedResult{[held](const json::TextForm& form, json::TextSink& sink) {
    return analysis::stream_inspection(*held, form, sink);
  }};
}

Result<json::Value> run_analyze_selftest() {
  // mov rax, [rcx + 0x80]; ret
  static constexpr std::array<std::uint8_t, 8> code = {0x48, 0x8B, 0x81, 0x80,
                                                       0x00, 0x00, 0x00, 0xC3};
  KELBRIN_TRY(std::vector<analysis::DecodedInstruction> decoded,
              analysis::decode_instructions(code, 0x1000, 2));
  if (decoded.size() != 2 || decoded.front().field_displacement != "0x80") {
    return fail(error_code::analysis_selftest_failed,
                std::string(analyze_message::selftest_failed));
  }
  json::Array instructions;
  for (const analysis::DecodedInstruction& instruction : decoded) {
    instructions.push_back(analysis::decoded_instruction_to_value(instruction));
  }
  json::Object record;
  record.set("ok", true);
  record.set("engine", analysis::decoder_engine_label());
  record.set("checks", json::Array{json::Value("x64 displacement and return decoding")});
  record.set("instructions", std::move(instructions));
  return json::Value(std::move(record));
}

Result<json::Value> dispatch_analyze_command(const CommandInvocation& invocation) {
  const auto& handlers = analyze_handlers();
  auto found = handlers.find(invocation.path);
  if (found == handlers.end()) {
    return fail(error_code::analysis_operation_unsupported,
                invocation.path + std::string(analyze_message::unsupported_suffix));
  }
  return found->second(invocation);
}

}  // namespace kelbrin::cli
