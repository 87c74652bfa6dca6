// Waiting for the home's record of checked digests to take a file.
#pragma once

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/utf8_path.h"
#include "platform/files.h"
#include "store/checked_digests.h"

namespace kelbrin::testing {

/// Waits until the check time of a command begun now is past every change
/// made so far to the file at `path` (at most the lag allowance and one
/// tick of its volume's times).
inline void wait_for_check_past_changes(const std::filesystem::path& path) {
  const auto changed = platform::file_attributes(path_utf8(path), platform::LinkMode::follow);
  if (!changed || !*changed) return;
  const std::uint64_t last = (*changed)->change_time;
  while (store::check_time_of(path, store::check_time_now()) <= last) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace kelbrin::testing
