// How failed operating-system calls become `Error` values.
//
// Process, memory, module and job calls fail with the record the Windows
// build defines: the caller-visible code, a message and details
// {"win32": <number>}. On Windows the number is GetLastError() and the
// message the fixed `api_failed_message`; on Linux the number is the errno
// value (EFAULT 14 where Windows says ERROR_PARTIAL_COPY 299, ESRCH 3 for a
// vanished process, ...) and the message the system's own text for it.
// File calls fail with IO_ERROR "<system text> (os error N)".
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"

namespace kelbrin::platform {

/// Message of every failed process, memory, module or job call on Windows.
inline constexpr std::string_view api_failed_message = "Windows read-only API failed";

namespace error_code {
inline constexpr std::string_view invalid_pid = "INVALID_PID";
inline constexpr std::string_view process_enum_failed = "PROCESS_ENUM_FAILED";
inline constexpr std::string_view process_open_failed = "PROCESS_OPEN_FAILED";
inline constexpr std::string_view exe_identity_failed = "EXE_IDENTITY_FAILED";
inline constexpr std::string_view process_identity_failed = "PROCESS_IDENTITY_FAILED";
inline constexpr std::string_view module_enum_failed = "MODULE_ENUM_FAILED";
inline constexpr std::string_view module_identity_failed = "MODULE_IDENTITY_FAILED";
inline constexpr std::string_view module_path_failed = "MODULE_PATH_FAILED";
inline constexpr std::string_view module_file_identity_failed = "MODULE_FILE_IDENTITY_FAILED";
inline constexpr std::string_view region_query_failed = "REGION_QUERY_FAILED";
inline constexpr std::string_view read_process_memory_failed = "READ_PROCESS_MEMORY_FAILED";
inline constexpr std::string_view child_job_create_failed = "CHILD_JOB_CREATE_FAILED";
inline constexpr std::string_view child_job_config_failed = "CHILD_JOB_CONFIG_FAILED";
inline constexpr std::string_view child_job_assign_failed = "CHILD_JOB_ASSIGN_FAILED";
inline constexpr std::string_view child_timeout = "CHILD_TIMEOUT";
}  // namespace error_code

/// IO_ERROR message of a file another program holds open without sharing
/// it (Windows' sharing and lock violations, whose own texts do not say
/// what to look for).
inline constexpr std::string_view file_in_use_message = "The file is in use by another program";

/// "PID must be positive": a process id of 0 names no process.
inline constexpr std::string_view invalid_pid_message = "PID must be positive";

/// {code, message, {"win32": os_code}}: on Windows the message is
/// api_failed_message, on Linux "<the system's text for os_code> (os error
/// <os_code>)".
Error api_error(std::string_view code, std::uint32_t os_code);

/// {code, message, {"win32": os_code}}, for a layer that words the message
/// itself (a vanished process named by its id).
Error api_error_with_message(std::string_view code, std::uint32_t os_code, std::string message);

/// The calling thread's last error number (GetLastError() / errno).
std::uint32_t last_os_error();

/// api_error(code, last_os_error()); call it right after the failed call.
Error last_api_error(std::string_view code);

/// IO_ERROR "<the system's text for os_code> (os error <os_code>)".
Error io_error(std::uint32_t os_code);

/// io_error(last_os_error()); call it right after the failed call.
Error last_io_error();

/// `error` naming the file it concerns in `details.path` (the path's text,
/// ill-formed UTF-8 as U+FFFD), so that a failed file call says which file.
/// Null details become {"path"}; object details gain the member unless
/// they hold one already (the inner, more exact path stays); other details
/// and an empty path leave the error as it is.
Error error_at_path(Error error, std::string_view path);
/// `error` met while writing `temporary` (a file, or a folder and what is
/// in it) on the way to `destination`, told as the destination's:
/// `details.path` becomes the destination the caller was given and
/// `details.temporary` the path the failed call named. Errors naming
/// another file are returned as they are.
Error error_at_destination(Error error, std::string_view temporary, std::string_view destination);
/// io_error(os_code) naming `path`.
Error io_error_at(std::uint32_t os_code, std::string_view path);
/// last_io_error() naming `path`; call it right after the failed call.
Error last_io_error_at(std::string_view path);

/// Whether `os_code` says the file or medium may not be written (a
/// read-only medium, or no right to write there).
bool is_write_refused(std::uint32_t os_code);

/// Whether `os_code` says the disk (or the user's quota on it) is full.
bool is_disk_full(std::uint32_t os_code);

/// Whether `os_code` says the file system makes no hard links (exFAT, FAT).
bool is_link_unsupported(std::uint32_t os_code);

/// Whether `os_code` says the file system takes no no-replace rename (a
/// rename that refuses an existing name: FAT and exFAT on some kernels).
bool is_no_replace_rename_unsupported(std::uint32_t os_code);

/// The IO_ERROR of a name that exists already (EEXIST / ERROR_FILE_EXISTS),
/// naming it.
Error file_exists_error_at(std::string_view path);

/// The IO_ERROR of a full disk (ENOSPC / ERROR_DISK_FULL), for callers told
/// of it without the failed call's number.
Error disk_full_error();

/// The IO_ERROR of a path that does not exist (ENOENT / ERROR_FILE_NOT_FOUND),
/// for callers that learn it from an attribute query rather than a failed call.
Error file_not_found_error();

}  // namespace kelbrin::platform
