// "analyze anchor": an instruction anchor captured at one RVA, or a data
// anchor accepted only where its pattern occurs once, at that RVA.
#include <algorithm>

#include "analysis/locator/instruction_operands.h"
#include "analysis/locator/locator_method.h"
#include "analysis/locator/locator_resolution.h"
#include "analysis/locator/locator_resolver.h"
#include "analysis/locator/source_contract.h"
#include "cli/commands/analyze_commands.h"
#include "cli/commands/analyze_inputs.h"
#include "json/reader.h"
#include "json/record.h"

namespace kelbrin::cli {
namespace {

using analysis::AnalysisImage;

inline constexpr std::uint64_t default_anchor_instructions = 8;
/// The `--kind`/`--resolve` value that asks for a data anchor.
inline constexpr std::string_view data_mode = "data";

// ANCHOR_INVALID naming the kinds that exist.
Error unknown_anchor_kind(std::string_view mode) {
  std::string accepted(data_mode);
  json::Array kinds{json::Value(std::string(data_mode))};
  for (std::string_view operand : analysis::locator_steps::extraction_operands) {
    accepted += ", " + std::string(operand);
    kinds.push_back(json::Value(std::string(operand)));
  }
  return error_with_details(
      new_error(analysis::source_error::anchor_invalid,
                "unknown anchor kind " + std::string(mode) + "; accepted kinds: " + accepted),
      json::make_object({{"acceptedKinds", json::Value(std::move(kinds))}}));
}
/// Hits the data anchor's search step may record.
inline constexpr std::uint64_t data_anchor_max_hits = 100'000;

json::Value data_anchor_document(std::string_view id, std::string_view module_name,
                                 std::string_view pattern) {
  json::Object output;
  output.set("kind", "module_rva");
  output.set("width", 64);
  output.set("signed", false);
  output.set("dereference", false);
  json::Object domain;
  domain.set("kind", "readonly");
  json::Object match;
  match.set("kind", "bytes");
  match.set("id", "match");
  match.set("domain", std::move(domain));
  match.set("pattern", pattern);
  match.set("maxHits", data_anchor_max_hits);
  json::Object extract;
  extract.set("kind", "extract");
  extract.set("id", "output");
  extract.set("input", "match");
  extract.set("operand", "match");
  json::Object locator;
  locator.set("schema", "kelbrin.locator.v2");
  locator.set("id", id);
  locator.set("moduleName", module_name);
  locator.set("output", std::move(output));
  locator.set("steps", json::Array{json::Value(std::move(match)), json::Value(std::move(extract))});
  return json::Value(std::move(locator));
}

Result<json::Value> data_anchor(analysis::InputFileSystem& files, const AnalysisImage& input,
                                const CommandInvocation& invocation, const std::string& id,
                                std::uint32_t rva) {
  std::optional<std::string> pattern = option_value(invocation.options, "data-pattern");
  if (!pattern) pattern = option_value(invocation.options, "pattern");
  if (!pattern) {
    return fail(error_code::pattern_required, std::string(analyze_message::pattern_required));
  }
  json::ReadResult<analysis::LocatorMethod> read = analysis::locator_method_from_value(
      data_anchor_document(id, input.module_identity.name, *pattern));
  if (!read) return fail(json::error_from_json(read.error()));
  analysis::LocatorMethod method = std::move(*read);
  KELBRIN_TRY(analysis::LocatorResolution resolution,
              analysis::resolve_locator(files, input, method));
  if (!resolution.value) {
    KELBRIN_TRY(json::Value details, analysis::locator_resolution_to_value(resolution));
    return fail(error_with_details(new_error(analysis::source_error::anchor_unresolved,
                                             std::string(analyze_message::anchor_unresolved)),
                                   std::move(details)));
  }
  if (resolution.value->rva != rva) {
    return fail(error_code::anchor_source_mismatch,
                std::string(analyze_message::anchor_source_mismatch));
  }
  method.source =
      analysis::LocatorSource{input.identity, input.module_identity, rva, resolution.value->value};
  analysis::runtime_input_provenance(files, input, method);
  return analysis::locator_method_to_value(method);
}

}  // namespace

Result<json::Value> run_anchor_command(const CommandInvocation& invocation) {
  std::string mode = option_value(invocation.options, "resolve")
                         .or_else([&] { return option_value(invocation.options, "kind"); })
                         .value_or("rip");
  // Only a mode that names an operand to extract (or "data") makes a
  // locator; anything else is refused before the input is looked at.
  const auto& operands = analysis::locator_steps::extraction_operands;
  if (mode != data_mode && std::ranges::find(operands, mode) == operands.end()) {
    return fail(unknown_anchor_kind(mode));
  }
  analysis::PlatformInputFiles files;
  KELBRIN_TRY(AnalysisImage input, load_selected_analysis_input(files, invocation, ""));
  std::string id = option_value(invocation.options, "id").value_or("anchor");
  KELBRIN_TRY(std::uint32_t rva, option_rva(invocation, "rva", 0));
  if (mode == data_mode || option_value(invocation.options, "data-pattern")) {
    return data_anchor(files, input, invocation, id, rva);
  }
  analysis::AnchorRequest request;
  request.id = id;
  request.operand = mode;
  request.kind = mode == "immediate"      ? "integer"
                 : mode == "displacement" ? "field_displacement"
                                          : "module_rva";
  request.width = 64;
  request.is_signed = mode == "displacement";
  request.dereference = false;
  KELBRIN_TRY(request.instructions,
              option_unsigned(invocation.options, "instructions", default_anchor_instructions));
  KELBRIN_TRY(request.at, option_unsigned(invocation.options, "at", 0));
  request.rva = rva;
  analysis::LocatorResolver run(files, input);
  KELBRIN_TRY(analysis::LocatorMethod method,
              analysis::capture_instruction_anchor(run, files, request));
  return analysis::locator_method_to_value(method);
}

}  // namespace kelbrin::cli
