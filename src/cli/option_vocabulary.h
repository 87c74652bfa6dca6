// The option vocabulary of the command line: every option id, how it takes
// values, its placeholder, its help text (generic or narrowed by a command
// path), the seven option groups, and the JSON definition that describe
// prints. Static data and pure functions only.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kelbrin::cli {

struct CommandCatalogEntry;

/// Number of flag ids (options without a value).
inline constexpr std::size_t flag_id_count = 8;
/// Number of value option ids.
inline constexpr std::size_t value_option_id_count = 118;
/// Number of value ids that take one or more words per occurrence.
inline constexpr std::size_t list_option_id_count = 14;

/// Flags in table order; this order is the flag order of help and of collection.
extern const std::array<std::string_view, flag_id_count> flag_ids;
/// Value options in table order; this order is the value order of help and of collection.
extern const std::array<std::string_view, value_option_id_count> value_option_ids;
/// Value options that take one or more words per occurrence (describe: `repeatable`).
extern const std::array<std::string_view, list_option_id_count> list_option_ids;

bool is_flag_id(std::string_view id);
bool is_value_option_id(std::string_view id);
bool is_list_option_id(std::string_view id);

/// The placeholder shown after the long option ("VALUE" for ids not listed).
std::string_view option_value_name(std::string_view id);
/// The help text of `id` for `path`: the path-specific text when there is one,
/// else the generic text; the empty path always gives the generic text.
std::string_view option_help_text(std::string_view id, std::string_view path);
/// Member ids of an option group, in order; empty for an unknown group.
std::vector<std::string_view> option_group_members(std::string_view group);
/// The option ids of a command: its groups' members, then its own options, each once.
std::vector<std::string_view> command_option_ids(const CommandCatalogEntry& entry);
/// {flags, name, repeatable, summary, type, valueName} of `id` for `path`.
json::Value option_definition(std::string_view id, std::string_view path);

}  // namespace kelbrin::cli
