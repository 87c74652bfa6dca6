// Several files that belong together, written so that each appears whole or
// not at all and none is moved into place before every one of them is on
// the disk: each is first written to a temporary sibling (random name,
// flushed, closed), and only then are they moved into place, in the given
// order. Without `overwrite` a move never replaces an existing file; with
// it, each replaces its destination in one step. The move of a later file
// can still fail after earlier ones succeeded; the earlier files then stay.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "core/error.h"

namespace kelbrin::cli {

struct StagedFile {
  std::filesystem::path path;
  std::string_view bytes;
};

/// Writes every file as above; the first failure is returned and every
/// temporary file not yet moved is removed.
Result<void> write_files_staged(std::span<const StagedFile> files, bool overwrite);

}  // namespace kelbrin::cli
