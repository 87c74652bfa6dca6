// Moving a whole store home to a new folder without writing into the source.
//
// A migration is a plan, "kelbrin.home-migration.v2", kept as a record in the
// `migrations` folder beside the saved home configuration and rewritten
// after each stage. Every file of the source is copied into a stage folder
// beside the destination (each through a flushed temporary sibling linked
// into place, so a copy is either absent or whole) and verified against the
// SHA-256 recorded for it; the stage is published by one rename; the new
// home is opened, reindexed and checked for integrity; the saved home is
// then switched to it. Each stage is safe to run again, so an interrupted migration resumes from its
// record and at every point either the old home or the new one is complete.
//
// States: "planned" -> "copied" -> "published" -> "complete".
// The stage is "<destination's last component>.kelbrin-migrate-<id>" beside
// the destination and holds the marker ".kelbrin-migration.json" {id}, which
// stays in the new home.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/record.h"
#include "store/home.h"

namespace kelbrin::store {

inline constexpr std::string_view home_migration_schema = "kelbrin.home-migration.v2";
/// Name of the marker that ties a stage (and later the new home) to one migration.
inline constexpr std::string_view home_migration_marker = ".kelbrin-migration.json";
/// Infix of the stage folder's name.
inline constexpr std::string_view home_migration_stage_infix = ".kelbrin-migrate-";

namespace migration_state {
inline constexpr std::string_view planned = "planned";
inline constexpr std::string_view copied = "copied";
inline constexpr std::string_view published = "published";
inline constexpr std::string_view complete = "complete";
}  // namespace migration_state

namespace home_migration_error_code {
inline constexpr std::string_view path_invalid = "HOME_MIGRATION_PATH_INVALID";
inline constexpr std::string_view destination_exists = "HOME_MIGRATION_DESTINATION_EXISTS";
inline constexpr std::string_view invalid = "HOME_MIGRATION_INVALID";
inline constexpr std::string_view conflict = "HOME_MIGRATION_CONFLICT";
inline constexpr std::string_view check_failed = "HOME_MIGRATION_CHECK_FAILED";
inline constexpr std::string_view not_found = "HOME_MIGRATION_NOT_FOUND";
inline constexpr std::string_view copy_conflict = "COPY_CONFLICT";
inline constexpr std::string_view copy_source_changed = "COPY_SOURCE_CHANGED";
}  // namespace home_migration_error_code

namespace home_migration_message {
inline constexpr std::string_view not_regular = "migration only accepts regular files";
inline constexpr std::string_view not_found = "home migration not found: ";
inline constexpr std::string_view not_found_next_action =
    "use the id that home migrate answered, with the same configuration folder";
inline constexpr std::string_view escapes_root = "source escapes root";
inline constexpr std::string_view separate = "source and destination must be separate directories";
inline constexpr std::string_view destination_exists = "choose a new destination directory";
inline constexpr std::string_view needs_basename = "destination needs a basename";
inline constexpr std::string_view stage_identity = "migration stage identity differs";
inline constexpr std::string_view stage_owner = "migration stage belongs to another operation";
inline constexpr std::string_view destination_owner = "destination belongs to another operation";
inline constexpr std::string_view source_set_changed =
    "source home files changed since the migration was planned";
inline constexpr std::string_view copy_differs = "existing destination differs from expected file";
inline constexpr std::string_view source_changed = "source file changed since the migration was planned: ";
inline constexpr std::string_view integrity_failed = "copied home failed integrity verification";
/// The way on from a migration that stopped after its plan was recorded:
/// the text before and after the migration's id.
inline constexpr std::string_view recover_next_action_before =
    "Mend what the error names in the source home (or end the program that changes it), then run: "
    "kelbrin home recover --id ";
inline constexpr std::string_view recover_next_action_after =
    " (it copies the source as it then stands and checks the new home again)";
inline constexpr std::string_view destination_of_migration = "the destination is the new home of migration ";
}  // namespace home_migration_message

struct MigrationFile {
  std::string path;  // relative to the source home, "/" separated
  std::string sha256;
  std::uint64_t bytes = 0;
  friend bool operator==(const MigrationFile&, const MigrationFile&) = default;
};

struct HomeMigration {
  std::string schema;
  std::string id;
  std::string source;       // canonical
  std::string destination;  // absolute
  std::string stage;
  std::string state;
  std::vector<MigrationFile> files;
  bool switchHome = true;
  friend bool operator==(const HomeMigration&, const HomeMigration&) = default;
};

/// Every field required; further keys are skipped.
const json::Record<HomeMigration>& home_migration_record();
/// {path, sha256, bytes}, all required; further keys are skipped.
const json::Record<MigrationFile>& migration_file_record();

/// Appends every regular file below `folder` (paths relative to `root`),
/// leaving out the lock, a top-level migration marker, the index files and
/// the staging folder. A link on the way is ASSET_PATH_ESCAPE.
Result<void> collect_home_files(std::string_view root, std::string_view folder,
                                std::vector<MigrationFile>& files);

/// The stage folder of a migration to `destination`; HOME_MIGRATION_PATH_INVALID
/// "destination needs a basename" when it has no last component.
Result<std::string> home_migration_stage_path(std::string_view destination, std::string_view id);

/// <configuration folder>/migrations
Result<std::string> home_migration_records_folder(const HomeRequest& request);
/// <configuration folder>/migrations/<sha256 of id>.json
Result<std::string> home_migration_record_path(const HomeRequest& request, std::string_view id);
/// Removes the temporary siblings that record writes stopped midway left in
/// the migrations folder, and those of the saved home configuration beside
/// it, never one a live writer marks; how many went.
Result<std::uint64_t> remove_leftover_record_temporaries(const HomeRequest& request);
/// Pretty text, two-space indent, no final line feed, replaced by a move.
Result<void> write_home_migration_record(std::string_view path, const HomeMigration& plan);
Result<HomeMigration> load_home_migration(std::string_view id, const HomeRequest& request);
/// HOME_MIGRATION_NOT_FOUND "home migration not found: <id>" with details
/// {id, path, nextAction} when no record of the id a user named exists.
Result<void> check_home_migration_exists(std::string_view id, const HomeRequest& request);
/// The plan as a JSON value.
Result<json::Value> home_migration_to_json(const HomeMigration& plan);

/// True when `inner` is `outer` or lies below it, component by component.
bool path_within(std::string_view inner, std::string_view outer);

/// Runs the plan from its recorded state to "complete"; see the header comment.
Result<HomeMigration> execute_home_migration(HomeMigration plan, const HomeRequest& request);

/// Plans and executes the migration of the home `source` to the new folder
/// `destination` (both absolutised here), holding the source's mutation
/// lock from before the files are listed until the execution returns. The
/// leftover record temporaries go first: a migration stopped before its
/// first record was whole leaves no id to recover.
Result<HomeMigration> migrate_home(std::string_view source, std::string_view destination,
                                   const HomeRequest& request);

/// Removes the leftover record temporaries, loads the plan and, unless it
/// is complete, holds the source's mutation lock, refuses
/// (HOME_MIGRATION_CONFLICT) when the source's file set is no longer the
/// planned one, and executes it.
Result<HomeMigration> resume_home_migration(std::string_view id, const HomeRequest& request);

}  // namespace kelbrin::store
