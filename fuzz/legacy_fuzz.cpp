// libFuzzer target for historical recordings and documents.
//
// The first byte picks a migration kind; the rest is the input. For a
// recording kind the input is a historical log: a log that reads, checks
// and migrates gives a run recording that validates against its current
// kind. For any other kind the input is a JSON document: one that converts
// gives a document in a current form (its schema names a current kind, so
// the check the command runs next judges it; a converter only reshapes).
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/sha256.h"
#include "fuzz_check.h"
#include "json/reader.h"
#include "legacy/historical_recording_reader.h"
#include "legacy/migration_kinds.h"
#include "legacy/profile_recording_migration.h"
#include "schema/document_validation.h"
#include "schema/schema_errors.h"

namespace {

namespace legacy = kelbrin::legacy;
using kelbrin::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto kinds = legacy::supported_migration_kinds();
  const std::string_view kind = kinds[data[0] % kinds.size()];
  const std::string_view input = kelbrin::fuzz::text_of(data + 1, size - 1);

  if (legacy::is_recording_kind(kind)) {
    (void)legacy::parse_legacy_recording(input);
    auto migrated = legacy::migrate_profile_recording(input, std::nullopt, {});
    if (migrated) {
      auto valid = kelbrin::schema::validate_current_asset(*migrated);
      check(valid.has_value(), "a migrated recording does not validate");
    }
    return 0;
  }
  auto document = kelbrin::json::parse_json_bytes(input);
  if (!document) return 0;
  const std::filesystem::path path = "/fuzz/input.json";
  const std::string sha = kelbrin::sha256_hex(input);
  const legacy::MigrationInput migration{*document, path, sha, ""};
  auto converted = legacy::convert_by_kind(kind, migration);
  if (converted && *converted) {
    auto valid = kelbrin::schema::validate_current_asset(**converted);
    namespace code = kelbrin::schema::error_code;
    check(valid || (valid.error().code != code::schema_required &&
                    valid.error().code != code::migration_required),
          "a converted document is not in a current form");
  }
  return 0;
}
