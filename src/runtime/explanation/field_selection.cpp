/*
 * Finds the value a field name stands for in a query's output. The output is first stripped of its
 * envelope, then a name starting with "/" is followed as a JSON Pointer and any other is looked up
 * as a plain key. A pointer that leads nowhere gives a default `json::Value`, not an error.
 */
#include "runtime/explanation/field_selection.h"

#include <charconv>
#include <string>

namespace kelbrin::runtime::explanation {

namespace {

/// One reference token unescaped ("~1" is "/", "~0" is "~"); false on a
/// "~" followed by anything else.
bool unescape_token(std::string_view token, std::string& out) {
  // `out` is reused from token to token, so it is cleared first. Unescaping in a single pass
  // matters: "~01" becomes "~1", where replacing in two passes could turn it into "/".
  out.clear();
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '~') {
      out += token[i];
      continue;
    }
    if (i + 1 >= token.size()) return false;
    const char next = token[++i];
    if (next == '0') {
      out += '~';
    } else if (next == '1') {
      out += '/';
    } else {
      return false;
    }
  }
  return true;
}

/// An array index: "0" or digits without a leading zero.
bool array_index(const std::string& token, std::size_t& index) {
  if (token.empty() || (token.size() > 1 && token.front() == '0')) return false;
  // The whole token has to be consumed, so "1x" and "-" are refused, and so is a number too large
  // for `std::size_t`.
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
  return ec == std::errc() && end == token.data() + token.size();
}

}  // namespace

const json::Value& member_or_null(const json::Value& value, std::string_view key) {
  return value.member_or_null(key);
}

// The envelope is removed only when its "result" is an object with "fields"; otherwise the output
// itself is returned. Either way the reference points into `output`.
const json::Value& unwrap_query_result(const json::Value& output) {
  const json::Value& result = member_or_null(output, "result");
  if (result.is_object() && result.find("fields") != nullptr) return result;
  return output;
}

json::Value resolve_json_pointer(const json::Value& value, std::string_view pointer) {
  if (pointer.empty()) return value;
  if (pointer.front() != '/') return {};
  const json::Value* at = &value;
  std::string token;
  // Starts after the leading slash. "/a/b" yields "a", then "b"; "/a/" ends with an empty token,
  // which is looked up as a key of its own.
  std::size_t start = 1;
  while (true) {
    const std::size_t slash = pointer.find('/', start);
    const std::string_view raw =
        pointer.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!unescape_token(raw, token)) return {};
    if (at->is_object()) {
      at = at->find(token);
      if (at == nullptr) return {};
    } else if (at->is_array()) {
      std::size_t index = 0;
      if (!array_index(token, index) || index >= at->as_array().size()) return {};
      at = &at->as_array()[index];
    } else {
      return {};
    }
    if (slash == std::string_view::npos) return *at;
    start = slash + 1;
  }
}

json::Value select_field_value(const json::Value& unwrapped, std::string_view field) {
  if (field.starts_with('/')) return resolve_json_pointer(unwrapped, field);
  const json::Value& fields = member_or_null(unwrapped, "fields");
  // An entry in "fields" takes precedence over a top-level member of the same name.
  if (const json::Value* found = fields.find(field)) return *found;
  return member_or_null(unwrapped, field);
}

}  // namespace kelbrin::runtime::explanation
