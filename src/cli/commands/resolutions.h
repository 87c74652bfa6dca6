// The resolution commands: creating, continuing, supplying and inspecting
// persistent migration operations ("recipes migrate", "analyze migrate",
// "recipes migrate-status" and the `resolutions` group). Each opens the
// store first and then calls the one operation that serves its path; the
// status paths add the opened home to the recovery report and to every
// command line it proposes, so that each runs unchanged on the same home.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"
#include "migration/migration_creation.h"
#include "recovery/recovery_report.h"
#include "store/operations.h"

namespace kelbrin::store {
class Store;
}

namespace kelbrin::cli {

namespace resolution_message {
inline constexpr std::string_view operation_required = "operation id required";
}  // namespace resolution_message

inline constexpr std::string_view recovery_report_schema = "kelbrin.recovery-report.v2";

/// The operations the resolution commands hand their work to; the command
/// fills the real ones, tests put fakes in their place.
struct ResolutionServices {
  migration::MigrationServices migration;
  std::function<Result<json::Value>(const store::Store& store, const json::Value& document)> import_result;
  std::function<Result<json::Value>(const store::PersistentOperation& operation,
                                    const recovery::RecoveryModes& modes)>
      build_report;
};

/// The last `--operation-id`, else the last `--id`, else the first item;
/// OPERATION_REQUIRED otherwise. Any text, the empty one included.
Result<std::string> operation_id_argument(const CommandInvocation& invocation);

/// Sets the report's `home` and appends "--home" `home` to the `argv` of
/// each `engineChange` action and to the `argv` and `argvTemplate` of each
/// method action. Nothing else changes.
void add_home_to_recovery_report(json::Value& report, std::string_view home);

/// The handler of the paths above, with the real operations.
Result<json::Value> dispatch_resolution_command(const CommandInvocation& invocation);
/// The same with the given operations.
Result<json::Value> dispatch_resolution_command(const CommandInvocation& invocation,
                                                const ResolutionServices& services);

/// The handler of "resolutions restart".
Result<json::Value> restart_resolution_command(const CommandInvocation& invocation);

/// What a creation path names, read from its options; the returned
/// readers refer to `invocation`, which must outlive them. Module files
/// are hashed through `digests`, the command's memo, when given.
migration::MigrationCreation migration_creation_from(const CommandInvocation& invocation,
                                                    analysis::VerifiedDigests* digests = nullptr);

}  // namespace kelbrin::cli
