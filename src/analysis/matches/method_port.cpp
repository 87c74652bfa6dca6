#include "analysis/matches/method_port.h"

#include <algorithm>
#include <optional>
#include <string>

#include "analysis/coverage.h"
#include "analysis/instruction_window.h"
#include "analysis/locator/instruction_operands.h"
#include "analysis/locator/locator_loader.h"
#include "analysis/locator/source_contract.h"

namespace kelbrin::analysis {

namespace {

namespace port = port_error;

// A module is its build's main executable when its hash is the build's EXE hash.
bool is_main_executable(const AnalysisImage& input) {
  return input.module_identity.sha256 == input.identity.executableSha256;
}

bool same_module(const ModuleIdentity& declared, const ModuleIdentity& input) {
  return declared.name == input.name && declared.sha256 == input.sha256;
}

Result<void> check_inputs(const AnalysisImage& source, const AnalysisImage& target,
                          const MatchImport& provenance) {
  if ((!provenance.source_module && !is_main_executable(source)) ||
      (!provenance.target_module && !is_main_executable(target))) {
    return fail(port::module_identity_missing, std::string(port::module_identity_message));
  }
  const bool same =
      provenance.source == source.identity && provenance.target == target.identity &&
      (!provenance.source_module ||
       same_module(*provenance.source_module, source.module_identity)) &&
      (!provenance.target_module || same_module(*provenance.target_module, target.module_identity));
  if (!same) return fail(port::identity_mismatch, std::string(port::identity_message));
  return {};
}

// The first .pdata function holding `rva`.
const PdataFunction* function_holding(const AnalysisImage& input, std::uint32_t rva) {
  auto found = std::ranges::find_if(
      input.pdata_functions, [&](const PdataFunction& f) { return f.begin <= rva && rva < f.end; });
  return found == input.pdata_functions.end() ? nullptr : &*found;
}

Result<InspectionResult> decode_port_function(const AnalysisImage& input, const PdataFunction& f) {
  return inspect_instructions(input, f.begin, f.end - f.begin, max_port_function_instructions);
}

const ExtractStep* last_extract_step(const LocatorMethod& method) {
  for (auto step = method.steps.rbegin(); step != method.steps.rend(); ++step) {
    if (const auto* extract = std::get_if<ExtractStep>(&*step)) return extract;
  }
  return nullptr;
}

LocatorIssue port_issue(std::string_view code, std::string reason, std::vector<RvaRange> ranges,
                        std::string_view next_action) {
  return LocatorIssue{std::string(code), std::string(port_step_id), std::move(reason),
                      std::move(ranges), std::string(next_action)};
}

// The operand as the port reads it: "match" is the instruction itself; a
// name the extract step does not know, or a missing operand, gives nothing.
std::optional<std::string> port_operand_text(const DecodedInstruction& d,
                                             std::string_view operand) {
  auto text = locator_steps::operand_text(d, operand == "match" ? "instruction" : operand);
  if (!text) return std::nullopt;
  return std::move(*text);
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

std::vector<const FunctionMatch*> function_matches_for_source(
    const std::vector<FunctionMatch>& matches, std::uint32_t function_rva) {
  std::vector<const FunctionMatch*> out;
  for (const FunctionMatch& match : matches) {
    if (match.source_rva == function_rva) out.push_back(&match);
  }
  return out;
}

std::vector<const InstructionMatch*> instruction_matches_for_source(
    const FunctionMatch& match, const DecodedInstruction& instruction) {
  std::vector<const InstructionMatch*> out;
  for (const InstructionMatch& pair : match.instructions) {
    if (pair.source_rva == instruction.rva) out.push_back(&pair);
  }
  return out;
}

Result<LocatorResolution> port_method_through_matches(LocatorResolver& source_run,
                                                      const AnalysisImage& target,
                                                      const FunctionMatches& matches,
                                                      const LocatorMethod& method) {
  if (matches.schema != function_matches_schema) {
    return fail(port::legacy_schema, std::string(port::legacy_message));
  }
  const AnalysisImage& source = source_run.input();
  KELBRIN_CHECK(check_inputs(source, target, matches.provenance));

  KELBRIN_TRY(LocatorResolution on_source, check_source_method(source_run, method));
  if (!on_source.value)
    return fail(port::source_unresolved, std::string(port::source_unresolved_message));
  const std::uint32_t source_rva = on_source.value->rva;
  const PdataFunction* source_function = function_holding(source, source_rva);
  if (source_function == nullptr)
    return fail(port::boundary_unknown, std::string(port::no_function_message));
  KELBRIN_TRY(InspectionResult source_code, decode_port_function(source, *source_function));
  if (source_code.truncated) {
    return fail(port::boundary_unknown, std::string(port::source_incomplete_message));
  }
  auto source_instruction = std::ranges::find_if(
      source_code.instructions, [&](const DecodedInstruction& d) { return d.rva == source_rva; });
  if (source_instruction == source_code.instructions.end()) {
    return fail(port::boundary_unknown, std::string(port::not_boundary_message));
  }
  const ExtractStep* extract = last_extract_step(method);
  if (extract == nullptr)
    return fail(port::operand_missing, std::string(port::operand_missing_message));

  const std::string kind = canonical_output_kind(method.output.kind);
  std::vector<RvaRange> ranges;
  std::vector<LocatedValue> values;
  std::vector<LocatorIssue> issues;
  const auto candidates = function_matches_for_source(matches.matches, source_function->begin);
  bool unique = matches.complete && candidates.size() == 1;

  for (const FunctionMatch* match : candidates) {
    const PdataFunction* function = function_holding(target, match->target_rva);
    if (function == nullptr || function->begin != match->target_rva) {
      issues.push_back(port_issue(port::boundary_unknown, std::string(port::target_start_message),
                                  {}, port_next_action::target_boundary));
      unique = false;
      continue;
    }
    ranges.push_back(RvaRange{function->begin, function->end});
    auto target_code = decode_port_function(target, *function);
    if (!target_code) {
      issues.push_back(port_issue(target_code.error().code, target_code.error().message, ranges,
                                  port_next_action::target_code));
      unique = false;
      continue;
    }
    if (target_code->truncated) unique = false;
    const auto pairs = instruction_matches_for_source(*match, *source_instruction);
    for (const DecodedInstruction& d : target_code->instructions) {
      if (d.code != source_instruction->code) continue;
      if (!pairs.empty() && std::ranges::none_of(pairs, [&](const InstructionMatch* p) {
            return p->target_rva == d.rva;
          })) {
        continue;
      }
      if (extract->width) {
        const std::uint64_t found = locator_steps::encoded_width(d, extract->operand);
        if (found != *extract->width) {
          issues.push_back(port_issue(port::width_mismatch,
                                      "target operand encodes " + std::to_string(found) +
                                          ", expected " + std::to_string(*extract->width),
                                      {RvaRange{d.rva, d.rva + d.length}},
                                      port_next_action::access_width));
          unique = false;
          continue;
        }
      }
      auto text = port_operand_text(d, extract->operand);
      if (!text) continue;
      KELBRIN_TRY(std::string fitted, fit_output_value(*text, extract->addend, method.output.width,
                                                       method.output.is_signed));
      values.push_back(LocatedValue{kind, std::move(fitted), method.output.width,
                                    method.output.is_signed, d.rva, function->begin});
    }
  }

  const bool complete = unique && values.size() == 1;
  if (!complete) {
    const bool missing_evidence = !issues.empty();
    issues.push_back(port_issue(port::output_unresolved,
                                std::to_string(values.size()) +
                                    " outputs; truncated=" + bool_text(matches.truncated) +
                                    ", missing evidence=" + bool_text(missing_evidence),
                                ranges, port_next_action::competitors));
  }

  StepResult step;
  step.id = std::string(port_step_id);
  step.ranges = ranges;
  step.range_source = "import:" + matches.file_sha256 + ";full-source-method;target-pdata";
  step.coverage = input_coverage(target, ranges);
  step.truncated = matches.truncated;
  step.complete = complete;
  step.issues = issues;

  LocatorResolution out;
  out.method_id = method.id;
  out.method_version = method.version;
  out.identity = target.identity;
  out.module_identity = target.module_identity;
  if (complete) out.value = values.front();
  out.values = std::move(values);
  out.steps.push_back(std::move(step));
  out.issues = std::move(issues);
  out.complete = complete;
  out.input_closure = target.input_closure;
  return out;
}

}  // namespace kelbrin::analysis
