// Values taken from an explicit argument when given, else from the
// command's options or a document. Each returns nothing when any step of
// the look-up is missing or of another JSON type.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "cli/command_invocation.h"
#include "json/value.h"

namespace kelbrin::cli {

/// The explicit path, else the last value of option `input`.
std::optional<std::string> last_input_option(std::optional<std::string> explicit_value, const OptionMap& options);
/// The explicit path, else the last value of option `file`.
std::optional<std::string> last_file_option(std::optional<std::string> explicit_value, const OptionMap& options);
/// The explicit text, else the last value of option `id`.
std::optional<std::string_view> last_id_option(std::optional<std::string_view> explicit_value, const OptionMap& options);
/// The explicit text, else the last value of option `hash`.
std::optional<std::string_view> last_hash_option(std::optional<std::string_view> explicit_value,
                                                 const OptionMap& options);

/// `dependencies`, when an array.
std::optional<std::span<const json::Value>> dependencies_array_field(
    std::optional<std::span<const json::Value>> explicit_value, const json::Value& document);
/// `module`, when a string.
std::optional<std::string_view> module_string_field(std::optional<std::string_view> explicit_value,
                                                    const json::Value& document);
/// `module.name`.
std::optional<std::string_view> module_object_name_field(std::optional<std::string_view> explicit_value,
                                                         const json::Value& document);
/// `profile.module`, when a string.
std::optional<std::string_view> profile_module_field(std::optional<std::string_view> explicit_value,
                                                     const json::Value& document);
/// `profile.module.name`.
std::optional<std::string_view> profile_module_name_field(std::optional<std::string_view> explicit_value,
                                                          const json::Value& document);
/// `context.recipeRevision`.
std::optional<std::string_view> context_recipe_revision_field(std::optional<std::string_view> explicit_value,
                                                              const json::Value& document);

/// The text before and after its first "-"; nothing without one.
std::optional<std::pair<std::string_view, std::string_view>> split_at_first_hyphen(std::string_view text);

}  // namespace kelbrin::cli
