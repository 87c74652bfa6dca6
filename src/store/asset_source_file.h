// An outside file opened for reading into the asset store: regular files
// only, with the identity it had when opened, so a change while it is read
// is found afterwards.
#pragma once

#include <string_view>

#include "analysis/input_file_system.h"
#include "core/error.h"
#include "platform/files.h"

namespace kelbrin::store {

/// An open regular file with the identity it had when opened.
struct OpenedSource {
  platform::File file;
  platform::FileIdentity identity;
  std::uint64_t listed_size = 0;
};

analysis::FileStamp stamp_of(const platform::FileIdentity& id);

/// Path check, then metadata (folders, pipes, devices and sockets are
/// refused before anything is opened: ASSET_SOURCE_INVALID), then the
/// handle's own type.
Result<OpenedSource> open_regular_source(std::string_view path);

/// After reading `count` bytes: the file still has the identity and length
/// it had when opened, under the same path; else ASSET_SOURCE_CHANGED
/// "file changed while hashing: <path>".
Result<void> check_unchanged(std::string_view path, const OpenedSource& source, std::uint64_t count);

}  // namespace kelbrin::store
