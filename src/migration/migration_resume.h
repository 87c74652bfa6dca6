// Continuing a stored migration operation: the operation must be of kind
// "migration" and recorded by this engine; its source evidence is verified
// again, the command's replacement inputs are applied, and it is run again
// under the same id. Nothing is written before the kind and engine checks
// pass; an operation refused there stays exactly as stored.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "analysis/input_file_system.h"
#include "core/error.h"
#include "json/value.h"
#include "migration/apply_migration_inputs.h"
#include "migration/linked_restart.h"

namespace kelbrin::store {
class Store;
struct PersistentOperation;
}  // namespace kelbrin::store

namespace kelbrin::migration {

namespace error_code {
inline constexpr std::string_view engine_changed = "ENGINE_CHANGED";
}  // namespace error_code

namespace resume_message {
inline constexpr std::string_view expected_migration = "expected migration";
inline constexpr std::string_view engine_changed = "restart this retained operation with the current engine";
inline constexpr std::string_view restart_next_action =
    "Use resolutions restart to create a successor with retained inputs and fresh target analysis; the "
    "original operation is preserved.";
inline constexpr std::string_view target_files_missing =
    "migration target files are missing at their recorded paths; restore them and resume";
inline constexpr std::string_view target_paths_unrecorded =
    "migration target files were never retained and the operation records no paths for them; repeat the "
    "migration with the files";
}  // namespace resume_message

/// Journals an operation's source evidence (the real one is
/// `journal_source_evidence`); changes the operation only on success.
using SourceJournal =
    std::function<Result<void>(const store::Store& store, store::PersistentOperation& operation,
                               bool check_publication_closure)>;

/// What creation and resumption hand work to: the run and the journal.
struct MigrationServices {
  MigrationRun run;
  SourceJournal journal;
};

/// The store's home folder as text (characters without a text form become
/// U+FFFD), as next-step command lines name it.
std::string store_home_text(const store::Store& store);

/// ENGINE_CHANGED for the operation `operation_id` whose data recorded
/// `recorded` (null when absent), with the restart command for `home`.
Error engine_changed_error(const json::Value& recorded, std::string_view operation_id, std::string_view home);

/// The run's result after the checks above, or the first error. An
/// operation stopped while its target files were being retained
/// ("assets-pending" or "missing-input") retains them first from the paths
/// recorded at creation (data.inputs), as creation itself would. A file that
/// is not there, or an older operation that recorded no paths, is
/// ASSET_INPUT_UNAVAILABLE naming each missing file and the command to run.
Result<json::Value> resume_migration_operation(const MigrationInputOptions& options, const store::Store& store,
                                               const std::string& operation_id, const MigrationServices& services,
                                               analysis::InputFileSystem& files);

}  // namespace kelbrin::migration
