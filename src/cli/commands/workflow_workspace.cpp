// "workspace init", "workspace status" and "workspace adopt": the marker
// `.kelbrin/workspace.json` ("kelbrin.workspace.v2": {schema, directory,
// home, reports, createdAt}) of a folder an agent works in, and the
// adoption of an older workspace's file as an immutable record.
#include <filesystem>
#include <string_view>
#include <vector>

#include "cli/cli_files.h"
#include "cli/commands/store_commands.h"
#include "cli/commands/workflow.h"
#include "cli/dispatch.h"
#include "cli/output_guard.h"
#include "platform/files.h"
#include "recipes/record_save_inputs.h"
#include "schema/document_validation.h"
#include "store/home.h"
#include "store/pending_operations.h"
#include "store/store_files.h"
#include "store/store_values.h"
#include "core/utf8_path.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view workspace_schema = "kelbrin.workspace.v2";
constexpr std::string_view workspace_kind = "workspace";
constexpr std::string_view marker_relative = ".kelbrin/workspace.json";
constexpr std::string_view reports_folder = "Analyze";
constexpr std::string_view adoption_kind = "workspace-import";
constexpr std::string_view adopted_asset_kind = "legacy-workspace-input";
constexpr std::string_view init_next_action = "workspace init --workspace path";

struct Workspace {
  std::string folder;  // as taken: the option's text or the current folder
  std::string marker;
};

Result<Workspace> workspace_of(const CommandInvocation& invocation) {
  KELBRIN_TRY(std::string current, platform::current_directory());
  std::optional<std::string> folder = option_value(invocation.options, "workspace");
  if (!folder) folder = option_value(invocation.options, "path");
  Workspace workspace;
  workspace.folder = folder ? *folder : current;
  workspace.marker = path_utf8(utf8_path(workspace.folder) / utf8_path(marker_relative));
  return workspace;
}

Result<json::Value> read_marker(const Workspace& workspace) {
  KELBRIN_TRY(json::Value marker, read_json_input(workspace.marker));
  KELBRIN_CHECK(schema::validate_document(marker, workspace_kind));
  return marker;
}

Result<json::Value> init(const CommandInvocation& invocation, const Workspace& workspace) {
  KELBRIN_CHECK(check_output_target(invocation, workspace.folder));
  KELBRIN_TRY(auto present, platform::file_attributes(workspace.marker, platform::LinkMode::follow));
  if (present) return read_marker(workspace);
  KELBRIN_CHECK(platform::create_directories(path_utf8(utf8_path(workspace.folder) / utf8_path(reports_folder))));
  KELBRIN_TRY(store::HomeResolution home, store::resolve_home(home_request_from(invocation.options)));
  KELBRIN_TRY(std::string directory, platform::canonical_path(workspace.folder));
  json::Object marker;
  marker.set("schema", workspace_schema);
  marker.set("directory", std::move(directory));
  marker.set("home", home.home);
  marker.set("reports", reports_folder);
  marker.set("createdAt", now_unix_millis());
  json::Value document(std::move(marker));
  KELBRIN_CHECK(write_json_file(workspace.marker, document, false));
  return document;
}

Result<json::Value> workspace_status(const Workspace& workspace) {
  auto present = platform::file_attributes(workspace.marker, platform::LinkMode::follow);
  if (present && *present && (*present)->kind == platform::FileKind::regular) return read_marker(workspace);
  json::Object result;
  result.set("initialized", false);
  result.set("directory", workspace.folder);
  result.set("nextAction", init_next_action);
  return json::Value(std::move(result));
}

Result<json::Value> adopt(const CommandInvocation& invocation, const Workspace& workspace) {
  KELBRIN_CHECK(init(invocation, workspace));
  KELBRIN_TRY(store::Store store, open_resolved_home_store(invocation.options));
  KELBRIN_TRY(std::string input, required_option(invocation.options, "input"));
  KELBRIN_TRY(store::FileDigest digest, store::hash_regular_file(input));
  AssetInput asset = store::new_asset_input(input, adopted_asset_kind);
  asset.expectedSha256 = digest.sha256;
  json::Object data;
  data.set("workspace", workspace.folder);
  data.set("original", input);
  data.set("sha256", digest.sha256);
  const std::vector<AssetInput> inputs{std::move(asset)};
  KELBRIN_TRY(store::StoredRecord record,
              recipes::save_record_with_inputs(store, adoption_kind, digest.sha256, json::Value(std::move(data)),
                                               inputs));
  return store::stored_record_to_value(record);
}

}  // namespace

Result<json::Value> run_workspace_command(const CommandInvocation& invocation) {
  KELBRIN_TRY(Workspace workspace, workspace_of(invocation));
  if (invocation.path == "workspace adopt") return adopt(invocation, workspace);
  if (invocation.path == "workspace status") return workspace_status(workspace);
  if (invocation.path == "workspace init") return init(invocation, workspace);
  return fail(command_unknown(invocation.path));
}

}  // namespace kelbrin::cli
