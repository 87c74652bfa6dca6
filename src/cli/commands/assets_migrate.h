// `assets migrate`: the one explicit door from a historical document to a
// current one. Reads one file, converts it by the converter registered for
// `--kind` (or passes a current document of that kind through), validates
// the result as `validate` does, and writes three files side by side: the
// converted document, "<out>.original" (the input's bytes exactly) and
// "<out>.migration.json" (the record binding the two by SHA-256). It opens
// neither the store nor the home folder.
#pragma once

#include <cstdint>
#include <string_view>

#include "cli/cli_files.h"
#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

/// Largest migration input, bytes (128 MiB): the input is held and parsed
/// whole in memory; exactly this size is read.
inline constexpr std::uint64_t migration_input_limit_bytes = 134217728;

inline constexpr std::string_view asset_migration_record_schema =
    "kelbrin.asset-migration-record.v2";
inline constexpr std::string_view asset_migration_record_kind = "asset-migration-record";

namespace error_code {
inline constexpr std::string_view migration_source_protected = "MIGRATION_SOURCE_PROTECTED";
inline constexpr std::string_view output_invalid = "OUTPUT_INVALID";
}  // namespace error_code

namespace migrate_message {
inline constexpr std::string_view out_is_input = "conversion must write a separate file";
inline constexpr std::string_view destination_is_input =
    "output, preserved original and migration record must be separate from the source";
inline constexpr std::string_view input_limit = "migration input exceeds 128 MiB";
inline constexpr std::string_view script_required = "--script is required";
inline constexpr std::string_view script_next_action =
    "supply --script: the current script that replays the script log";
inline constexpr std::string_view not_regular = "migration input must be a regular file";
inline constexpr std::string_view output_name = "output needs a UTF-8 filename";
inline constexpr std::string_view next_action =
    "validate --input <output> --with-inputs, then recipes save or assets import as appropriate";
}  // namespace migrate_message

/// The handler of "assets migrate".
Result<json::Value> run_assets_migrate(const CommandInvocation& invocation);

}  // namespace kelbrin::cli
