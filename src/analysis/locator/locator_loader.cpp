#include "analysis/locator/locator_loader.h"

#include "analysis/locator/instruction_operands.h"

#include <array>
#include <set>

#include "analysis/byte_pattern.h"
#include "core/text.h"
#include "core/unsigned_integer.h"
#include "json/reader.h"
#include "json/writer.h"
#include "schema/document_validation.h"

namespace kelbrin::analysis {
namespace {

// The JSON type of a value and its content, for the schema gate's message.
std::string diagnostic_rendering(const json::Value* value) {
  if (value == nullptr || value->is_null()) return "Null";
  const char* type = "Object";
  switch (value->kind()) {
    case json::Kind::boolean: type = "Bool"; break;
    case json::Kind::unsigned_int:
    case json::Kind::negative_int:
    case json::Kind::floating: type = "Number"; break;
    case json::Kind::string: type = "String"; break;
    case json::Kind::array: type = "Array"; break;
    default: break;
  }
  return std::string(type) + "(" + json::to_compact_string(*value) + ")";
}

constexpr std::array<std::string_view, 16> general_registers_64 = {
    "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp",
    "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};

using locator_steps::extraction_operands;

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& table, std::string_view text) {
  for (std::string_view t : table) {
    if (t == text) return true;
  }
  return false;
}

// The earlier step a step depends on at load time, if any.
const std::string* load_dependency(const LocatorStep& step) {
  const auto function_domain = [](const LocatorDomain& d) -> const std::string* {
    const auto* f = std::get_if<FunctionDomain>(&d);
    return f ? &f->step : nullptr;
  };
  if (const auto* s = std::get_if<BytesStep>(&step)) return function_domain(s->domain);
  if (const auto* s = std::get_if<ContentStep>(&step)) return function_domain(s->domain);
  if (const auto* s = std::get_if<XrefsStep>(&step)) return &s->input;
  if (const auto* s = std::get_if<FunctionStep>(&step)) return &s->input;
  if (const auto* s = std::get_if<ExtractStep>(&step)) return &s->input;
  return nullptr;
}

Result<void> check_step_kind(const LocatorStep& step) {
  if (const auto* s = std::get_if<BytesStep>(&step)) {
    KELBRIN_CHECK(compile_pattern(s->pattern));
  } else if (const auto* s = std::get_if<XrefsStep>(&step)) {
    if (s->preceding_lea_register &&
        !one_of(general_registers_64, ascii_lower(*s->preceding_lea_register))) {
      return fail(locator_error::locator_invalid, std::string(locator_error::lea_register_message));
    }
  } else if (const auto* s = std::get_if<ExtractStep>(&step)) {
    if (!one_of(extraction_operands, s->operand)) {
      return fail(locator_error::locator_invalid, std::string(locator_error::operand_message));
    }
  }
  return {};
}

Result<void> check_method_source(const LocatorMethod& method, const LocatorSource& source) {
  KELBRIN_CHECK(validate_build_identity(source.identity));
  if (source.value) {
    KELBRIN_CHECK(fit_output_value(*source.value, 0, method.output.width, method.output.is_signed));
    const std::string kind = canonical_output_kind(method.output.kind);
    if (kind == output_kind_module_rva || kind == output_kind_pointer_slot) {
      KELBRIN_CHECK(rva_from_text(*source.value));
    }
  }
  if (source.module_identity.name.empty() || !is_sha256_text(source.module_identity.sha256)) {
    return fail(locator_error::module_identity_invalid,
                std::string(locator_error::source_module_message));
  }
  return {};
}

}  // namespace

Result<LocatorMethod> load_locator(const json::Value& document) {
  const json::Value* schema = document.is_object() ? document.find("schema") : nullptr;
  if (schema == nullptr || !schema->is_string() || schema->as_string() != locator_schema) {
    return fail(locator_error::legacy_schema,
                "locator schema " + diagnostic_rendering(schema) +
                    "; expected kelbrin.locator.v2; run assets migrate --kind locator");
  }
  KELBRIN_CHECK(schema::validate_current_asset(document));
  auto read = locator_method_from_value(document);
  if (!read) return fail(json::error_from_json(read.error()));
  LocatorMethod method = std::move(*read);

  if (method.version == 0 || method.id.empty() || method.steps.empty() ||
      method.steps.size() > max_locator_steps || !is_output_width(method.output.width)) {
    return fail(locator_error::locator_invalid, std::string(locator_error::envelope_message));
  }
  std::set<std::string, std::less<>> seen;
  for (const LocatorStep& step : method.steps) {
    if (const std::string* dependency = load_dependency(step);
        dependency != nullptr && !seen.contains(*dependency)) {
      return fail(locator_error::dependency_missing,
                  std::string(locator_error::dependency_message));
    }
    const std::string& id = step_id(step);
    if (id.empty() || !seen.insert(id).second) {
      return fail(locator_error::locator_invalid, std::string(locator_error::step_ids_message));
    }
    KELBRIN_CHECK(check_step_kind(step));
  }
  if (method.source) KELBRIN_CHECK(check_method_source(method, *method.source));
  return method;
}

Result<void> check_external_method(const json::Value& method, std::string_view pointer) {
  const json::Value* config = method.is_object() ? method.find("analysisConfig") : nullptr;
  if (config == nullptr || config->is_null()) return {};
  if (config->is_object() && !config->as_object().empty()) return {};
  return fail(error_with_details(
      new_error(locator_error::locator_invalid, std::string(locator_error::analysis_config_message)),
      json::make_object({{"path", json::Value(std::string(pointer) + "/analysisConfig")},
                         {"nextAction", json::Value(std::string(locator_error::analysis_config_next_action))}})));
}

Result<void> check_external_methods(const json::Value& locator, std::string_view pointer) {
  const json::Value* steps = locator.is_object() ? locator.find("steps") : nullptr;
  if (steps == nullptr || !steps->is_array()) return {};
  for (std::size_t i = 0; i < steps->as_array().size(); ++i) {
    const json::Value& step = steps->as_array()[i];
    const json::Value* kind = step.is_object() ? step.find("kind") : nullptr;
    if (kind == nullptr || !kind->is_string() || kind->as_string() != "external") continue;
    KELBRIN_CHECK(check_external_method(step.member_or_null("method"),
                                        std::string(pointer) + "/steps/" + std::to_string(i) + "/method"));
  }
  return {};
}

std::string canonical_output_kind(std::string_view kind) {
  if (kind == "moduleRva") return std::string(output_kind_module_rva);
  if (kind == "pointerSlot") return std::string(output_kind_pointer_slot);
  if (kind == "fieldDisplacement" || kind == output_kind_field_offset) {
    return std::string(output_kind_field_displacement);
  }
  if (kind == "runtimeAddress") return "runtime_address";
  return std::string(kind);
}

bool is_output_width(std::uint64_t width) {
  return width == 8 || width == 16 || width == 32 || width == 64;
}

Result<std::uint64_t> parse_unsigned_value(const json::Value& value) {
  auto parsed = parse_unsigned(value);
  if (!parsed) {
    return fail(locator_error::integer_invalid, std::string(locator_error::integer_message));
  }
  return *parsed;
}

Result<std::uint32_t> rva_from_text(std::string_view text) {
  KELBRIN_TRY(const std::uint64_t v, parse_unsigned_value(json::Value(text)));
  if (v > 0xFFFFFFFFull) {
    return fail(locator_error::rva_invalid, std::string(locator_error::rva_message));
  }
  return static_cast<std::uint32_t>(v);
}

std::string rva_text(std::uint64_t value) { return json::hex_address(value); }

Result<std::string> fit_output_value(std::string_view text, std::int64_t addend,
                                     std::uint16_t width, bool is_signed) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  KELBRIN_TRY(const std::uint64_t magnitude, parse_unsigned_value(json::Value(digits)));
  if (!is_output_width(width)) {
    return fail(locator_error::output_overflow, std::string(locator_error::overflow_message));
  }
  const __int128 value = negative ? -static_cast<__int128>(magnitude) : magnitude;
  const __int128 sum = value + addend;
  const unsigned bits = width;
  const __int128 one = 1;
  const __int128 low = is_signed ? -(one << (bits - 1)) : 0;
  const __int128 high = is_signed ? (one << (bits - 1)) - 1 : (one << bits) - 1;
  if (sum < low || sum > high) {
    return fail(locator_error::output_overflow, std::string(locator_error::overflow_message));
  }
  if (sum < 0) return "-" + rva_text(static_cast<std::uint64_t>(-sum));
  return rva_text(static_cast<std::uint64_t>(sum));
}

}  // namespace kelbrin::analysis
