// "analyze anchor": an instruction anchor captured at one RVA, or a data
// anchor accepted only where its pattern occurs once, at that RVA.
#include <algorithm>

#include "analysis/coverage.h"
#include "analysis/locator/instruction_operands.h"
#include "analysis/locator/locator_loader.h"
#include "analysis/locator/locator_method.h"
#include "analysis/locator/locator_resolution.h"
#include "analysis/locator/locator_resolver.h"
#include "analysis/locator/answer_identity.h"
#include "analysis/locator/source_contract.h"
#include "analysis/locator/step_context.h"
#include "analysis/x86_decoder.h"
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
// Why a capture was refused and what the user can do instead, added to
// the refusal's details as `reason` and `nextAction`.
struct Refusal {
  std::string reason;
  std::string next_action;
};

/// The way around any anchor this input cannot prove: a tool that can.
constexpr std::string_view external_route =
    "ask an external analysis tool: write an external analysis request (kelbrin templates show "
    "external-request), retain it with kelbrin investigations request --input FILE, and import "
    "its result";

Error with_refusal(Error error, const Refusal& refusal) {
  if (!error.details.is_object()) error.details = json::Value::object();
  error.details.as_object().set("reason", refusal.reason);
  error.details.as_object().set("nextAction", refusal.next_action);
  return error;
}

// A refusal no case below explains still says what stopped the capture
// and where to look.
Error with_fallback_refusal(Error error, std::uint32_t rva) {
  const bool explained = error.details.is_object() && error.details.find("reason") != nullptr &&
                         error.details.find("nextAction") != nullptr;
  if (explained) return error;
  const std::string at = analysis::rva_text(rva);
  const json::Value* given = error.details.is_object() ? error.details.find("nextAction") : nullptr;
  Refusal refusal{"the capture at " + at + " stopped: " + error.message,
                  given != nullptr && given->is_string()
                      ? given->as_string()
                      : "look at the code there (kelbrin analyze disassemble --rva " + at +
                            ") and anchor another instruction nearby, or " +
                            std::string(external_route)};
  return with_refusal(std::move(error), refusal);
}

bool has_issue(const Error& error, std::string_view code) {
  const json::Value* issues = error.details.find("issues");
  if (issues == nullptr || !issues->is_array()) return false;
  return std::ranges::any_of(issues->as_array(), [&](const json::Value& issue) {
    const json::Value* c = issue.find("code");
    return c != nullptr && c->is_string() && c->as_string() == code;
  });
}

// The instruction starts of `f` decoded from its beginning, or none when
// its bytes cannot be read or decoded whole.
std::optional<std::vector<std::uint32_t>> instruction_starts(const AnalysisImage& input,
                                                             const analysis::PdataFunction& f) {
  if (f.end <= f.begin) return std::nullopt;
  auto bytes = analysis::read_rva_range(input, f.begin, f.end - f.begin);
  if (!bytes) return std::nullopt;
  auto decoded = analysis::decode_instruction_facts(*bytes, f.begin, f.end - f.begin);
  if (!decoded) return std::nullopt;
  std::vector<std::uint32_t> starts;
  for (const analysis::InstructionFacts& i : *decoded) starts.push_back(i.rva);
  return starts;
}

// True when the anchored instruction of the window at `request.rva` has
// the requested operand (or cannot be decoded, which other checks name).
bool anchored_operand(const AnalysisImage& input, const analysis::AnchorRequest& request) {
  const std::uint64_t length = analysis::max_instruction_length * (request.at + 1);
  const analysis::AnalysisSection* section = analysis::containing_section(input, request.rva);
  if (section == nullptr) return true;
  const std::uint64_t end = std::min<std::uint64_t>(request.rva + length, section->end());
  auto bytes = analysis::read_rva_range(input, request.rva,
                                        static_cast<std::uint32_t>(end - request.rva));
  if (!bytes) return true;
  auto decoded = analysis::decode_instructions(*bytes, request.rva, request.at + 1);
  if (!decoded || decoded->size() <= request.at) return true;
  return analysis::locator_steps::operand_text((*decoded)[request.at], request.operand).has_value();
}

// Why no decode proves an instruction boundary at a place.
constexpr std::string_view unproven_function =
    " lies in no function of the exception table (.pdata) nor in a leaf whose start an exported "
    "name, a relocated pointer in data, or a call, jump or RIP-relative lea of decoded code, proves";

// What stands between an instruction anchor at `request.rva` and its
// capture, when the input shows it (`f`: the function holding it whose
// start is proven).
std::optional<Refusal> instruction_refusal(const AnalysisImage& input,
                                           const analysis::AnchorRequest& request,
                                           const Error& error,
                                           const std::optional<analysis::PdataFunction>& f) {
  using analysis::rva_text;
  const std::string at = rva_text(request.rva);
  if (has_issue(error, "OPERAND_MISSING") && !anchored_operand(input, request)) {
    const std::string which = "instruction " + std::to_string(request.at) + " of the window at " + at;
    if (request.operand == "displacement") {
      return Refusal{which + " has no displacement; a field at offset 0 (mov eax,[rax]) is "
                             "addressed with no displacement byte, so it has no displacement "
                             "anchor",
                     "anchor an instruction of the window that carries the displacement (--at), "
                     "or " + std::string(external_route)};
    }
    return Refusal{which + " has no " + request.operand + " operand",
                   "choose the instruction that has it with --at, or another --rva"};
  }
  // The window's function is not its own (a look-alike, a run, a neighbour):
  // no window there will do, whatever its length.
  if (const json::Value* issues = error.details.find("issues"); issues != nullptr && issues->is_array()) {
    for (const json::Value& issue : issues->as_array()) {
      const json::Value* code = issue.find("code");
      const json::Value* why = issue.find("reason");
      if (code == nullptr || !code->is_string() || code->as_string() != analysis::function_lookalike ||
          why == nullptr || !why->is_string()) {
        continue;
      }
      return Refusal{why->as_string(), std::string(analysis::lookalike_next_action)};
    }
  }
  // Many windows match: whatever their other instructions lack, that is the cause.
  const json::Value* competing = error.details.find("competingWindows");
  if (competing != nullptr && competing->is_u64() && competing->as_u64() > 1) {
    const json::Value* cut = error.details.find("competingWindowsTruncated");
    const bool truncated = cut != nullptr && cut->is_bool() && cut->as_bool();
    return Refusal{"the window of " + std::to_string(request.instructions) + " instruction" +
                       (request.instructions == 1 ? "" : "s") + " at " + at + " matches " +
                       (truncated ? "at least " : "") + std::to_string(competing->as_u64()) +
                       " windows of this build, so it names no one place",
                   "lengthen the window with --instructions (kelbrin analyze disassemble --rva " +
                       at + " shows what follows), or anchor a rarer instruction nearby"};
  }
  // Every window the function allows has a twin: only code outside it
  // (a caller) or a tool that sees more tells them apart.
  if (error.code == analysis::source_error::anchor_margin) {
    return Refusal{error.message,
                   "anchor through a caller: kelbrin analyze xrefs --rva " +
                       (f ? rva_text(f->begin) : at) +
                       " lists the calls to it and kelbrin analyze disassemble --rva SITE shows "
                       "the code around one; anchor that call with --kind branch (or a text the "
                       "function references), or " + std::string(external_route)};
  }
  const std::string caller_route =
      "anchor a call or RIP-relative reference to it from a function that has a .pdata entry "
      "(kelbrin analyze xrefs --rva " + at +
      " lists them; then kelbrin analyze anchor --rva SITE --kind branch or --kind rip), or " +
      std::string(external_route);
  const std::string window = "the window of " + std::to_string(request.instructions) +
                             " instruction" + (request.instructions == 1 ? "" : "s") + " at " + at;
  const json::Value* retained = error.details.find("retained");
  const json::Value* invalid_at = error.details.find("invalidAt");
  if (error.code == analysis::x86_error::decode_invalid && retained != nullptr &&
      retained->is_u64() && invalid_at != nullptr && invalid_at->is_u64()) {
    const std::uint64_t n = retained->as_u64();
    const std::string bad = rva_text(static_cast<std::uint32_t>(invalid_at->as_u64()));
    std::string reason = window + " runs into bytes at " + bad + " that decode as no instruction" +
                         (n == 0 ? std::string()
                                 : " after " + std::to_string(n) + " instruction" +
                                       (n == 1 ? "" : "s")) +
                         ": the code ends there, or data (such as a switch's jump table) lies in "
                         "it";
    if (!f) reason += "; " + at + std::string(unproven_function);
    std::string next = n == 0 ? "anchor at an instruction (kelbrin analyze disassemble --rva " +
                                    at + " shows what is there)"
                              : "lower --instructions to " + std::to_string(n) +
                                    " or fewer (kelbrin analyze disassemble --rva " + at +
                                    " shows them)";
    next += !f ? ", or " + caller_route : std::string();
    return Refusal{std::move(reason), std::move(next)};
  }
  if (error.code == analysis::step_error::analysis_limit) {
    return Refusal{window + " matches more places of this build than one resolution may hold (" +
                       std::to_string(analysis::max_resolution_entries) +
                       " values, issues and ranges), so it names no one place",
                   "lengthen the window with --instructions (kelbrin analyze disassemble --rva " +
                       at + " shows what follows), or anchor a rarer instruction nearby"};
  }
  if (error.code != analysis::source_error::anchor_unresolved) return std::nullopt;
  if (!f) {
    return Refusal{at + std::string(unproven_function) + ", so no instruction boundary can be proved there",
                   caller_route};
  }
  const auto starts = instruction_starts(input, *f);
  if (starts && !std::ranges::binary_search(*starts, request.rva)) {
    const auto after = std::ranges::upper_bound(*starts, request.rva);
    std::string reason = at + " is not an instruction boundary: the function at " +
                         rva_text(f->begin) + ", decoded from its start, has instructions at ";
    reason += after == starts->begin() ? std::string("none before it") : rva_text(*(after - 1));
    reason += after == starts->end() ? std::string(" and none after it") : " and " + rva_text(*after);
    return Refusal{std::move(reason),
                   "anchor at an instruction boundary (kelbrin analyze disassemble --rva " +
                       rva_text(f->begin) + " lists them)"};
  }
  return std::nullopt;
}

// What stands between a data anchor at `rva` and its capture: data
// anchors search the read-only, non-executable sections only.
std::optional<Refusal> data_refusal(const AnalysisImage& input, std::uint32_t rva) {
  const analysis::AnalysisSection* section = analysis::containing_section(input, rva);
  if (section == nullptr || (section->readonly && !section->executable)) return std::nullopt;
  const std::string at = analysis::rva_text(rva);
  return Refusal{at + " lies in section " + section->name + ", which is " +
                     (section->executable ? "executable" : "writable") +
                     "; data anchors search read-only data sections only",
                 "anchor the instruction that refers to it instead (kelbrin analyze xrefs --rva " +
                     at + " lists them; then kelbrin analyze anchor --rva SITE --kind rip)"};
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
    Error error = error_with_details(new_error(analysis::source_error::anchor_unresolved,
                                               analysis::unresolved_message(analyze_message::anchor_unresolved,
                                                                            resolution)),
                                     analysis::bounded_resolution_details(resolution));
    if (const auto refusal = data_refusal(input, rva)) error = with_refusal(std::move(error), *refusal);
    return fail(std::move(error));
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

// A window grown past what --instructions asked says so in the method's
// metadata, which the saved pattern keeps: the instructions asked, kept,
// and why.
void note_grown_window(analysis::LocatorMethod& method, const analysis::AnchorWindow& window) {
  if (window.kept <= window.requested) return;
  if (!method.metadata.is_object()) method.metadata = json::Value(json::Object{});
  method.metadata.as_object().set(
      "anchorWindow", json::make_object({{"requested", json::Value(window.requested)},
                                         {"kept", json::Value(window.kept)},
                                         {"grownBy", json::Value(window.grown_by)},
                                         {"reason", json::Value(window.reason)},
                                         {"option", json::Value("--instructions")}}));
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
  analysis::AnchorWindow window;
  auto method = analysis::capture_instruction_anchor(run, files, request, &window);
  if (!method) {
    const auto refusal = instruction_refusal(input, request, method.error(), run.proven_function(request.rva));
    if (refusal) return fail(with_refusal(std::move(method.error()), *refusal));
    return fail(with_fallback_refusal(std::move(method.error()), request.rva));
  }
  note_grown_window(*method, window);
  return analysis::locator_method_to_value(*method);
}

}  // namespace kelbrin::cli
