// The bundle commands: save (bind), export and audit.
#include <string_view>
#include <vector>

#include "cli/cli_files.h"
#include "cli/commands/workflow.h"
#include "cli/dispatch.h"
#include "cli/output_guard.h"
#include "platform/files.h"
#include "store/recipe_bundles.h"
#include "store/records.h"
#include "store/store_files.h"
#include "store/store_values.h"
#include "workflow/bundles.h"
#include "workflow/workflow_errors.h"
#include "core/utf8_path.h"

namespace kelbrin::cli {
namespace {

constexpr std::string_view bundle_document_name = "bundle.json";

bool path_present(const std::string& path) {
  auto attributes = platform::file_attributes(path, platform::LinkMode::no_follow);
  return attributes && attributes->has_value();
}

Result<json::Value> export_bundle(const CommandInvocation& invocation, const store::Store& store,
                                  const store::StoredRecord& record) {
  KELBRIN_TRY(std::string destination, required_option(invocation.options, "out"));
  KELBRIN_CHECK(check_output_target(invocation, destination));
  // Refused before anything is created: a link on the way out of the tree.
  KELBRIN_CHECK(store::contained_path(destination));
  if (path_present(destination)) {
    return fail(workflow::error_code::output_exists, std::string(workflow::message::bundle_destination_exists));
  }
  // Written beside it and moved into place whole: a killed export leaves
  // no partial folder under the name.
  KELBRIN_CHECK(store::publish_new_folder(store, destination, [&](const std::string& folder) -> Result<void> {
    KELBRIN_CHECK(workflow::export_bundle_recipes(store, record, folder));
    std::filesystem::path document = utf8_path(folder) / utf8_path(bundle_document_name);
    return write_json_file(path_utf8(document), store::stored_record_to_value(record), false);
  }));
  json::Object result;
  result.set("exported", true);
  result.set("directory", destination);
  return json::Value(std::move(result));
}

}  // namespace

Result<json::Value> run_bundles_save(const CommandInvocation& invocation, const store::Store& store,
                                     const std::string& id) {
  std::vector<std::string> names;
  if (invocation.items.size() > 1) names.assign(invocation.items.begin() + 1, invocation.items.end());
  if (auto recipe = option_value(invocation.options, "recipe")) names.push_back(*recipe);
  KELBRIN_TRY(store::StoredRecord record, workflow::save_bundle(store, id, names));
  return store::stored_record_to_value(record);
}

constexpr std::string_view bundle_not_found_next_action =
    "save a bundle under this id first: bundles save <id> <recipe>...";

Result<json::Value> run_bundle_record_command(const CommandInvocation& invocation, const store::Store& store,
                                              const std::string& id) {
  KELBRIN_TRY(store::StoredRecord record, store::read_named_record(store, workflow::bundle_record_kind, id,
                                                                   bundle_not_found_next_action));
  if (invocation.path == "bundles export") return export_bundle(invocation, store, record);
  if (invocation.path == "bundles audit") return workflow::audit_bundle(store, id, record);
  return fail(command_unknown(invocation.path));
}

}  // namespace kelbrin::cli
