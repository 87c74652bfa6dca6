// Observation of the file calls that change the disk (and of attribute
// queries), in test builds only (KELBRIN_FILE_HOOKS). Database commits report
// here too. Every mutating file
// call of the platform layer reports here first, so this is the one place
// where a test can watch the order of writes, count calls to stop a process
// at a chosen one, or make a call fail. Release builds compile the report
// to nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/error.h"

namespace kelbrin::platform {

enum class FileCall : std::uint8_t {
  attributes,     // an attribute query (not a change; reported so it can fail)
  create,         // a new file, or the lock file opened with creation
  write,          // bytes written to an open file
  flush,          // an open file forced to stable storage
  link,           // a hard link made
  rename,         // a file moved over another
  remove,         // a file removed
  make_folder,    // a folder created
  remove_folder,  // a folder removed
  sync_folder,    // a folder's entries forced to stable storage
  commit,         // a database transaction about to commit
};

std::string_view file_call_name(FileCall call);

/// Crash points: every reported call but an attribute query is counted in
/// this process, and when the environment sets KELBRIN_TEST_KILL_AT to N the
/// process kills itself (SIGKILL, no clean-up) just before call N runs.
inline constexpr std::string_view kill_at_variable = "KELBRIN_TEST_KILL_AT";

/// Called before the call runs; an error fails the call with that error.
using FileCallHook = std::function<Result<void>(FileCall call, std::string_view path)>;

#if KELBRIN_FILE_HOOKS
inline constexpr bool file_hooks_enabled = true;
/// Installs `hook` for this process (an empty function removes it).
void set_file_call_hook(FileCallHook hook);
Result<void> report_file_call(FileCall call, std::string_view path);
/// Mutating calls reported so far in this process.
std::uint64_t mutating_file_call_count();
#else
inline constexpr bool file_hooks_enabled = false;
inline void set_file_call_hook(FileCallHook) {}
inline Result<void> report_file_call(FileCall, std::string_view) { return {}; }
inline std::uint64_t mutating_file_call_count() { return 0; }
#endif

}  // namespace kelbrin::platform
