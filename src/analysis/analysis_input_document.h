// The "kelbrin.analysis-input.v2" manifest: one module of one build, either
// as a raw PE reference (a "disk" source naming the PE file and its
// SHA-256, no `sections`) or as a section list whose sections name the file
// fragments that hold their bytes (runtime captures, and disk images
// described section by section). Exact integers are JSON non-negative
// integers or decimal / 0x-hex strings; SHA-256 members are 64 hex digits of
// either case. The field check here reads no file; the loader does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "analysis/analysis_image.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::analysis {

inline constexpr std::string_view analysis_input_schema = "kelbrin.analysis-input.v2";
inline constexpr std::string_view analysis_input_kind = "analysis-input";

namespace error_code {
inline constexpr std::string_view legacy_schema_requires_migration =
    "LEGACY_SCHEMA_REQUIRES_MIGRATION";
inline constexpr std::string_view analysis_input_invalid = "ANALYSIS_INPUT_INVALID";
inline constexpr std::string_view input_source_invalid = "INPUT_SOURCE_INVALID";
}  // namespace error_code

/// The catalog's check of a current document (its shape for the kind
/// `analysis-input`). Empty means the embedded schema catalog; tests of the
/// field rules pass their own.
using CurrentAssetValidator = std::function<Result<void>(const json::Value& document)>;

/// The field check of a manifest: the schema id, the catalog's shape, then
/// the field rules.
Result<void> check_analysis_input_document(const json::Value& document,
                                           const CurrentAssetValidator& catalog = {});

/// An exact unsigned integer below 2^32 (absent members pass null).
Result<std::uint32_t> rva_from_value(const json::Value& value);
/// The member `name` of an object, or a shared JSON null when the value is
/// no object or has no such member.
const json::Value& input_member_or_null(const json::Value& object, std::string_view name);
/// The member's text; ANALYSIS_INPUT_INVALID "missing <name>" otherwise.
Result<std::string> required_input_string(const json::Value& object, std::string_view name);
/// As above, then 64 hex digits of either case ("SHA256 required"), case kept.
Result<std::string> required_input_sha256(const json::Value& object, std::string_view name);

/// The three string members of an identity object as written; JSON_INVALID
/// naming the first member that is missing or not a string.
Result<BuildIdentity> build_identity_from_value(const json::Value& value);

struct SectionFlags {
  std::uint32_t characteristics = 0;
  bool executable = false;
  bool readonly = false;
};
/// The flags of a manifest section: characteristics when they read as a
/// 32-bit value (else 0), executable as given, readonly from `protection`
/// when it is a string, else from the characteristics.
SectionFlags manifest_section_flags(const json::Value& section);

}  // namespace kelbrin::analysis
