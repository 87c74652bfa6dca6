#include "migration/migration_identifiers.h"

#include <cassert>

#include "migration/migration_errors.h"

namespace kelbrin::migration {
namespace {

std::string prefixed(std::string_view prefix, std::string_view digest, std::size_t chars) {
  assert(digest.size() >= chars);
  std::string id(prefix);
  id.append(digest.substr(0, chars));
  return id;
}

}  // namespace

std::string default_migration_id(std::string_view fingerprint) {
  return prefixed("migration-", fingerprint, migration_id_digest_chars);
}

std::string restart_successor_id(std::string_view fingerprint) {
  return prefixed("migration-restart-", fingerprint, migration_id_digest_chars);
}

std::string journal_source_id(const json::Array& corrupt_entries, std::string_view base_id,
                              std::string_view digest) {
  if (corrupt_entries.empty()) return std::string(base_id);
  return prefixed("migration-source-recovered-", digest, journal_id_digest_chars);
}

Error module_input_required_error(std::string_view message) {
  return new_error(error_code::module_input_required, std::string(message));
}

}  // namespace kelbrin::migration
