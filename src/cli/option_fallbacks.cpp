#include "cli/option_fallbacks.h"

#include <initializer_list>

namespace kelbrin::cli {
namespace {

const std::string* last_value(const OptionMap& options, std::string_view id) {
  auto found = options.find(id);
  if (found == options.end() || found->second.empty()) return nullptr;
  return &found->second.back();
}

/// The value at the end of a chain of object members.
const json::Value* member_path(const json::Value& document, std::initializer_list<std::string_view> keys) {
  const json::Value* at = &document;
  for (std::string_view key : keys) {
    if (!at->is_object()) return nullptr;
    at = at->find(key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

std::optional<std::string_view> text_at(std::optional<std::string_view> explicit_value, const json::Value& document,
                                        std::initializer_list<std::string_view> keys) {
  if (explicit_value) return explicit_value;
  const json::Value* value = member_path(document, keys);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->as_string());
}

}  // namespace

std::optional<std::string> last_input_option(std::optional<std::string> explicit_value, const OptionMap& options) {
  if (explicit_value) return explicit_value;
  const std::string* value = last_value(options, "input");
  return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

std::optional<std::string> last_file_option(std::optional<std::string> explicit_value, const OptionMap& options) {
  if (explicit_value) return explicit_value;
  const std::string* value = last_value(options, "file");
  return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

std::optional<std::string_view> last_id_option(std::optional<std::string_view> explicit_value, const OptionMap& options) {
  if (explicit_value) return explicit_value;
  const std::string* value = last_value(options, "id");
  return value != nullptr ? std::optional<std::string_view>(*value) : std::nullopt;
}

std::optional<std::string_view> last_hash_option(std::optional<std::string_view> explicit_value,
                                                 const OptionMap& options) {
  if (explicit_value) return explicit_value;
  const std::string* value = last_value(options, "hash");
  return value != nullptr ? std::optional<std::string_view>(*value) : std::nullopt;
}

std::optional<std::span<const json::Value>> dependencies_array_field(
    std::optional<std::span<const json::Value>> explicit_value, const json::Value& document) {
  if (explicit_value) return explicit_value;
  const json::Value* value = member_path(document, {"dependencies"});
  if (value == nullptr || !value->is_array()) return std::nullopt;
  return std::span<const json::Value>(value->as_array());
}

std::optional<std::string_view> module_string_field(std::optional<std::string_view> explicit_value,
                                                    const json::Value& document) {
  return text_at(explicit_value, document, {"module"});
}

std::optional<std::string_view> module_object_name_field(std::optional<std::string_view> explicit_value,
                                                         const json::Value& document) {
  return text_at(explicit_value, document, {"module", "name"});
}

std::optional<std::string_view> profile_module_field(std::optional<std::string_view> explicit_value,
                                                     const json::Value& document) {
  return text_at(explicit_value, document, {"profile", "module"});
}

std::optional<std::string_view> profile_module_name_field(std::optional<std::string_view> explicit_value,
                                                          const json::Value& document) {
  return text_at(explicit_value, document, {"profile", "module", "name"});
}

std::optional<std::string_view> context_recipe_revision_field(std::optional<std::string_view> explicit_value,
                                                              const json::Value& document) {
  return text_at(explicit_value, document, {"context", "recipeRevision"});
}

std::optional<std::pair<std::string_view, std::string_view>> split_at_first_hyphen(std::string_view text) {
  std::size_t hyphen = text.find('-');
  if (hyphen == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, hyphen), text.substr(hyphen + 1)};
}

}  // namespace kelbrin::cli
