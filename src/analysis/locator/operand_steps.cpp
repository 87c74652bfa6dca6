// The `function` and `extract` steps: the start of the function holding
// each earlier value, and one operand of the instruction at (or a fixed
// number of instructions after) each earlier value.
#include <algorithm>

#include "analysis/coverage.h"
#include "analysis/locator/locator_loader.h"
#include "analysis/locator/instruction_operands.h"
#include "analysis/locator/locator_steps_internal.h"
#include "analysis/x86_decoder.h"

namespace kelbrin::analysis::locator_steps {
namespace {

constexpr std::string_view function_boundary_missing = "FUNCTION_BOUNDARY_MISSING";
constexpr std::string_view no_function_message = "no pdata function";
constexpr std::string_view rva_not_captured = "RVA_NOT_CAPTURED";
constexpr std::string_view operand_source_message = "operand source absent";
constexpr std::string_view operand_invalid = "OPERAND_INVALID";
constexpr std::string_view executable_message = "instruction extraction requires executable bytes";
constexpr std::string_view operand_name_message =
    "operand must be match/instruction/rip/branch/displacement/immediate";
constexpr std::string_view boundary_message =
    "operand bytes are decoded from an unverified instruction boundary; retain function/prefix "
    "evidence or obtain an external analysis result";
constexpr std::string_view decode_limit = "DECODE_LIMIT";
constexpr std::string_view index_limit_message =
    "instruction index exceeds bounded extraction budget";
constexpr std::string_view operand_missing = "OPERAND_MISSING";
constexpr std::string_view index_unavailable_message = "instruction index unavailable";
constexpr std::string_view no_operand_message = "instruction has no requested operand";
constexpr std::string_view width_mismatch = "OPERAND_WIDTH_MISMATCH";

/// Largest instruction index an extract step may name.
constexpr std::uint64_t max_extract_instruction = 65'535;

struct ValueType {
  std::string kind;
  std::uint16_t width = 64;
  bool is_signed = false;
};

ValueType extract_type(const StepContext& ctx, std::string_view operand) {
  if (ctx.is_last_step()) {
    const OutputContract& o = ctx.method.output;
    return {canonical_output_kind(o.kind), o.width, o.is_signed};
  }
  if (operand == "immediate") return {std::string(output_kind_integer), 64, false};
  if (operand == "displacement") return {std::string(output_kind_field_displacement), 64, true};
  return {std::string(output_kind_module_rva), 64, false};
}

// The input value lies on an instruction boundary its function's decode
// (function_code.h) proves.
bool boundary_proven(StepContext& ctx, const std::optional<PdataFunction>& f, std::uint32_t rva) {
  if (!f) return false;
  if (rva == f->begin) return true;
  const auto decoded = ctx.decodes.function(ctx.input, *f);
  if (!*decoded) return false;
  return instruction_at(**decoded, rva) != nullptr;
}

// One past the last byte an extraction may read from `rva`.
std::uint32_t read_bound(const AnalysisSection& section, const std::optional<PdataFunction>& f, std::uint32_t rva,
                         std::uint64_t instruction) {
  std::uint64_t bound = f ? f->end : section.end();
  const RvaRange* known = section.known_range_at(rva);
  bound = known == nullptr ? rva : std::min<std::uint64_t>(bound, known->end);
  bound = std::min<std::uint64_t>(bound, rva + std::uint64_t{max_instruction_length} * (instruction + 1));
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(bound, 0xFFFFFFFFull));
}

}  // namespace

Result<std::string> operand_text(const DecodedInstruction& d, std::string_view operand) {
  std::optional<std::string> text;
  if (operand == "instruction") {
    text = rva_text(d.rva);
  } else if (operand == "rip") {
    if (d.memory_rva) text = rva_text(*d.memory_rva);
  } else if (operand == "branch") {
    if (d.branch_rva) text = rva_text(*d.branch_rva);
  } else if (operand == "displacement") {
    text = d.field_displacement;
  } else if (operand == "immediate") {
    text = d.immediate;
  } else {
    return fail(operand_invalid, std::string(operand_name_message));
  }
  if (!text) return fail(operand_missing, std::string(no_operand_message));
  return *text;
}

std::uint64_t encoded_width(const DecodedInstruction& d, std::string_view operand) {
  if (operand == "immediate") return 8 * d.immediate_size;
  if (operand == "displacement") return 8 * d.displacement_size;
  return 32;
}

Result<void> evaluate_function(StepContext& ctx, const FunctionStep& step) {
  StepResult& out = ctx.result;
  KELBRIN_TRY(const StepResult* input, find_step_result(ctx.earlier, step.input));
  out.complete = input->complete;
  out.range_source = "step:" + step.input + "/pdata";
  for (const LocatedValue& value : input->values) {
    KELBRIN_TRY(const std::uint32_t rva, module_rva_of_value(value));
    const std::optional<PdataFunction> f = proven_function(ctx, rva);
    if (!f) return fail(function_boundary_missing, std::string(no_function_message));
    out.ranges.push_back({f->begin, f->end});
    out.values.push_back(module_rva_value(f->begin, f->begin));
    KELBRIN_CHECK(ctx.check_room());
  }
  std::ranges::stable_sort(out.values, {}, &LocatedValue::rva);
  const auto [first, last] = std::ranges::unique(out.values, {}, &LocatedValue::rva);
  out.values.erase(first, last);
  out.coverage = input_coverage(ctx.input, out.ranges);
  return {};
}

Result<void> evaluate_extract(StepContext& ctx, const ExtractStep& step) {
  StepResult& out = ctx.result;
  KELBRIN_TRY(const StepResult* input, find_step_result(ctx.earlier, step.input));
  out.complete = input->complete;
  out.range_source = "step:" + step.input + "/decoded-operand";
  const ValueType type = extract_type(ctx, step.operand);

  for (const LocatedValue& value : input->values) {
    KELBRIN_TRY(const std::uint32_t rva, module_rva_of_value(value));
    const AnalysisSection* section = containing_section(ctx.input, rva);
    if (section == nullptr) return fail(rva_not_captured, std::string(operand_source_message));
    const std::optional<PdataFunction> f = proven_function(ctx, rva);
    std::string extracted;
    std::uint32_t evidence = rva;
    if (step.operand == "match") {
      extracted = rva_text(rva);
    } else {
      if (!section->executable) return fail(operand_invalid, std::string(executable_message));
      if (!boundary_proven(ctx, f, rva)) {
        out.complete = false;
        const std::uint32_t end = rva == 0xFFFFFFFFu ? rva : rva + 1;
        out.issues.push_back(new_locator_issue(
            boundary_unverified, ctx.id(), std::string(boundary_message), {RvaRange{rva, end}}));
      }
      if (step.instruction > max_extract_instruction) {
        return fail(decode_limit, std::string(index_limit_message));
      }
      const std::uint32_t bound = read_bound(*section, f, rva, step.instruction);
      KELBRIN_TRY(const Bytes bytes, read_rva_range(ctx.input, rva, bound - rva));
      KELBRIN_TRY(const auto decoded, decode_instructions(bytes, rva, step.instruction + 1));
      if (decoded.size() <= step.instruction) {
        return fail(operand_missing, std::string(index_unavailable_message));
      }
      const DecodedInstruction& d = decoded[step.instruction];
      out.ranges.push_back({d.rva, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                       std::uint64_t{d.rva} + d.length, 0xFFFFFFFFull))});
      KELBRIN_TRY(extracted, operand_text(d, step.operand));
      if (step.width) {
        const std::uint64_t encoded = encoded_width(d, step.operand);
        if (encoded != *step.width) {
          return fail(width_mismatch, "expected " + std::to_string(*step.width) +
                                          " bits, instruction encodes " + std::to_string(encoded));
        }
      }
      evidence = d.rva;
    }
    KELBRIN_TRY(std::string fitted,
                fit_output_value(extracted, step.addend, type.width, type.is_signed));
    out.values.push_back(LocatedValue{type.kind, std::move(fitted), type.width, type.is_signed,
                                      evidence,
                                      f ? std::optional<std::uint32_t>(f->begin) : std::nullopt});
    KELBRIN_CHECK(ctx.check_room());
  }
  out.coverage = input_coverage(ctx.input, out.ranges);
  return {};
}

}  // namespace kelbrin::analysis::locator_steps
