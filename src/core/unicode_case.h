// Full Unicode lower-casing (the locale-independent mapping of the Unicode
// character database, special casings and the final-sigma rule included),
// as used for case-blind searches. The one adapter of the ICU library.
#pragma once

#include <string>
#include <string_view>

namespace kelbrin {

/// The lower-case form of UTF-8 text; it may be longer than the input
/// ("İ" becomes "i" and a combining dot). A byte sequence that is not
/// UTF-8 becomes U+FFFD.
std::string unicode_lower(std::string_view text);

}  // namespace kelbrin
