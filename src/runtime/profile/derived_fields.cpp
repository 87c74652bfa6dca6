#include "runtime/profile/derived_fields.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string_view>
#include <utility>

#include "runtime/profile/exact_integer.h"
#include "runtime/profile/profile_errors.h"
#include "runtime/profile/profile_values.h"

namespace kelbrin::runtime::profile {
namespace {

// Largest integer magnitude a double holds exactly: 2^53 - 1.
constexpr ExactInteger max_exact_double_integer = 9007199254740991;

constexpr std::array<std::string_view, 8> derived_operations{"add", "sub", "mul", "div",
                                                             "mod", "min", "max", "clamp"};

bool valid_path_item(const json::Value& item) { return item.is_string() || item.is_u64(); }

double to_double(const json::Value& number) {
  if (number.is_u64()) return static_cast<double>(number.as_u64());
  if (number.is_i64()) return static_cast<double>(number.as_i64());
  return number.as_double();
}

Result<const json::Value*> follow_path(const json::Value* value, const json::Value& path) {
  if (!path.is_array()) return value;
  for (const json::Value& item : path.as_array()) {
    if (item.is_u64() && value->is_array() && item.as_u64() < value->as_array().size()) {
      value = &value->as_array()[item.as_u64()];
    } else if (item.is_string() && value->is_object() && value->find(item.as_string()) != nullptr) {
      value = value->find(item.as_string());
    } else {
      return profile_invalid("derived payload path absent");
    }
  }
  return value;
}

Result<json::Value> evaluate_reference(const json::Value& expression, const FieldValues& values) {
  const auto found = values.find(expression.find("field")->as_string());
  if (found == values.end()) return profile_invalid("derived input absent");
  if (found->second.is_null()) {
    return fail(error_code::derive_indeterminate, "derived operand is indeterminate");
  }
  KELBRIN_TRY(const json::Value* reached, follow_path(&found->second, member_or_null(expression, "path")));
  if (reached->is_null()) {
    return fail(error_code::derive_indeterminate, "derived operand is indeterminate");
  }
  if (reached->is_number()) return *reached;
  if (!reached->is_string()) return profile_invalid("derived operand not numeric");
  KELBRIN_TRY(const ExactInteger integer, parse_exact_integer(*reached));
  if (integer > max_exact_double_integer || integer < -max_exact_double_integer) {
    return fail(error_code::derive_precision, "derived operand loses integer precision");
  }
  return json::Value(static_cast<long long>(integer));
}

Result<double> evaluate_bound(const json::Value& expression, std::string_view key,
                              const FieldValues& values, std::size_t depth) {
  KELBRIN_TRY(const json::Value bound, evaluate_derived_field(*expression.find(key), values, depth));
  if (!bound.is_number()) return profile_invalid("clamp bound numeric");
  return to_double(bound);
}

}  // namespace

Result<void> validate_derived_expression(const json::Value& expression, std::size_t depth) {
  if (depth > max_derived_depth) return profile_invalid("derived expression depth exceeded");
  if (expression.is_number()) {
    if (expression.is_double() && !std::isfinite(expression.as_double())) {
      return profile_invalid("derived number must be finite");
    }
    return {};
  }
  if (!expression.is_object()) return profile_invalid(profile_message::expected_object);
  if (const json::Value* field = expression.find("field")) {
    if (!field->is_string()) return profile_invalid(profile_message::expected_string);
    if (expression.find("op") != nullptr || expression.find("operands") != nullptr) {
      return profile_invalid("field reference cannot combine operation");
    }
    if (const json::Value* path = expression.find("path")) {
      if (!path->is_array()) return profile_invalid(profile_message::expected_array);
      const json::Array& items = path->as_array();
      if (items.size() > max_derived_path || !std::all_of(items.begin(), items.end(), valid_path_item)) {
        return profile_invalid("invalid derived path");
      }
    }
    return {};
  }
  const json::Value& op = member_or_null(expression, "op");
  if (!op.is_string()) return profile_invalid(profile_message::expected_string);
  if (std::find(derived_operations.begin(), derived_operations.end(), op.as_string()) ==
      derived_operations.end()) {
    return profile_invalid("unsupported derived operation");
  }
  const json::Value& operands = member_or_null(expression, "operands");
  if (!operands.is_array()) return profile_invalid(profile_message::expected_array);
  if (operands.as_array().empty() || (op.as_string() == "mod" && operands.as_array().size() != 2)) {
    return profile_invalid("derived operation arity invalid");
  }
  for (const json::Value& operand : operands.as_array()) {
    KELBRIN_CHECK(validate_derived_expression(operand, depth + 1));
  }
  if (op.as_string() == "clamp") {
    for (const std::string_view bound : {"min", "max"}) {
      if (const json::Value* value = expression.find(bound)) {
        KELBRIN_CHECK(validate_derived_expression(*value, depth + 1));
      }
    }
  }
  return {};
}

Result<void> derived_field_references(const json::Value& expression, std::vector<std::string>& names,
                                      std::size_t depth) {
  if (depth > max_derived_depth) return profile_invalid("derived depth exceeded");
  const json::Value& field = member_or_null(expression, "field");
  if (field.is_string()) {
    names.push_back(field.as_string());
    return {};
  }
  const json::Value& operands = member_or_null(expression, "operands");
  if (operands.is_array()) {
    for (const json::Value& operand : operands.as_array()) {
      KELBRIN_CHECK(derived_field_references(operand, names, depth + 1));
    }
  }
  const json::Value& op = member_or_null(expression, "op");
  if (op.is_string() && op.as_string() == "clamp") {
    for (const std::string_view bound : {"min", "max"}) {
      if (const json::Value* value = expression.find(bound)) {
        KELBRIN_CHECK(derived_field_references(*value, names, depth + 1));
      }
    }
  }
  return {};
}

Result<std::vector<std::string>> order_fields_by_dependency(const json::Value& fields,
                                                            const std::vector<std::string>& requested,
                                                            bool sort_references) {
  std::set<std::string, std::less<>> done;
  std::set<std::string, std::less<>> visiting;
  std::vector<std::string> order;
  std::vector<std::pair<std::string, bool>> stack;
  for (const std::string& start : requested) {
    stack.emplace_back(start, false);
    while (!stack.empty()) {
      auto [name, expanded] = std::move(stack.back());
      stack.pop_back();
      if (expanded) {
        visiting.erase(name);
        done.insert(name);
        order.push_back(std::move(name));
        continue;
      }
      if (done.contains(name)) continue;
      if (!visiting.insert(name).second) return profile_invalid("derived field cycle");
      const json::Value* field = fields.find(name);
      if (field == nullptr) return fail(error_code::field_not_found, name);
      if (visiting.size() + done.size() > max_profile_fields) {
        return profile_invalid("selected profile exceeds 1024 fields");
      }
      std::vector<std::string> references;
      if (const json::Value* derive = field->find("derive")) {
        KELBRIN_CHECK(derived_field_references(*derive, references, 0));
      }
      if (sort_references) {
        std::sort(references.begin(), references.end());
        references.erase(std::unique(references.begin(), references.end()), references.end());
      }
      stack.emplace_back(name, true);
      for (auto it = references.rbegin(); it != references.rend(); ++it) stack.emplace_back(*it, false);
    }
  }
  return order;
}

Result<json::Value> evaluate_derived_field(const json::Value& expression, const FieldValues& values,
                                           std::size_t depth) {
  if (depth > max_derived_depth) return profile_invalid("derived depth exceeded");
  if (expression.is_number()) return expression;
  const json::Value& field = member_or_null(expression, "field");
  if (field.is_string()) return evaluate_reference(expression, values);
  const json::Value& op_value = member_or_null(expression, "op");
  if (!op_value.is_string()) return profile_invalid(profile_message::expected_string);
  const std::string_view op = op_value.as_string();
  const json::Value& operands = member_or_null(expression, "operands");
  if (!operands.is_array()) return profile_invalid(profile_message::expected_array);
  if (operands.as_array().empty()) return profile_invalid("derived operands empty");
  std::vector<double> a;
  for (const json::Value& operand : operands.as_array()) {
    KELBRIN_TRY(const json::Value value, evaluate_derived_field(operand, values, depth + 1));
    if (!value.is_number()) return profile_invalid("derived operand not numeric");
    a.push_back(to_double(value));
  }
  double result = 0;
  if (op == "add") {
    result = -0.0;
    for (const double v : a) result += v;
  } else if (op == "mul") {
    result = 1.0;
    for (const double v : a) result *= v;
  } else if (op == "sub") {
    result = a[0];
    for (std::size_t i = 1; i < a.size(); ++i) result -= a[i];
  } else if (op == "div") {
    result = a[0];
    for (std::size_t i = 1; i < a.size(); ++i) {
      if (a[i] == 0) return fail(error_code::derive_div_zero, "division by zero");
      result /= a[i];
    }
  } else if (op == "mod") {
    if (a.size() != 2 || a[1] == 0) return profile_invalid("unsupported derived op");
    result = std::fmod(a[0], a[1]);
  } else if (op == "min") {
    result = *std::min_element(a.begin(), a.end());
  } else if (op == "max") {
    result = *std::max_element(a.begin(), a.end());
  } else if (op == "clamp") {
    result = a[0];
    if (expression.find("min") != nullptr) {
      KELBRIN_TRY(const double low, evaluate_bound(expression, "min", values, depth + 1));
      result = std::max(result, low);
    }
    if (expression.find("max") != nullptr) {
      KELBRIN_TRY(const double high, evaluate_bound(expression, "max", values, depth + 1));
      result = std::min(result, high);
    }
  } else {
    return profile_invalid("unsupported derived op");
  }
  if (!std::isfinite(result)) return fail(error_code::derive_nonfinite, "derived result nonfinite");
  return json::Value(result);
}

}  // namespace kelbrin::runtime::profile
