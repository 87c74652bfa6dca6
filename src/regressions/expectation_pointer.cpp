#include "regressions/expectation_pointer.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "regressions/regression_errors.h"

namespace kelbrin::regressions {
namespace {

constexpr std::string_view any_expectation_pointer = "/expectations/pointer";

/// An array index as RFC 6901 spells it: "0", or digits without a leading zero.
std::optional<std::size_t> strict_index(std::string_view token) {
  if (token.empty() || (token.size() > 1 && token.front() == '0')) return std::nullopt;
  std::size_t index = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return index;
}

/// An index as the indeterminate walk reads it: one optional "+", then
/// decimal digits, leading zeros allowed.
std::optional<std::size_t> lenient_index(std::string_view token) {
  if (token.starts_with('+')) token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  std::size_t index = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return index;
}

bool marks_indeterminate(const json::Value& value) {
  if (!value.is_object()) return false;
  const json::Value* mark = value.find("indeterminate");
  if (mark == nullptr || mark->is_null() || mark->is_object()) return false;
  return !(mark->is_bool() && !mark->as_bool());
}

}  // namespace

Error error_with_instance_pointer(std::string_view code, std::string_view pointer, std::string_view message) {
  return error_with_details(new_error(code, std::string(message)),
                            json::make_object({{"instancePointer", json::Value(pointer)}}));
}

Result<std::vector<std::string>> split_json_pointer(std::string_view pointer) {
  std::vector<std::string> tokens;
  std::string token;
  for (std::size_t i = 1; i <= pointer.size(); ++i) {
    if (i == pointer.size() || pointer[i] == '/') {
      tokens.push_back(std::move(token));
      token.clear();
      continue;
    }
    if (pointer[i] != '~') {
      token.push_back(pointer[i]);
      continue;
    }
    const char next = i + 1 < pointer.size() ? pointer[i + 1] : '\0';
    if (next != '0' && next != '1') {
      return fail(error_with_instance_pointer(error_code::pointer_invalid, any_expectation_pointer,
                                              message::pointer_escape));
    }
    token.push_back(next == '0' ? '~' : '/');
    ++i;
  }
  return tokens;
}

Result<std::vector<std::string>> parse_expectation_pointer(std::string_view pointer) {
  if (pointer.empty()) return std::vector<std::string>{};
  if (pointer.front() != '/') {
    return fail(error_with_instance_pointer(error_code::pointer_invalid, any_expectation_pointer,
                                            message::pointer_start));
  }
  return split_json_pointer(pointer);
}

const json::Value* lookup_json_pointer(const json::Value& root, const std::vector<std::string>& tokens) {
  const json::Value* current = &root;
  for (const std::string& token : tokens) {
    if (current->is_object()) {
      current = current->find(token);
    } else if (current->is_array()) {
      auto index = strict_index(token);
      const json::Array& array = current->as_array();
      current = index && *index < array.size() ? &array[*index] : nullptr;
    } else {
      current = nullptr;
    }
    if (current == nullptr) return nullptr;
  }
  return current;
}

bool field_marked_indeterminate(const json::Value& envelope, const std::vector<std::string>& tokens) {
  if (tokens.size() >= 3 && tokens[0] == "result" && tokens[1] == "fields") {
    const json::Value* result = envelope.find("result");
    const json::Value* marks = result != nullptr && result->is_object() ? result->find("indeterminate") : nullptr;
    if (marks != nullptr && marks->is_object() && marks->find(tokens[2]) != nullptr) return true;
  }
  static const json::Value null_value;
  const json::Value* current = &envelope;
  for (const std::string& token : tokens) {
    if (marks_indeterminate(*current)) return true;
    const json::Value* next = nullptr;
    if (current->is_object()) {
      next = current->find(token);
    } else if (current->is_array()) {
      auto index = lenient_index(token);
      const json::Array& array = current->as_array();
      if (index && *index < array.size()) next = &array[*index];
    }
    current = next != nullptr ? next : &null_value;
  }
  return false;
}

}  // namespace kelbrin::regressions
