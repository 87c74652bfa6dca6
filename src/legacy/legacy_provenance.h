// What every converter of historical documents shares: the build product a
// historical identity implies, the digest of a parsed document and the
// conversion record that binds a converted document to its original.
#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace kelbrin::legacy {

/// The adapter named by every conversion record.
inline constexpr std::string_view legacy_adapter = "kelbrin.analysis-legacy.v1";
/// The product of a historical identity that names none and has no text build key.
inline constexpr std::string_view default_product = "wow";

/// The text of `build_key` before its first "@" (all of it without one);
/// `default_product` when it is absent or not a text.
std::string product_from_build_key(const json::Value* build_key);

/// SHA-256 text of the canonical JSON (compact, keys sorted) of `document`.
std::string document_sha256(const json::Value& document);

/// {adapter, originalDocumentSha256, originalSchema}: the record stored under
/// `metadata.conversion` of a converted document.
json::Value conversion_record(std::string_view original_schema, const json::Value& document);

/// The member, or nullptr when `value` is no object or lacks it.
const json::Value* member(const json::Value& value, std::string_view key);
/// The member's text, or nullptr when it is absent or not a text.
const std::string* text_member(const json::Value& value, std::string_view key);
/// True when the member is absent or null.
bool absent_or_null(const json::Value& value, std::string_view key);

}  // namespace kelbrin::legacy
