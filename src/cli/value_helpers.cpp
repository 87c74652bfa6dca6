#include "cli/value_helpers.h"

#include "json/writer.h"

namespace kelbrin::cli {

std::vector<std::string> collect_json_strings(const json::Array& values) {
  std::vector<std::string> texts;
  for (const json::Value& v : values) {
    if (v.is_string()) texts.push_back(v.as_string());
  }
  return texts;
}

std::vector<std::string> collect_name_value_strings(const json::Object& object) {
  std::vector<std::string> texts;
  for (const json::Member& m : object) {
    texts.push_back(m.key + "=" +
                    (m.value.is_string() ? m.value.as_string() : json::to_compact_string(m.value)));
  }
  return texts;
}

bool string_lists_equal(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

std::string_view trim_trailing_newline(std::string_view text) {
  if (!text.ends_with('\n')) return text;
  text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

}  // namespace kelbrin::cli
