// A copy that provably holds an expected SHA-256: the source is proved
// before and after, the copy after it was flushed, and an existing
// destination is never replaced (equal content is success, other content
// COPY_CONFLICT).
#pragma once

#include <string_view>

#include "core/error.h"

namespace kelbrin::store {

/// Copies `source` to the new file `destination` (parents created).
/// COPY_SOURCE_CHANGED, COPY_CONFLICT, COPY_HASH_MISMATCH, the errors of
/// the path check and of hashing, IO_ERROR. A destination written but not
/// proved stays for the caller to remove.
Result<void> copy_file_verified(std::string_view source, std::string_view destination, std::string_view expected);

namespace error_code {
inline constexpr std::string_view copy_source_changed = "COPY_SOURCE_CHANGED";
inline constexpr std::string_view copy_conflict = "COPY_CONFLICT";
inline constexpr std::string_view copy_hash_mismatch = "COPY_HASH_MISMATCH";
}  // namespace error_code

}  // namespace kelbrin::store
