// Stable ids of migration operations and of the operations that serve them,
// derived from a SHA-256 text (64 lower-case hexadecimal characters) of the
// operation's identity, so that equal inputs lead to the same operation.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::migration {

/// Digest characters kept in a migration or successor id.
inline constexpr std::size_t migration_id_digest_chars = 24;
/// Digest characters kept in a recovered source-journal id.
inline constexpr std::size_t journal_id_digest_chars = 32;

/// "migration-" and the first 24 characters of the fingerprint.
std::string default_migration_id(std::string_view fingerprint);
/// "migration-restart-" and the first 24 characters of the fingerprint.
std::string restart_successor_id(std::string_view fingerprint);
/// The base id when no source asset was found corrupt, else
/// "migration-source-recovered-" and the first 32 characters of the digest.
std::string journal_source_id(const json::Array& corrupt_entries, std::string_view base_id,
                              std::string_view digest);
/// MODULE_INPUT_REQUIRED with `message`, null details.
Error module_input_required_error(std::string_view message);

}  // namespace kelbrin::migration
