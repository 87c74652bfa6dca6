// Small queries the regression commands share: over asset reference lists,
// recorded events, result scopes, case parameters and stored records.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/identity_records.h"
#include "json/value.h"
#include "store/records.h"

namespace kelbrin::regressions {

/// Asset kind of a script entry or dependency source file.
inline constexpr std::string_view script_source_kind = "script-source";

/// Some entry's `sha256` equals the text byte for byte.
bool any_string_equals(std::span<const AssetRef> refs, std::string_view sha256);
/// The first entry with that `sha256`, those `bytes` and kind "recording".
const AssetRef* find_recording_asset(std::span<const AssetRef> refs, std::string_view sha256, std::uint64_t bytes);
/// The entries of kind "script-source", in list order.
std::vector<const AssetRef*> collect_script_source_assets(std::span<const AssetRef> refs);
/// Copies of every entry except the "script-source" ones whose path is in `paths`.
std::vector<AssetRef> collect_unlisted_script_sources(std::span<const AssetRef> refs,
                                                      const std::set<std::string, std::less<>>& paths);

/// The module values of successful "module" and "modules" events, in order.
std::vector<const json::Value*> find_module_event_responses(const json::Value& events);
/// Copies of the `scope` members of the objects that have one, in order.
json::Array first_scope_values(const json::Value& values);
/// "name=value" per entry, in name order.
std::vector<std::string> collect_map_name_value_strings(const std::map<std::string, std::string, std::less<>>& map);

/// {caseRef, case} per record.
json::Array case_refs_to_json(std::span<const store::StoredRecord> records);
/// {id, assets} per record.
json::Array id_assets_to_json(std::span<const store::StoredRecord> records);

/// Stable sort by sha256, then kind, then path (absent first), then drops
/// each entry equal in all members to the one before it.
void sort_and_dedup_asset_refs(std::vector<AssetRef>& refs);

/// "insufficient-evidence" for an error that says the evidence could not be
/// replayed, "fail" for every other code.
std::string_view execution_error_status(std::string_view code);

/// The compact JSON text of a value (a string in its quoted form).
std::string json_value_text(const json::Value& value);

}  // namespace kelbrin::regressions
