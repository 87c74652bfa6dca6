// Importing function matches from the result of an outside diffing tool:
// an IDA export ("kelbrin.ida-function-matches.v1", JSON) or the SQLite
// result database of "bindiff" or "diaphora". The artifact is read whole,
// hashed, interpreted from exactly the hashed bytes, re-read and re-hashed;
// the assembled document passes the same load as a stored one before it
// is returned.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "analysis/input_file_system.h"
#include "analysis/matches/function_matches.h"
#include "analysis/matches/match_database.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::analysis {

inline constexpr std::string_view ida_export_schema = "kelbrin.ida-function-matches.v1";

/// Largest artifact, in bytes (64 MiB): it is held in memory whole, twice.
inline constexpr std::uint64_t max_match_artifact_bytes = 67'108'864;
/// Instruction pairs one IDA match may list at most.
inline constexpr std::size_t max_export_instruction_pairs = 10'000;

namespace match_import_error {
inline constexpr std::string_view build_identity_invalid = "BUILD_IDENTITY_INVALID";
inline constexpr std::string_view import_invalid = "MATCH_IMPORT_INVALID";
inline constexpr std::string_view request_message = "tool/version and bounded maxRows required";
inline constexpr std::string_view artifact_limit_message = "artifact exceeds 64 MiB";
inline constexpr std::string_view instruction_limit_message = "instruction pair limit exceeded";
inline constexpr std::string_view format_invalid = "MATCH_FORMAT_INVALID";
inline constexpr std::string_view sqlite_required_message = "actual SQLite database required";
inline constexpr std::string_view ordinary_table_message = "ordinary tool table required";
inline constexpr std::string_view non_utf8_message = "non UTF8 text";
inline constexpr std::string_view blob_message = "unexpected blob";
inline constexpr std::string_view export_expected_message = "expected IDA function match export";
inline constexpr std::string_view matches_array_message = "matches array required";
inline constexpr std::string_view algorithm_message = "algorithm required";
inline constexpr std::string_view identity_invalid = "MATCH_IDENTITY_INVALID";
inline constexpr std::string_view build_key_message = "buildKey required";
inline constexpr std::string_view identity_mismatch = "MATCH_IDENTITY_MISMATCH";
inline constexpr std::string_view export_identity_message = "IDA export identity mismatch";
inline constexpr std::string_view export_module_message = "IDA module identity mismatch";
inline constexpr std::string_view score_invalid = "MATCH_SCORE_INVALID";
inline constexpr std::string_view score_unreadable_message = "invalid score";
inline constexpr std::string_view score_range_message = "score outside [0,1]";
inline constexpr std::string_view address_invalid = "MATCH_ADDRESS_INVALID";
inline constexpr std::string_view below_base_message = "address before declared image base";
inline constexpr std::string_view beyond_rva_message = "address exceeds RVA range";
inline constexpr std::string_view input_changed = "MATCH_INPUT_CHANGED";
inline constexpr std::string_view input_changed_message = "artifact changed during import";
}  // namespace match_import_error

/// The whole import. `open_database` serves "bindiff" and "diaphora".
Result<FunctionMatches> import_function_matches(InputFileSystem& files,
                                                const std::filesystem::path& artifact,
                                                const MatchImport& request,
                                                const MatchDatabaseOpener& open_database);

/// The named object must be an ordinary table (no view, index or virtual table).
Result<void> check_tool_table(MatchDatabase& database, std::string_view table);
/// One fixed query with `limit` bound to ?1; rows as JSON values: NULL as
/// null, INTEGER as an integer number, finite REAL as a number (else null),
/// UTF-8 TEXT as a string; other text and every BLOB are refused.
Result<std::vector<std::vector<json::Value>>> query_match_rows(MatchDatabase& database,
                                                               std::string_view sql,
                                                               std::uint64_t limit);

/// One build identity of an IDA export.
Result<BuildIdentity> export_build_identity(const json::Value& value);
/// None for null; a number or decimal text in [0,1] otherwise.
Result<std::optional<double>> match_score_from_value(const json::Value& value);
/// `value` minus the image base as an RVA; with `hex_text`, a text address
/// without "0x" is read as hexadecimal.
Result<std::uint32_t> match_address_to_rva(const json::Value& value, std::string_view image_base,
                                           bool hex_text);

}  // namespace kelbrin::analysis
