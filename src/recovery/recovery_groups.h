// Recovery groups: methods of a migration operation that stopped in the
// same stage, with the same code, on the same exact inputs and with the
// same observed coverage.
//
// A group's id is "recovery-group-" and the first 24 hexadecimal digits of
// the SHA-256 of the canonical JSON of its key {stage, code, sourceIdentity,
// moduleIdentity, unobservedDomains, requiredInputs, captureSources,
// coverage}; the same operation always yields the same ids. The first
// method of a group decides every member except `methodCount` and
// `evidencePointers`, which every method extends.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "recovery/recovery_methods.h"

namespace kelbrin::recovery {

inline constexpr std::string_view recovery_group_prefix = "recovery-group-";
/// Digest characters after the prefix of a group id (hexadecimal digits).
inline constexpr std::size_t recovery_group_digest_chars = 24;

/// Group records by id, in ascending byte order of the ids.
using RecoveryGroupMap = std::map<std::string, json::Value, std::less<>>;

/// The first archived recipe manifest of `data.recipes` whose recipe has this id.
const json::Value* find_recipe_manifest(const json::Value& data, std::string_view recipe_id);
/// The manifest's first method with this id (without an id: the first
/// method that has no text id).
const json::Value* find_declared_method(const json::Value* manifest,
                                        const std::optional<std::string>& method_id);

/// "recovery-group-" and 24 digits of the digest of `key`.
std::string recovery_group_id(const json::Value& key);

/// Derives the facts of one remaining entry, creates or extends its group
/// and returns the facts with the group id.
RecoveryEntryFacts place_in_recovery_group(std::string_view operation_id, const json::Value& data,
                                           const json::Value& entry, RecoveryGroupMap& groups);

}  // namespace kelbrin::recovery
