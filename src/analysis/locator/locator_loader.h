// The one door through which a locator document becomes a method:
// schema gate, catalog check, reading, then the rules the catalog cannot
// express (step order and dependencies, unique ids, operands, registers,
// byte patterns, the declared source). Also the two value helpers that the
// whole locator area shares: output-kind spellings and fitting a value to
// an output contract.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/locator/locator_method.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::analysis {

namespace locator_error {
inline constexpr std::string_view legacy_schema = "LEGACY_SCHEMA_REQUIRES_MIGRATION";
inline constexpr std::string_view locator_invalid = "LOCATOR_INVALID";
inline constexpr std::string_view envelope_message =
    "nonempty id, version and bounded steps/output width required";
inline constexpr std::string_view step_ids_message = "unique nonempty step ids required";
inline constexpr std::string_view lea_register_message =
    "predecessor LEA requires a 64-bit destination register";
inline constexpr std::string_view operand_message =
    "valid extraction operand and preceding dependency required";
inline constexpr std::string_view dependency_missing = "STEP_DEPENDENCY_MISSING";
inline constexpr std::string_view dependency_message =
    "locator dependency must name an earlier step";
inline constexpr std::string_view module_identity_invalid = "MODULE_IDENTITY_INVALID";
inline constexpr std::string_view source_module_message = "source module name/hash required";
inline constexpr std::string_view output_overflow = "OUTPUT_OVERFLOW";
inline constexpr std::string_view overflow_message = "result does not fit declared type";
inline constexpr std::string_view integer_invalid = "INTEGER_INVALID";
inline constexpr std::string_view integer_message = "expected unsigned integer or exact string";
inline constexpr std::string_view rva_invalid = "RVA_INVALID";
inline constexpr std::string_view rva_message = "integer exceeds PE RVA range";
inline constexpr std::string_view analysis_config_message =
    "external method analysisConfig must be an object with at least one setting, or be left out";
inline constexpr std::string_view analysis_config_next_action =
    "put the settings the outside analysis must run with in analysisConfig (for example "
    "{\"mode\": \"full\"}), or remove analysisConfig to accept a result of any configuration";
}  // namespace locator_error

inline constexpr std::string_view output_kind_module_rva = "module_rva";
inline constexpr std::string_view output_kind_pointer_slot = "pointer_slot";
inline constexpr std::string_view output_kind_field_displacement = "field_displacement";
inline constexpr std::string_view output_kind_integer = "integer";
/// What an external analysis request and its result call a field
/// displacement: the same value, named in that document family's words.
inline constexpr std::string_view output_kind_field_offset = "field_offset";

/// The method of a current locator document, or the first rule it breaks.
Result<LocatorMethod> load_locator(const json::Value& document);

/// The `method` of an external step holds no `analysisConfig` that every
/// result must fail: absent or null is no requirement; anything else must
/// be an object with at least one member, as a result's own is. Otherwise
/// LOCATOR_INVALID with details {path: `pointer` + "/analysisConfig",
/// nextAction}.
Result<void> check_external_method(const json::Value& method, std::string_view pointer);
/// `check_external_method` on every external step of a locator document,
/// `pointer` locating the document. A rule for documents being written
/// (validate, save): a stored method is read as it was saved.
Result<void> check_external_methods(const json::Value& locator, std::string_view pointer);

/// "moduleRva" -> "module_rva" and the three other camel-case spellings,
/// "field_offset" -> "field_displacement"; every other text unchanged
/// (exact comparison).
std::string canonical_output_kind(std::string_view kind);

/// True for 8, 16, 32 and 64.
bool is_output_width(std::uint64_t width);

/// `text` (decimal or "0x" hex, optionally after "-") plus `addend`, fitted
/// to `width` bits and `is_signed`, as "0x…" or "-0x…" in lower-case hex.
/// INTEGER_INVALID for a text that is no integer, OUTPUT_OVERFLOW for a sum
/// outside the type (and for a width that is no output width).
Result<std::string> fit_output_value(std::string_view text, std::int64_t addend,
                                     std::uint16_t width, bool is_signed);

/// parse_unsigned with this area's one message for every failure.
Result<std::uint64_t> parse_unsigned_value(const json::Value& value);
/// An RVA from an unsigned integer text; RVA_INVALID at 2^32 and above.
Result<std::uint32_t> rva_from_text(std::string_view text);

/// "0x" and lower-case hex without leading zeros.
std::string rva_text(std::uint64_t value);

}  // namespace kelbrin::analysis
