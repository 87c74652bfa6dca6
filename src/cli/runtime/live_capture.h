// The live module capture (`builds capture`, `analyze dump`): copies the
// sections of one module, or of every loaded module, of the held process
// into a new capture folder one page at a time, beside a byte-exact copy of
// each module's file proven against its SHA-256, and keeps the whole capture
// as a "build-capture" operation in the store, saved after every file so
// that each written file is retained at once (capture_folder.h has the
// layout). Gaps and failed reads are recorded, never hidden; the process is
// checked again after every module. Nothing is written to the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/cli_files.h"
#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"
#include "runtime/memory/memory_session.h"

namespace kelbrin::cli {

/// Bytes of one capture read: a page, so no read crosses a page boundary.
inline constexpr std::uint64_t capture_page_bytes = 4096;

namespace error_code {
inline constexpr std::string_view exe_input_required = "EXE_INPUT_REQUIRED";
inline constexpr std::string_view target_identity_mismatch = "TARGET_IDENTITY_MISMATCH";
inline constexpr std::string_view output_required = "OUTPUT_REQUIRED";
inline constexpr std::string_view address_overflow = "ADDRESS_OVERFLOW";
inline constexpr std::string_view module_input_required = "MODULE_INPUT_REQUIRED";
inline constexpr std::string_view module_changed = "MODULE_CHANGED";
inline constexpr std::string_view module_name_unsafe = "MODULE_NAME_UNSAFE";
inline constexpr std::string_view module_folder_taken = "MODULE_FOLDER_TAKEN";
}  // namespace error_code

namespace capture_message {
inline constexpr std::string_view exe_input_required = "capture requires the original executable path";
inline constexpr std::string_view target_identity_mismatch =
    "capture EXE differs from running process identity";
inline constexpr std::string_view output_required = "capture requires --out directory";
inline constexpr std::string_view output_exists = "choose a new capture directory";
inline constexpr std::string_view address_overflow = "capture address overflow";
inline constexpr std::string_view path_not_text = "path contains invalid UTF-8 characters";
/// The hint of MODULE_NOT_FOUND when no loaded module has a client name.
inline constexpr std::string_view module_hint =
    "without --module the module captured is the one named like a game client (Wow.exe, "
    "WowClassic.exe, ...); name any other loaded module with --module NAME";
}  // namespace capture_message

/// Most module names listed in the details of that MODULE_NOT_FOUND: enough
/// to show the executable and its first libraries without a long answer.
inline constexpr std::size_t module_hint_names = 32;

/// Opens the command's session (`--pid`, `--fixture` or `--replay`) and
/// captures through it.
Result<json::Value> run_live_capture(const CommandInvocation& invocation);

/// The capture over an open session (the caller closes it). A replay whose
/// recording still has events left fails with that error, the finished
/// capture in its details as `capture`.
Result<json::Value> capture_live_modules(const CommandInvocation& invocation,
                                         runtime::MemorySession& session);

/// "<pid>-<Unix milliseconds now>".
std::string timestamped_id(std::uint32_t pid);

}  // namespace kelbrin::cli
