#include "runtime/runtime_command_helpers.h"

#include <limits>

#include "core/unsigned_integer.h"

namespace kelbrin::runtime {

namespace {

constexpr std::uint64_t largest_offset_magnitude =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

}  // namespace

Result<std::vector<std::int64_t>> parse_signed_offsets(std::span<const std::string> texts) {
  std::vector<std::int64_t> offsets;
  offsets.reserve(texts.size());
  for (const std::string& text : texts) {
    const bool negative = !text.empty() && text.front() == '-';
    KELBRIN_TRY(const std::uint64_t magnitude,
                parse_unsigned(json::Value(negative ? text.substr(1) : text)));
    if (magnitude > largest_offset_magnitude) {
      return fail(error_code::offset_invalid, std::string(offset_too_large_message));
    }
    const auto value = static_cast<std::int64_t>(magnitude);
    offsets.push_back(negative ? -value : value);
  }
  return offsets;
}

std::vector<std::string> collect_field_names_split_commas(std::span<const std::string> field,
                                                          std::span<const std::string> fields) {
  std::vector<std::string> names;
  for (std::span<const std::string> values : {field, fields}) {
    for (const std::string& value : values) {
      std::size_t from = 0;
      for (std::size_t comma = value.find(','); comma != std::string::npos;
           comma = value.find(',', from)) {
        names.push_back(value.substr(from, comma - from));
        from = comma + 1;
      }
      names.push_back(value.substr(from));
    }
  }
  return names;
}

std::vector<std::string> collect_module_names(const std::vector<Module>& modules) {
  std::vector<std::string> names;
  names.reserve(modules.size());
  for (const Module& m : modules) names.push_back(m.name);
  return names;
}

std::vector<std::string> retain_unlisted_module_names(const std::vector<std::string>& names,
                                                      const std::vector<json::Value>& entries) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    bool listed = false;
    for (const json::Value& entry : entries) {
      const json::Value* module = entry.find("module");
      if (module != nullptr && module->is_string() && module->as_string() == name) {
        listed = true;
        break;
      }
    }
    if (!listed) kept.push_back(name);
  }
  return kept;
}

}  // namespace kelbrin::runtime
