// Error codes and fixed messages of the regression commands.
#pragma once

#include <string_view>

namespace kelbrin::regressions {

namespace error_code {
inline constexpr std::string_view value_type = "REGRESSION_VALUE_TYPE";
inline constexpr std::string_view pointer_invalid = "REGRESSION_POINTER_INVALID";
inline constexpr std::string_view pointer_duplicate = "REGRESSION_POINTER_DUPLICATE";
inline constexpr std::string_view closure_missing = "REGRESSION_CLOSURE_MISSING";
inline constexpr std::string_view report_invalid = "REGRESSION_REPORT_INVALID";
inline constexpr std::string_view recipe_required = "RECIPE_REQUIRED";
inline constexpr std::string_view recipe_mismatch = "REGRESSION_RECIPE_MISMATCH";
inline constexpr std::string_view recording_required = "REGRESSION_RECORDING_REQUIRED";
inline constexpr std::string_view input_limit = "INPUT_LIMIT";
inline constexpr std::string_view recipe_recording_required = "REGRESSION_RECIPE_RECORDING_REQUIRED";
inline constexpr std::string_view revision_mismatch = "REGRESSION_REVISION_MISMATCH";
inline constexpr std::string_view selection_mismatch = "REGRESSION_SELECTION_MISMATCH";
inline constexpr std::string_view parameters_invalid = "REGRESSION_PARAMETERS_INVALID";
inline constexpr std::string_view module_size_mismatch = "REGRESSION_MODULE_SIZE_MISMATCH";
inline constexpr std::string_view dependency_invalid = "REGRESSION_DEPENDENCY_INVALID";
inline constexpr std::string_view recording_missing = "REGRESSION_RECORDING_MISSING";
inline constexpr std::string_view recording_invalid = "REGRESSION_RECORDING_INVALID";
inline constexpr std::string_view process_changed = "REGRESSION_PROCESS_CHANGED";
inline constexpr std::string_view build_mismatch = "REGRESSION_BUILD_MISMATCH";
inline constexpr std::string_view synthetic_label_required = "REGRESSION_SYNTHETIC_LABEL_REQUIRED";
inline constexpr std::string_view identity_missing = "REGRESSION_IDENTITY_MISSING";
inline constexpr std::string_view cases_missing = "REGRESSION_CASES_MISSING";
inline constexpr std::string_view kind_invalid = "REGRESSION_KIND_INVALID";
inline constexpr std::string_view candidate_scope = "REGRESSION_CANDIDATE_SCOPE";
inline constexpr std::string_view reader_kind = "REGRESSION_READER_KIND";
inline constexpr std::string_view script_entry_required = "SCRIPT_ENTRY_REQUIRED";
inline constexpr std::string_view candidate_input_missing = "REGRESSION_CANDIDATE_INPUT_MISSING";
}  // namespace error_code

namespace message {
// Typing of expected and actual values.
inline constexpr std::string_view exact_string_required =
    "64-bit expected values require an exact decimal or hexadecimal string";
inline constexpr std::string_view unsafe_integer = "unsafe JSON integer must be an exact string";
inline constexpr std::string_view expected_unsigned = "expected unsigned integer";
inline constexpr std::string_view unsigned_width = "unsigned integer exceeds its field width";
inline constexpr std::string_view expected_signed = "expected signed integer";
inline constexpr std::string_view signed_i64 = "signed integer exceeds i64";
inline constexpr std::string_view signed_width = "signed integer exceeds its field width";
inline constexpr std::string_view float_number = "floating fields require finite JSON numbers";
inline constexpr std::string_view f32_overflow = "value exceeds finite f32";
inline constexpr std::string_view guid_string = "GUID requires 32 hexadecimal digits";
inline constexpr std::string_view guid_digits = "GUID requires exactly 16 bytes in hexadecimal";
inline constexpr std::string_view type_mismatch = "value does not match the declared field type";
inline constexpr std::string_view nested_integers = "nested 64-bit JSON integers require exact strings";

// Documents.
inline constexpr std::string_view pointer_start = "JSON pointer must be empty or start with /";
inline constexpr std::string_view pointer_escape = "JSON pointer contains an invalid ~ escape";
inline constexpr std::string_view pointer_duplicate = "expectation pointer must be unique";
inline constexpr std::string_view closure_missing = "recording is omitted from the retained closure";
inline constexpr std::string_view duplicate_case = "duplicate retained case reference";
inline constexpr std::string_view duplicate_field = "duplicate field result";
inline constexpr std::string_view pass_requirements = "pass requires a completed reexecution and an actual value";
inline constexpr std::string_view pass_values_differ = "pass values differ";
inline constexpr std::string_view case_status = "case status disagrees with field statuses";
inline constexpr std::string_view summary = "summary disagrees with per-field results";

// Commands.
inline constexpr std::string_view recipe_required = "regressions require --recipe";
inline constexpr std::string_view case_recipe_mismatch = "case recipeId differs from --recipe";
inline constexpr std::string_view add_requires_file = "add requires recording.file";
inline constexpr std::string_view recording_limit = "recording exceeds 128 MiB";
inline constexpr std::string_view recipe_recording_required =
    "case requires a recipe execution recording with immutable revision and exact build binding";
inline constexpr std::string_view recording_other_recipe = "recording belongs to another recipe";
inline constexpr std::string_view revision_mismatch = "case source revision differs from recording";
inline constexpr std::string_view selection_mismatch = "case fields differ from the recording's selected fields";
inline constexpr std::string_view parameters_invalid = "recorded query parameters must be exact strings";
inline constexpr std::string_view dependency_sha256 = "recorded dependency has no SHA256";
inline constexpr std::string_view dependency_path = "dependency path missing";
inline constexpr std::string_view recording_not_retained = "recording did not reach retained closure";
inline constexpr std::string_view events_absent = "memory events are absent";
inline constexpr std::string_view multiple_executables = "recording contains multiple executable identities";
inline constexpr std::string_view build_mismatch = "case build differs from the supplied recording";
inline constexpr std::string_view synthetic_label = "fixture evidence must be labeled synthetic";
inline constexpr std::string_view identity_missing = "recording lacks exact process/module identity";
inline constexpr std::string_view no_retained_recording = "case has no retained recording";
inline constexpr std::string_view no_cases = "no retained cases match this recipe";
inline constexpr std::string_view artifact_not_found = "retained regression artifact not found";
inline constexpr std::string_view kind_invalid = "delete kind must be case, reader or run";
inline constexpr std::string_view candidate_scope =
    "candidate can edit reader/checks; locator/build/parameter contract changes require an archived "
    "recipe revision and its bindings";
inline constexpr std::string_view script_reader = "--script requires a script reader";
inline constexpr std::string_view reader_entry = "reader has no entry";
inline constexpr std::string_view candidate_dependency =
    "candidate dependencies require archived-logical-path=source-file";
inline constexpr std::string_view candidate_missing = "candidate file is missing";
inline constexpr std::string_view delete_next_action =
    "Repeat with --execute to remove these roots; retained runs may still reference their evidence";
inline constexpr std::string_view indeterminate_reason = "reader marked this field indeterminate";
inline constexpr std::string_view absent_reason = "field is absent from the reexecuted output";
inline constexpr std::string_view policy_scope =
    "retained recording output regression; business meaning is not automatically proven";
}  // namespace message

}  // namespace kelbrin::regressions
