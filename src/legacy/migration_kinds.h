// The kinds `assets migrate` converts, each with the converter registered
// for it, and the list of kinds it reports as supported.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::legacy {

/// Followed by the kind.
inline constexpr std::string_view unregistered_kind_prefix =
    "no historical converter registered for ";
inline constexpr std::string_view unsupported_next_action =
    "retain original input and use templates list to author a current asset";

/// What a converter is given besides the kind.
struct MigrationInput {
  const json::Value& document;              // the parsed input
  const std::filesystem::path& input_path;  // its canonical path
  std::string_view input_sha256;            // SHA-256 text of the bytes parsed
  std::string_view source_schema;           // the source form the command decided
};

/// The kinds reported as supported, in their fixed order ("memory-fixture"
/// is accepted but not listed).
std::span<const std::string_view> supported_migration_kinds();

/// The kinds whose input is a historical recording rather than one document.
bool is_recording_kind(std::string_view kind);

/// The converted document of `input` by the converter registered for
/// `kind` (compared byte for byte), or none when no converter is registered.
std::optional<Result<json::Value>> convert_by_kind(std::string_view kind,
                                                   const MigrationInput& input);

/// ASSET_MIGRATION_UNSUPPORTED with `message` and the details
/// {sourceSchema, supported, nextAction}.
Error migration_unsupported(std::string message, std::string_view source_schema);

}  // namespace kelbrin::legacy
