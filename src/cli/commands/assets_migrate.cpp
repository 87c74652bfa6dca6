#include "cli/commands/assets_migrate.h"
#include "core/utf8_path.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_files.h"
#include "cli/commands/validate.h"
#include "cli/host_files.h"
#include "cli/output_guard.h"
#include "cli/program_identity.h"
#include "cli/read_inputs.h"
#include "cli/staged_file_writes.h"
#include "core/sha256.h"
#include "core/text.h"
#include "json/reader.h"
#include "json/writer.h"
#include "cli/runtime/script_command.h"
#include "cli/runtime/session_limits.h"
#include "legacy/migration_kinds.h"
#include "legacy/profile_recording_migration.h"
#include "legacy/script_recording_migration.h"
#include "platform/file_image.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "schema/document_validation.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view unversioned = "unversioned";
constexpr std::string_view historical_jsonl = "historical-jsonl";
constexpr std::string_view original_suffix = ".original";
constexpr std::string_view record_suffix = ".migration.json";

// The input bytes, read once under the bound from a regular file.
Result<std::string> read_migration_input(const fs::path& canonical_input) {
  const std::string path = path_utf8(canonical_input);
  KELBRIN_TRY(std::optional<platform::File> opened, platform::File::open_read_regular(path));
  if (!opened) return fail(platform::error_at_path(error_from_io_message(std::string(migrate_message::not_regular)), path));
  platform::File& file = *opened;
  auto too_large = [] {
    return fail(cli::error_code::input_limit, std::string(migrate_message::input_limit));
  };
  KELBRIN_TRY(std::optional<std::uint64_t> size, file.regular_file_size());
  if (size && *size > migration_input_limit_bytes) return too_large();
  note_read_input(file, path);
  // The one read (platform/file_image.h): bounded whatever the metadata
  // said, and a change meanwhile INPUT_CHANGED.
  KELBRIN_TRY(const platform::FileImage image, platform::read_file_image(file, migration_input_limit_bytes));
  if (image.over_limit) return too_large();
  const std::span<const std::uint8_t> bytes = image.bytes();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// JSON_INVALID with the UTF-8 decoder's text for the first ill-formed sequence.
Result<void> check_utf8(std::string_view bytes) {
  const std::size_t index = utf8_valid_prefix_length(bytes);
  if (index == bytes.size()) return {};
  const Utf8Step step = decode_utf8_step(bytes.substr(index));
  const unsigned char lead = static_cast<unsigned char>(bytes[index]);
  const bool truncated = index + step.length == bytes.size() && lead >= 0xC2 && lead <= 0xF4;
  std::string message =
      truncated ? "incomplete utf-8 byte sequence from index " + std::to_string(index)
                : "invalid utf-8 sequence of " + std::to_string(step.length) +
                      " bytes from index " + std::to_string(index);
  return fail(kelbrin::error_code::json_invalid, std::move(message));
}

std::string source_schema_of(const std::expected<json::Value, json::JsonError>& parsed) {
  if (!parsed) return std::string(historical_jsonl);
  const json::Value* schema = parsed->is_object() ? parsed->find("schema") : nullptr;
  if (schema == nullptr || !schema->is_string()) return std::string(unversioned);
  return schema->as_string();
}

bool exists_at(const fs::path& path) {
  auto found = platform::file_attributes(path_utf8(path), platform::LinkMode::no_follow);
  return !found || found->has_value();  // an unreadable entry counts as present
}

Error protected_asset_error(std::string_view message) {
  return new_error(error_code::migration_source_protected, std::string(message));
}

// The converted document: a current document of the requested kind passes
// through after the document check; anything else goes to its converter.
Result<json::Value> converted_document(const std::string& kind, const json::Value& document,
                                       const std::string& source_schema,
                                       const legacy::MigrationInput& input) {
  std::optional<std::string> catalog_kind = schema::kind_of_schema(source_schema);
  if (catalog_kind && *catalog_kind == kind) {
    KELBRIN_CHECK(validate_document_semantics(document));
    return document;
  }
  std::optional<Result<json::Value>> converted = legacy::convert_by_kind(kind, input);
  if (!converted) {
    return fail(legacy::migration_unsupported(
        std::string(legacy::unregistered_kind_prefix) + kind, source_schema));
  }
  return std::move(*converted);
}

// A historical recording proved by a run of the current reader against its
// replay: the profile reader for observation logs, the `--script` reader
// under Node for script logs.
Result<json::Value> migrated_recording(const CommandInvocation& invocation, const std::string& kind,
                                       std::string_view log) {
  KELBRIN_TRY(runtime::SessionLimits limits, read_budget_options(invocation.options));
  if (kind == "profile-recording") {
    std::optional<json::Value> profile;
    if (std::optional<std::string> path = option_value(invocation.options, "profile")) {
      KELBRIN_TRY(profile, read_json_input(*path));
    }
    return legacy::migrate_profile_recording(log, std::move(profile), limits);
  }
  std::optional<std::string> entry = option_value(invocation.options, "script");
  if (!entry) {
    return fail(error_with_details(
        new_error(error_code::argument_required, std::string(migrate_message::script_required)),
        json::make_object({{"nextAction", json::Value(migrate_message::script_next_action)}})));
  }
  KELBRIN_TRY(legacy::ScriptMigrationSetup setup,
              legacy::prepare_script_recording_migration(log, limits));
  bridge::ScriptCommand command = script_command_of(invocation);
  command.input = bridge::ScriptInput();  // `--input` names the log, not the script's input
  KELBRIN_TRY(json::Value result, bridge::run_script_reader(command, setup.session, *entry,
                                                            &setup.legacyDocument, true, nullptr));
  return legacy::compose_script_run_recording(std::move(setup), std::move(result));
}

json::Value file_entry(const std::string& name, std::string_view bytes) {
  return json::make_object(
      {{"file", name}, {"sha256", sha256_hex(bytes)}, {"bytes", std::uint64_t{bytes.size()}}});
}

struct Destinations {
  fs::path folder;
  fs::path output;
  fs::path original;
  fs::path record;
  std::string name;  // the file name of the output
};

Result<Destinations> destinations_of(const std::string& out) {
  const fs::path path = utf8_path(out);
  const std::string name = path_utf8(path.filename());
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(out)) {
    return fail(error_code::output_invalid, std::string(migrate_message::output_name));
  }
  Destinations d;
  d.folder = path.has_parent_path() ? path.parent_path() : fs::path(u8".");
  d.output = path;
  d.original = fs::path(path).replace_filename(utf8_path(name + std::string(original_suffix)));
  d.record = fs::path(path).replace_filename(utf8_path(name + std::string(record_suffix)));
  d.name = name;
  return d;
}

// The folders of every home the command could resolve: a migration writes
// beside the user's files, never into a home.
std::vector<fs::path> home_folders(const CommandInvocation& invocation) {
  std::vector<fs::path> homes;
  for (const fs::path& store_folder : protected_store_folders(invocation)) {
    fs::path home = store_folder.parent_path();
    if (std::find(homes.begin(), homes.end(), home) == homes.end()) homes.push_back(home);
  }
  return homes;
}

Result<void> check_destination(const CommandInvocation& invocation, const fs::path& destination,
                               const fs::path& canonical_input, bool overwrite) {
  if (exists_at(destination)) {
    KELBRIN_TRY(fs::path canonical, host::canonical(destination));
    if (paths_equal(canonical, canonical_input)) {
      return fail(protected_asset_error(migrate_message::destination_is_input));
    }
    if (!overwrite) return fail(error_code::output_exists, path_utf8(destination));
  }
  // Nor may a destination replace another input or land in a home.
  KELBRIN_CHECK(check_output_target(invocation, path_utf8(destination)));
  OptionMap options;
  options["out"] = {path_utf8(destination)};
  return check_output_not_protected(options, std::nullopt, home_folders(invocation));
}

}  // namespace

Result<json::Value> run_assets_migrate(const CommandInvocation& invocation) {
  KELBRIN_TRY(std::string input_text, required_option(invocation.options, "input"));
  KELBRIN_TRY(fs::path canonical_input, host::canonical(utf8_path(input_text)));
  KELBRIN_TRY(std::string out, required_option(invocation.options, "out"));
  if (exists_at(utf8_path(out))) {
    KELBRIN_TRY(fs::path canonical_out, host::canonical(utf8_path(out)));
    if (paths_equal(canonical_out, canonical_input)) {
      return fail(protected_asset_error(migrate_message::out_is_input));
    }
  }
  KELBRIN_TRY(std::string kind, required_option(invocation.options, "kind"));
  const bool overwrite = has_flag(invocation.flags, "overwrite");

  KELBRIN_TRY(std::string bytes, read_migration_input(canonical_input));
  KELBRIN_CHECK(check_utf8(bytes));
  const std::string input_sha256 = sha256_hex(bytes);
  auto parsed = json::parse_json_text(bytes);
  const std::string source_schema = source_schema_of(parsed);

  json::Value converted;
  if (legacy::is_recording_kind(kind)) {
    KELBRIN_TRY(converted, migrated_recording(invocation, kind, bytes));
  } else {
    if (!parsed) return fail(json::error_from_json(parsed.error()));
    const json::Value& document = *parsed;
    const legacy::MigrationInput input{document, canonical_input, input_sha256, source_schema};
    KELBRIN_TRY(converted, converted_document(kind, document, source_schema, input));
  }
  KELBRIN_CHECK(validate_document_semantics(converted));
  const json::Value* target_schema = converted.find("schema");
  const std::string target =
      target_schema != nullptr && target_schema->is_string() ? target_schema->as_string() : "";

  KELBRIN_TRY(Destinations d, destinations_of(out));
  for (const fs::path* destination : {&d.output, &d.original, &d.record}) {
    KELBRIN_CHECK(check_destination(invocation, *destination, canonical_input, overwrite));
  }

  const std::string output_bytes = json::to_pretty_string(converted) + "\n";
  const std::string original_name = d.name + std::string(original_suffix);
  json::Value record = json::make_object({{"schema", asset_migration_record_schema},
                                          {"kind", kind},
                                          {"sourceSchema", source_schema},
                                          {"targetSchema", target},
                                          {"source", file_entry(original_name, bytes)},
                                          {"output", file_entry(d.name, output_bytes)},
                                          {"converterVersion", program_version},
                                          {"createdAt", host::unix_millis_now()}});
  KELBRIN_CHECK(schema::validate_document(record, asset_migration_record_kind));
  const std::string record_bytes = json::to_pretty_string(record) + "\n";

  KELBRIN_CHECK(host::create_directories(d.folder));
  const StagedFile files[] = {
      {d.original, bytes}, {d.output, output_bytes}, {d.record, record_bytes}};
  KELBRIN_CHECK(write_files_staged(files, overwrite));

  return json::make_object({{"converted", true},
                            {"validated", true},
                            {"schema", target},
                            {"output", out},
                            {"original", path_utf8(d.original)},
                            {"migrationRecord", path_utf8(d.record)},
                            {"nextAction", migrate_message::next_action}});
}

}  // namespace kelbrin::cli
