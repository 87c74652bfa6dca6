// Historical methods of the version-1 era to locators ("kelbrin.locator.v2").
//
// An anchor or anchor candidate becomes a byte search and an operand
// extraction; a data anchor a byte search in read-only data; a content
// anchor a text search, the unique code reference to it through a LEA and
// the RIP-relative target; a find recipe one recorded runtime find. The
// whole historical document is kept as the locator's `legacy`, and its
// `metadata` is the conversion record. A document already in the locator
// form is read without conversion. Pure: opens nothing, changes nothing.
#pragma once

#include <string_view>

#include "analysis/locator/locator_method.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::legacy {

namespace error_code {
inline constexpr std::string_view legacy_method_unsupported = "LEGACY_METHOD_UNSUPPORTED";
inline constexpr std::string_view legacy_method_invalid = "LEGACY_METHOD_INVALID";
}  // namespace error_code

namespace legacy_method_message {
/// Followed by the schema text (empty when the document has none).
inline constexpr std::string_view unsupported_prefix = "unsupported locator schema ";
inline constexpr std::string_view anchor_pattern = "anchor pattern missing";
inline constexpr std::string_view data_pattern = "dataPattern missing";
inline constexpr std::string_view content_text = "content text missing";
inline constexpr std::string_view content_register =
    "content anchor requires its declared predecessor LEA register";
}  // namespace legacy_method_message

/// Hits one converted search step accepts (a count): the historical
/// searches had no bound of their own, so a generous one, well inside the
/// locator's own ceiling.
inline constexpr std::uint64_t legacy_step_max_hits = 100000;

/// The locator method of one historical (or current) method document.
Result<analysis::LocatorMethod> convert_legacy_method(const json::Value& document);

/// The same, written as its locator document.
Result<json::Value> convert_legacy_method_document(const json::Value& document);

}  // namespace kelbrin::legacy
