// Reading a home-migration record ("kelbrin.home-migration.v2") from its
// text: every field of the plan and of each file entry at most once
// ("duplicate field `<key>`"), further fields skipped, the array form
// accepted, and every fault reported as JSON_INVALID with the line and
// column of the record's text where it was found.
#pragma once

#include <string_view>
#include <vector>

#include "json/record_fwd.h"
#include "json/text_record_reader.h"
#include "store/home_migration.h"

namespace kelbrin::store {

/// The next value of the text as the plan's file list: an array of
/// {path, sha256, bytes} entries (all three required, `bytes` a u64).
json::ReadResult<std::vector<MigrationFile>> migration_file_from_json(json::JsonTextCursor& cursor);

/// The whole text as a plan; only blanks may follow it.
json::ReadResult<HomeMigration> home_migration_from_json(std::string_view text);

}  // namespace kelbrin::store
