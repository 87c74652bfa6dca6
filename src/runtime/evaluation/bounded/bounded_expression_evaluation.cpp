#include "runtime/evaluation/bounded/bounded_expression_evaluation.h"

#include <cstdint>
#include <limits>
#include <string>

#include "core/unsigned_integer.h"
#include "runtime/evaluation/evaluation_errors.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/profile/profile_errors.h"
#include "runtime/profile/profile_values.h"
#include "runtime/runtime_address.h"
#include "runtime/scan/scan_scalar.h"

namespace kelbrin::runtime::evaluation {

namespace {

namespace msg = evaluation_message;
using profile::ExactInteger;

std::unexpected<Error> type_error(std::string_view message) {
  return fail(error_code::selector_type, std::string(message));
}
std::unexpected<Error> domain_error() {
  return fail(error_code::selector_overflow, std::string(msg::domain_overflow));
}

Result<BoundedValue> in_domain(ExactInteger value) {
  if (!in_bounded_domain(value)) return domain_error();
  return BoundedValue(value);
}

const json::Value* member(const json::Value& object, std::string_view key) {
  return object.find(key);
}

using profile::member_or_null;

Result<BoundedValue> integer_literal(const json::Value& value) {
  KELBRIN_TRY(const ExactInteger v, profile::parse_exact_integer(value));
  return BoundedValue(v);
}

Result<BoundedValue> module_address(const BoundedRunState& state, const json::Value& expression) {
  KELBRIN_TRY(const std::uint64_t rva, parse_unsigned(member_or_null(expression, "rva")));
  const json::Value* kind = member(expression, "targetKind");
  const std::uint64_t width =
      kind != nullptr && kind->is_string() && kind->as_string() == "pointer_slot" ? 8 : 1;
  if (rva > u64_max - width || rva + width > state.module.size)
    return fail(error_code::rva_out_of_module, std::string(msg::bounded_rva_exceeds));
  const std::uint64_t base = state.module.base;
  if (base > u64_max - rva || base + rva == 0 || base + rva > max_user_address)
    return fail(error_code::selector_pointer, std::string(msg::user_pointer));
  return BoundedValue(static_cast<ExactInteger>(base + rva));
}

Result<BoundedValue> parameter_value(const BoundedRunState& state, const json::Value& expression) {
  const json::Value& name = member_or_null(expression, "param");
  if (!name.is_string()) return profile::profile_invalid(msg::expected_string);
  const auto bound = state.parameters.find(name.as_string());
  if (bound == state.parameters.end())
    return fail(error_code::parameter_required, name.as_string());
  const json::Value& declared =
      member_or_null(member_or_null(member_or_null(state.profile, "parameters"), name.as_string()),
                     "type");
  if (declared.is_string() && declared.as_string() == "bytes") {
    return BoundedValue(bound->second.bytes);
  }
  return integer_literal(bound->second.value);
}

Result<BoundedValue> payload_value(const BoundedRunState& state, const json::Value& expression) {
  if (state.payload == nullptr)
    return fail(error_code::predicate_value, std::string(msg::payload_missing));
  const json::Value* selected = state.payload;
  const json::Value* path = member(expression, "path");
  if (path != nullptr && path->is_array()) {
    for (const json::Value& item : path->as_array()) {
      const json::Value* next = nullptr;
      if (item.is_string() && selected->is_object()) {
        next = selected->find(item.as_string());
      } else if (item.is_u64() && selected->is_array()) {
        const json::Array& elements = selected->as_array();
        if (item.as_u64() < elements.size()) next = &elements[item.as_u64()];
      }
      if (next == nullptr)
        return fail(error_code::predicate_value, std::string(msg::payload_path_missing));
      selected = next;
    }
  }
  const json::Value& type = member_or_null(expression, "type");
  if (!type.is_string()) return profile::profile_invalid(msg::expected_string);
  KELBRIN_CHECK(scan::parse_scan_value(*selected, type.as_string()));
  return integer_literal(*selected);
}

Result<BoundedValue> reference(const BoundedRunState& state, const json::Value& expression,
                               const BoundedVariables& variables) {
  const json::Value& name = member_or_null(expression, "ref");
  if (!name.is_string()) return profile::profile_invalid(msg::expected_string);
  if (name.as_string() == "value") return payload_value(state, expression);
  const BoundedValue* value = variables.find(name.as_string());
  if (value == nullptr) return type_error(msg::variable_absent);
  return *value;
}

/// An operand that must be an integer; a missing one counts as another kind.
Result<ExactInteger> integer_operand(const std::vector<BoundedValue>& values, std::size_t index) {
  if (index >= values.size() || !is_integer(values[index])) return type_error(msg::expected_integer);
  return std::get<0>(values[index]);
}

Result<BoundedValue> window(const BoundedRunState& state, const json::Value& expression,
                            const std::string& source, bool is_slice,
                            const BoundedVariables& variables, std::size_t depth) {
  static const json::Value default_offset = [] {
    json::Object o;
    o.set("offset", "0x0");
    return json::Value(std::move(o));
  }();
  const json::Value* offset_expression = member(expression, "offset");
  KELBRIN_TRY(const BoundedValue offset_value,
              evaluate_bounded_expression(
                  state, offset_expression != nullptr ? *offset_expression : default_offset,
                  variables, depth + 1));
  if (!is_integer(offset_value)) return type_error(msg::expected_integer);
  const ExactInteger offset = std::get<0>(offset_value);
  if (offset < 0 || offset > static_cast<ExactInteger>(source.size()))
    return fail(error_code::selector_bounds, std::string(msg::byte_offset_outside));
  std::uint64_t length = 0;
  std::string type_name;
  if (is_slice) {
    KELBRIN_TRY(length, parse_unsigned(member_or_null(expression, "size")));
  } else {
    const json::Value& type = member_or_null(expression, "type");
    if (!type.is_string()) return profile::profile_invalid(msg::expected_string);
    type_name = type.as_string();
    const std::optional<std::uint64_t> width = scalar_type_width(type_name);
    if (!width) return profile::profile_invalid(msg::unknown_decode_type);
    length = *width;
  }
  const ExactInteger end = offset + static_cast<ExactInteger>(length);
  if (end > static_cast<ExactInteger>(source.size()))
    return fail(error_code::selector_bounds, std::string(msg::window_exceeded));
  const std::string_view bytes =
      std::string_view(source).substr(static_cast<std::size_t>(offset), length);
  if (is_slice) return BoundedValue(std::string(bytes));
  return decode_byte_window(bytes, type_name);
}

Result<BoundedValue> arithmetic(std::string_view op, ExactInteger a, ExactInteger b) {
  if (op == "add") return in_domain(a + b);
  if (op == "sub") return in_domain(a - b);
  if (op == "mul") {
    ExactInteger product = 0;
    if (__builtin_mul_overflow(a, b, &product))
      return fail(error_code::selector_overflow, std::string(msg::arithmetic_overflow));
    return in_domain(product);
  }
  if (op == "div" || op == "mod") {
    if (b == 0) return fail(error_code::selector_arithmetic, std::string(msg::division_by_zero));
    return in_domain(op == "div" ? a / b : a % b);
  }
  if (op == "and") return in_domain(a & b);
  if (op == "or") return in_domain(a | b);
  if (op == "xor") return in_domain(a ^ b);
  if (op == "shl" || op == "shr") {
    if (b < 0 || b > 63)
      return fail(error_code::selector_arithmetic, std::string(msg::shift_outside));
    const ExactInteger factor = static_cast<ExactInteger>(1) << static_cast<int>(b);
    // |a| < 2^64 and factor <= 2^63: the product stays below 2^127.
    if (op == "shl") return in_domain(a * factor);
    return in_domain(a >> static_cast<int>(b));
  }
  if (op == "mul_u64") {
    const std::uint64_t product = static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b);
    return BoundedValue(static_cast<ExactInteger>(product));
  }
  if (op == "lt") return BoundedValue(a < b);
  if (op == "le") return BoundedValue(a <= b);
  if (op == "gt") return BoundedValue(a > b);
  if (op == "ge") return BoundedValue(a >= b);
  return profile::profile_invalid(msg::unsupported_expression);
}

Result<BoundedValue> operation(const BoundedRunState& state, const json::Value& expression,
                               const BoundedVariables& variables, std::size_t depth) {
  const json::Value& op_value = member_or_null(expression, "op");
  if (!op_value.is_string()) return profile::profile_invalid(msg::expected_string);
  const json::Value& operands = member_or_null(expression, "operands");
  if (!operands.is_array()) return profile::profile_invalid(msg::expected_array);
  KELBRIN_TRY(const std::vector<BoundedValue> values,
              evaluate_bounded_operands(state, operands, variables, depth));
  const std::string_view op = op_value.as_string();
  if (op == "eq" || op == "ne") {
    if (values.size() < 2) return type_error(msg::expected_integer);
    const bool equal = values[0] == values[1];
    return BoundedValue(op == "eq" ? equal : !equal);
  }
  if (op == "all" || op == "any") {
    KELBRIN_TRY(const std::vector<bool> truths, collect_boolean_operands(values));
    bool result = op == "all";
    for (const bool t : truths) result = op == "all" ? (result && t) : (result || t);
    return BoundedValue(result);
  }
  if (op == "not") {
    if (values.empty() || !is_boolean(values[0])) return type_error(msg::expected_boolean);
    return BoundedValue(!std::get<2>(values[0]));
  }
  if (op == "slice" || op == "decode") {
    if (values.empty() || !is_bytes(values[0])) return type_error(msg::decode_source_not_bytes);
    return window(state, expression, std::get<1>(values[0]), op == "slice", variables, depth);
  }
  KELBRIN_TRY(const ExactInteger first, integer_operand(values, 0));
  if (op == "u64") return BoundedValue(static_cast<ExactInteger>(static_cast<std::uint64_t>(first)));
  KELBRIN_TRY(const ExactInteger second, integer_operand(values, 1));
  return arithmetic(op, first, second);
}

}  // namespace

Result<BoundedValue> evaluate_bounded_expression(const BoundedRunState& state,
                                                 const json::Value& expression,
                                                 const BoundedVariables& variables,
                                                 std::size_t depth) {
  if (depth > max_evaluation_depth) return profile::profile_invalid(msg::expression_depth);
  // One pass over the (few) members finds the form; looking each form key
  // up in turn would dominate the cost of a loop body.
  const json::Value* integer = nullptr;
  const json::Value* offset = nullptr;
  bool has_op = false, has_bytes = false, has_rva = false, has_param = false, has_ref = false;
  if (expression.is_object()) {
    for (const json::Member& m : expression.as_object()) {
      const std::string_view k = m.key;
      if (k == "integer") integer = &m.value;
      else if (k == "offset") offset = &m.value;
      else if (k == "op") has_op = true;
      else if (k == "bytes") has_bytes = true;
      else if (k == "rva") has_rva = true;
      else if (k == "param") has_param = true;
      else if (k == "ref") has_ref = true;
    }
  }
  if (integer != nullptr) return integer_literal(*integer);
  if (offset != nullptr && !has_op) return integer_literal(*offset);
  if (has_bytes) {
    KELBRIN_TRY(std::string bytes, hex_bytes_from_json(*member(expression, "bytes")));
    return BoundedValue(std::move(bytes));
  }
  if (has_rva) return module_address(state, expression);
  if (has_param) return parameter_value(state, expression);
  if (has_ref) return reference(state, expression, variables);
  return operation(state, expression, variables, depth);
}

Result<std::vector<BoundedValue>> evaluate_bounded_operands(const BoundedRunState& state,
                                                            const json::Value& operands,
                                                            const BoundedVariables& variables,
                                                            std::size_t depth) {
  std::vector<BoundedValue> values;
  values.reserve(operands.as_array().size());
  for (const json::Value& operand : operands.as_array()) {
    KELBRIN_TRY(BoundedValue value, evaluate_bounded_expression(state, operand, variables, depth + 1));
    values.push_back(std::move(value));
  }
  return values;
}

Result<std::vector<bool>> collect_boolean_operands(const std::vector<BoundedValue>& values) {
  std::vector<bool> truths;
  truths.reserve(values.size());
  for (const BoundedValue& value : values) {
    if (!is_boolean(value)) return type_error(msg::expected_boolean);
    truths.push_back(std::get<2>(value));
  }
  return truths;
}

Result<BoundedValue> decode_byte_window(std::string_view bytes, std::string_view type) {
  const std::optional<std::uint64_t> width = scalar_type_width(type);
  if (!width) return profile::profile_invalid(msg::unknown_decode_type);
  if (bytes.size() != *width)
    return fail(error_code::selector_bounds, std::string(msg::decode_exceeds_bytes));
  const bool is_signed = type == "i8" || type == "i16" || type == "i32" || type == "i64";
  const bool is_plain = is_signed || type == "u8" || type == "u16" || type == "u32" ||
                        type == "u64" || type == "pointer";
  ExactInteger value = 0;
  if (is_plain) {
    std::uint64_t raw = 0;
    for (std::size_t i = bytes.size(); i-- > 0;)
      raw = (raw << 8) | static_cast<unsigned char>(bytes[i]);
    if (is_signed) {
      const unsigned bits = static_cast<unsigned>(bytes.size() * 8);
      const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
      value = (raw & sign) != 0 ? static_cast<ExactInteger>(raw) -
                                      (static_cast<ExactInteger>(1) << bits)
                                : static_cast<ExactInteger>(raw);
    } else {
      value = static_cast<ExactInteger>(raw);
    }
  } else {
    // The other widths (u128, floats, guid) go through the scalar decoder.
    KELBRIN_TRY(const json::Value decoded, decode_scalar_value(bytes, type));
    KELBRIN_TRY(value, profile::parse_exact_integer(decoded));
  }
  if (type == "pointer" && value > static_cast<ExactInteger>(max_user_address))
    return fail(error_code::selector_pointer, std::string(msg::user_pointer));
  return BoundedValue(value);
}

}  // namespace kelbrin::runtime::evaluation
