/*
 * Checks one bounded expression, with everything nested in it, and works out its static type
 * without evaluating it. `parse_bounded_expression` picks the form from the keys present;
 * literals, parameters and references end there, while operations call back through
 * `parse_bounded_operands` for their operands. A type is a kind plus a mark saying whether a
 * parameter had a part in the value. The mark travels up through operations so that callers can
 * refuse such values, for instance as read addresses. One node counter, shared through the
 * context, limits the total work.
 */
#include "runtime/profile/bounded/bounded_expression.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/unsigned_integer.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/profile/bounded/bounded_checks.h"
#include "runtime/profile/exact_integer.h"
#include "runtime/profile/profile_errors.h"
#include "runtime/profile/profile_values.h"

namespace kelbrin::runtime::bounded {
namespace {

using profile::member_or_null;
using profile::require_json_string;

constexpr std::array<std::string_view, 3> target_kinds{"module_rva", "pointer_slot", "function"};
constexpr std::array<std::string_view, 8> payload_types{"u8", "i8", "u16", "i16",
                                                        "u32", "i32", "u64", "i64"};
constexpr std::array<std::string_view, 9> decode_types{"u8",  "i8",  "u16", "i16",    "u32",
                                                       "i32", "u64", "i64", "pointer"};

// Operator families of the operator table.
enum class OperatorFamily { integer_binary, integer_unary, comparison, equality, negation, all_any, slice, decode, unknown };

struct OperatorEntry {
  std::string_view op;
  OperatorFamily family;
};

// The array size must equal the number of entries. A larger size would add entries with an empty
// name and the first family, and `family_of` would then accept an empty operator as
// `integer_binary`.
constexpr std::array<OperatorEntry, 21> operator_table{{
    {"add", OperatorFamily::integer_binary}, {"sub", OperatorFamily::integer_binary},
    {"mul", OperatorFamily::integer_binary}, {"div", OperatorFamily::integer_binary},
    {"mod", OperatorFamily::integer_binary}, {"and", OperatorFamily::integer_binary},
    {"or", OperatorFamily::integer_binary},  {"xor", OperatorFamily::integer_binary},
    {"shl", OperatorFamily::integer_binary}, {"shr", OperatorFamily::integer_binary},
    {"mul_u64", OperatorFamily::integer_binary}, {"u64", OperatorFamily::integer_unary},
    {"lt", OperatorFamily::comparison},      {"le", OperatorFamily::comparison},
    {"gt", OperatorFamily::comparison},      {"ge", OperatorFamily::comparison},
    {"eq", OperatorFamily::equality},        {"ne", OperatorFamily::equality},
    {"not", OperatorFamily::negation},       {"all", OperatorFamily::all_any},
    {"any", OperatorFamily::all_any},
}};

// `slice` and `decode` are matched by name because each is a family of its own with extra keys. An
// unlisted name is no error here; `parse_operation` refuses it after its keys and operands have
// been checked, so a bad operand is reported first.
OperatorFamily family_of(std::string_view op) {
  if (op == "slice") return OperatorFamily::slice;
  if (op == "decode") return OperatorFamily::decode;
  for (const OperatorEntry& entry : operator_table) {
    if (entry.op == op) return entry.family;
  }
  return OperatorFamily::unknown;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// True for an empty list, so callers test the operand count as well.
bool all_of_kind(const std::vector<BoundedStaticType>& types, StaticKind kind) {
  return std::all_of(types.begin(), types.end(),
                     [kind](const BoundedStaticType& t) { return t.kind == kind; });
}

// Handles the reserved name "value", which stands for the payload and not for a variable. It is
// accepted just in a predicate of the "after" phase, and the expression must state its own scalar
// type, since no scope entry supplies one.
Result<BoundedStaticType> parse_payload_reference(const json::Value& expression,
                                                  const ExpressionContext& context) {
  const json::Value& type = member_or_null(expression, "type");
  if (!context.predicate || !context.after_phase || !type.is_string() ||
      !contains(payload_types, type.as_string())) {
    return profile::profile_invalid("payload ref requires after predicate and exact scalar");
  }
  // `path` is optional, and an empty array passes too. Its items are strings or unsigned integers,
  // and they may be mixed.
  if (const json::Value* path = expression.find("path")) {
    if (!path->is_array())
      return profile::profile_invalid(profile::profile_message::expected_array);
    const json::Array& items = path->as_array();
    const bool valid = items.size() <= max_payload_path &&
                       std::all_of(items.begin(), items.end(), [](const json::Value& item) {
                         return item.is_string() || item.is_u64();
                       });
    if (!valid) return profile::profile_invalid("invalid payload path");
  }
  return BoundedStaticType{StaticKind::integer, false};
}

Result<BoundedStaticType> parse_reference(const json::Value& expression,
                                          const ExpressionContext& context) {
  // `path` and `type` pass this first test for any reference, because the name is not known yet.
  // They are refused below unless the name is "value".
  KELBRIN_CHECK(reject_unknown_program_keys(expression, {"ref", "path", "type"}));
  KELBRIN_TRY(const std::string_view name, require_json_string(member_or_null(expression, "ref")));
  if (name == "value") return parse_payload_reference(expression, context);
  if (expression.find("path") != nullptr || expression.find("type") != nullptr) {
    return profile::profile_invalid("only payload ref may use path/type");
  }
  const auto found = context.scope.find(name);
  // The scope holds what the program starts with, the variables of earlier steps and those of
  // enclosing loops. A variable defined later is thus indistinguishable from one that does not
  // exist.
  if (found == context.scope.end()) {
    return profile::profile_invalid("absent or forward variable " + std::string(name));
  }
  return found->second;
}

// The one leaf form that sets the parameter mark; elsewhere the mark is inherited from operands,
// from variables or from a scan's start.
Result<BoundedStaticType> parse_parameter(const json::Value& expression,
                                          const ExpressionContext& context) {
  KELBRIN_CHECK(reject_unknown_program_keys(expression, {"param"}));
  KELBRIN_TRY(const std::string_view name, require_json_string(member_or_null(expression, "param")));
  const json::Value* parameter = member_or_null(context.profile, "parameters").find(name);
  if (parameter == nullptr) return fail(profile::error_code::parameter_unknown, std::string(name));
  const json::Value& type = member_or_null(*parameter, "type");
  // Any declared type other than "bytes" is treated as an integer here.
  const bool bytes = type.is_string() && type.as_string() == "bytes";
  return BoundedStaticType{bytes ? StaticKind::bytes : StaticKind::integer, true};
}

// The `offset` of a slice or decode: a non-parameter integer, 0 when absent.
Result<void> check_extract_offset(const json::Value& expression, const ExpressionContext& context,
                                  std::size_t depth) {
  // A missing offset is checked as if {"offset": "0x0"} had been written. It takes the integer
  // literal branch, so it costs one node of the program's budget like a written offset.
  static const json::Value default_offset = json::make_object({{"offset", "0x0"}});
  const json::Value* offset = expression.find("offset");
  KELBRIN_TRY(const BoundedStaticType type,
              parse_bounded_expression(offset != nullptr ? *offset : default_offset, context, depth + 1));
  // The mark on the offset matters even when the bytes come from memory: a `ref` to a `let`
  // variable built from a parameter is refused just like a direct `param`.
  if (type.kind != StaticKind::integer || type.from_parameter) {
    return profile::profile_invalid("decode offset cannot depend on parameters");
  }
  return {};
}

// Works in a fixed order: operator name, allowed keys, operands, then the family's rules on count
// and kind. The order decides which refusal is reported when an expression has several faults.
Result<BoundedStaticType> parse_operation(const json::Value& expression,
                                          const ExpressionContext& context, std::size_t depth) {
  KELBRIN_TRY(const std::string_view op, require_json_string(member_or_null(expression, "op")));
  const OperatorFamily family = family_of(op);
  if (family == OperatorFamily::decode) {
    KELBRIN_CHECK(reject_unknown_program_keys(expression, {"op", "operands", "type", "offset"}));
  } else if (family == OperatorFamily::slice) {
    KELBRIN_CHECK(reject_unknown_program_keys(expression, {"op", "operands", "size", "offset"}));
  } else {
    KELBRIN_CHECK(reject_unknown_program_keys(expression, {"op", "operands"}));
  }
  // The operands add their index and this call adds the member name, so a path from the second
  // operand starts with "/operands/1".
  KELBRIN_TRY(const std::vector<BoundedStaticType> operands,
              under_member(parse_bounded_operands(member_or_null(expression, "operands"), context, depth),
                           "operands"));
  // One marked operand marks the result. Adding 16 to a parameter gives a marked integer, which
  // `check_read` later refuses as an address.
  const bool from_parameter = std::any_of(operands.begin(), operands.end(),
                                          [](const BoundedStaticType& t) { return t.from_parameter; });
  // An operand count or kind the operator does not take names `operands`.
  const auto arity_error = [] {
    return fail(under_member(bounded_invalid("expression operand types/arity differ"), "operands"));
  };
  switch (family) {
    case OperatorFamily::integer_binary:
      if (operands.size() != 2 || !all_of_kind(operands, StaticKind::integer))
        return arity_error();
      return BoundedStaticType{StaticKind::integer, from_parameter};
    case OperatorFamily::integer_unary:
      if (operands.size() != 1 || !all_of_kind(operands, StaticKind::integer))
        return arity_error();
      return BoundedStaticType{StaticKind::integer, from_parameter};
    case OperatorFamily::comparison:
      if (operands.size() != 2 || !all_of_kind(operands, StaticKind::integer))
        return arity_error();
      return BoundedStaticType{StaticKind::boolean, from_parameter};
    case OperatorFamily::equality:
      // Both sides may be integers, bytes or booleans as long as they agree. The count is tested
      // first because the kinds are read by index.
      if (operands.size() != 2 || operands[0].kind != operands[1].kind) {
        return profile::profile_invalid("equality domains differ");
      }
      return BoundedStaticType{StaticKind::boolean, from_parameter};
    case OperatorFamily::negation:
      if (operands.size() != 1 || !all_of_kind(operands, StaticKind::boolean))
        return arity_error();
      return BoundedStaticType{StaticKind::boolean, from_parameter};
    case OperatorFamily::all_any:
      // At least one operand is required; without the empty test, `all_of_kind` would let a list
      // of none through.
      if (operands.empty() || !all_of_kind(operands, StaticKind::boolean)) {
        return profile::profile_invalid("all/any need booleans");
      }
      return BoundedStaticType{StaticKind::boolean, from_parameter};
    case OperatorFamily::slice:
      if (operands.size() != 1 || !all_of_kind(operands, StaticKind::bytes))
        return arity_error();
      KELBRIN_CHECK(check_extract_offset(expression, context, depth));
      // `size` has no default: a missing one is refused by the integer parser. The offset is
      // checked before it.
      KELBRIN_CHECK(parse_positive_limit(member_or_null(expression, "size"), max_byte_string));
      return BoundedStaticType{StaticKind::bytes, from_parameter};
    case OperatorFamily::decode: {
      if (operands.size() != 1 || !all_of_kind(operands, StaticKind::bytes))
        return arity_error();
      KELBRIN_CHECK(check_extract_offset(expression, context, depth));
      const json::Value& type = member_or_null(expression, "type");
      if (!type.is_string() || !contains(decode_types, type.as_string())) {
        return profile::profile_invalid("decode type invalid");
      }
      // Decoding keeps the mark of its source, so an integer taken from a bytes parameter still
      // counts as supplied by a parameter.
      return BoundedStaticType{StaticKind::integer, from_parameter};
    }
    // Naming `unknown` in place of a `default` lets a compiler that warns about unhandled
    // enumerators point at a new family without a case.
    case OperatorFamily::unknown:
      break;
  }
  return profile::profile_invalid("unsupported bounded expression");
}

}  // namespace

// Makes no judgement on the number of operands: an empty array gives an empty list, and the
// operator's family decides whether that is acceptable.
Result<std::vector<BoundedStaticType>> parse_bounded_operands(const json::Value& operands,
                                                              const ExpressionContext& context,
                                                              std::size_t depth) {
  if (!operands.is_array())
    return profile::profile_invalid(profile::profile_message::expected_array);
  std::vector<BoundedStaticType> types;
  types.reserve(operands.as_array().size());
  const json::Array& list = operands.as_array();
  for (std::size_t k = 0; k < list.size(); ++k) {
    KELBRIN_TRY(BoundedStaticType type,
                under_member(parse_bounded_expression(list[k], context, depth + 1), std::to_string(k)));
    types.push_back(type);
  }
  return types;
}

Result<BoundedStaticType> parse_bounded_expression(const json::Value& expression,
                                                   const ExpressionContext& context,
                                                   std::size_t depth) {
  // The context is const, but the counter is a reference to one number for the whole program, so
  // nodes of all steps add up. Counting and testing come before any look at the object, which
  // stops the recursion on deeply nested or very large input.
  ++context.node_count;
  if (depth > max_expression_depth || context.node_count > max_program_nodes) {
    return profile::profile_invalid("bounded expression limit");
  }
  if (!expression.is_object())
    return profile::profile_invalid(profile::profile_message::expected_object);
  // `offset` has two meanings. Alone it is an integer literal, while beside `op` it belongs to a
  // slice or decode, so the presence of `op` must be known first.
  const bool has_op = expression.find("op") != nullptr;
  if (expression.find("integer") != nullptr || (expression.find("offset") != nullptr && !has_op)) {
    // When both keys are present `integer` wins, and `offset` is then refused as an unknown key.
    const std::string_view key = expression.find("integer") != nullptr ? "integer" : "offset";
    KELBRIN_CHECK(reject_unknown_program_keys(expression, {key}));
    // The number is parsed to prove it valid and then dropped, since the result holds a type and
    // no value.
    KELBRIN_CHECK(profile::parse_exact_integer(member_or_null(expression, key)));
    return BoundedStaticType{StaticKind::integer, false};
  }
  if (const json::Value* bytes = expression.find("bytes")) {
    KELBRIN_CHECK(reject_unknown_program_keys(expression, {"bytes"}));
    KELBRIN_TRY(const std::string decoded, runtime::hex_bytes_from_json(*bytes));
    // The limit applies to the decoded bytes, not to the longer hex text.
    if (decoded.size() > max_byte_string) return profile::profile_invalid("byte literal too long");
    return BoundedStaticType{StaticKind::bytes, false};
  }
  if (const json::Value* rva = expression.find("rva")) {
    KELBRIN_CHECK(reject_unknown_program_keys(expression, {"rva", "targetKind"}));
    KELBRIN_CHECK(parse_unsigned(*rva));
    const json::Value& target = member_or_null(expression, "targetKind");
    // `targetKind` is required and must be one of the three listed names.
    if (!target.is_string() || !contains(target_kinds, target.as_string())) {
      return fail(under_member(bounded_invalid("RVA needs explicit output contract"), "targetKind"));
    }
    return BoundedStaticType{StaticKind::integer, false};
  }
  // An object mixing forms is refused by the form chosen first: with both `param` and `ref`,
  // `parse_parameter` rejects `ref` as unknown.
  if (expression.find("param") != nullptr) return parse_parameter(expression, context);
  if (expression.find("ref") != nullptr) return parse_reference(expression, context);
  // An object with none of the known keys also arrives here and fails for want of an `op` text.
  return parse_operation(expression, context, depth);
}

}  // namespace kelbrin::runtime::bounded
