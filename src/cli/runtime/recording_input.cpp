#include "cli/runtime/recording_input.h"

#include "cli/cli_files.h"
#include "json/reader.h"
#include "runtime/memory/memory_fixture.h"
#include "runtime/recorded_event.h"
#include "runtime/recording_text.h"
#include "schema/document_validation.h"

namespace kelbrin::cli {

namespace {

Error jsonl_refusal() {
  return error_with_details(
      new_error(runtime::error_code::asset_migration_required,
                std::string(recording_input_message::jsonl)),
      json::make_object({{"nextAction", recording_input_message::next_action}}));
}

// A recording kept one event per line reads as one whole JSON value on
// its first line and more text after it: the reader stops at the start of
// a later line. Any other unreadable text keeps the reader's own error and
// position.
bool kept_as_lines(const Error& error) {
  constexpr std::string_view line_marker = " at line ";
  if (!error.message.starts_with(json::reason::trailing_characters)) return false;
  const std::size_t at = error.message.find(line_marker);
  if (at == std::string::npos) return false;
  const std::string_view line = std::string_view(error.message).substr(at + line_marker.size());
  return !line.starts_with("1 ") && !line.starts_with("0 ");
}

Result<json::Value> current_recording(Result<json::Value> read) {
  if (!read) {
    if (read.error().code != kelbrin::error_code::json_invalid || !kept_as_lines(read.error()))
      return fail(std::move(read).error());
    return fail(jsonl_refusal());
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

}  // namespace

Result<json::Value> load_current_recording(std::string_view path) {
  return current_recording(read_json_input(path));
}

Result<LoadedRecording> load_replay_recording(std::string_view path) {
  Result<JsonInputText> input = read_json_input_text(path);
  if (!input) return fail(current_recording(std::unexpected(std::move(input).error())).error());
  const std::string_view text = input->text();
  {
    runtime::RecordedEventTexts events;
    auto read = runtime::read_recording_text(
        text,
        [&](runtime::RecordedEvent&&, std::string_view event_text) {
          if (events.size() == 0) events.reserve(text.size());
          events.append(event_text);
        });
    if (read) {
      LoadedRecording loaded;
      loaded.document = std::move(read->document);
      loaded.recording = std::move(read->recording);
      loaded.sequences_in_place = read->sequences_in_place;
      loaded.event_texts = std::move(events);
      return loaded;
    }
  }
  // Read whole: the same answer, or the error of a document that does not pass.
  KELBRIN_TRY(json::Value document, current_recording(input->parse()));
  LoadedRecording loaded;
  loaded.document = std::move(document);
  return loaded;
}

}  // namespace kelbrin::cli
