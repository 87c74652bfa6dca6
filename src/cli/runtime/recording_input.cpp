#include "cli/runtime/recording_input.h"

#include "cli/cli_files.h"
#include "runtime/memory/memory_fixture.h"
#include "runtime/recorded_event.h"
#include "schema/document_validation.h"

namespace kelbrin::cli {

Result<json::Value> load_current_recording(std::string_view path) {
  Result<json::Value> read = read_json_input(path);
  if (!read) {
    if (read.error().code != kelbrin::error_code::json_invalid)
      return fail(std::move(read).error());
    return fail(error_with_details(
        new_error(runtime::error_code::asset_migration_required,
                  std::string(recording_input_message::jsonl)),
        json::make_object({{"nextAction", recording_input_message::next_action}})));
  }
  json::Value document = std::move(*read);
  const json::Value* schema = document.is_object() ? document.find("schema") : nullptr;
  if (schema != nullptr && schema->is_string() &&
      (schema->as_string() == runtime::runtime_recording_schema ||
       schema->as_string() == run_recording_schema)) {
    KELBRIN_CHECK(schema::validate_current_asset(document));
    return document;
  }
  return fail(error_with_details(
      new_error(runtime::error_code::asset_migration_required,
                std::string(recording_input_message::old_format)),
      json::make_object({{"schema", schema != nullptr ? *schema : json::Value()},
                         {"nextAction", recording_input_message::next_action}})));
}

}  // namespace kelbrin::cli
