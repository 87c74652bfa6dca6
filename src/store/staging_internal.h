// What the asset store's import and its staged copies share.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"
#include "platform/marked_temporary.h"
#include "store/asset_source_file.h"
#include "store/store_files.h"


namespace kelbrin::store {

class Store;

/// Block read, hashed and written at once while importing, bytes (1 MiB):
/// large enough that per-call costs vanish beside SHA-256.
inline constexpr std::size_t import_block_bytes = 1048576;

/// A fresh staging file in v2/staging, marked while it stays open.
/// STORE_READ_ONLY when the store may not be written.
Result<platform::MarkedTemporary> new_staging_file(const Store& store);

/// Reads the open source once: each block is hashed and, when `staging` is
/// given, written to it (its write-back started). The digest of the bytes
/// read, which are the bytes written; the time spent counts as image
/// hashing.
Result<FileDigest> stream_source(OpenedSource& source, platform::File* staging);

}  // namespace kelbrin::store
