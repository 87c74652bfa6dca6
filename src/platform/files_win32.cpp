// Files through the Windows API; paths are converted from UTF-8 here.
#include <windows.h>

#include <sddl.h>

#include "platform/file_hooks.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/wide_string_win32_internal.h"

namespace kelbrin::platform {
namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Largest single ReadFile/WriteFile request (bytes; a DWORD count).
constexpr std::size_t max_io_chunk = 1u << 30;

std::uint64_t join64(DWORD high, DWORD low) { return std::uint64_t{high} << 32 | low; }

bool is_missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The errors of a path whose drive or share is not there: no such drive
// letter, a share that cannot be reached, or (Wine) a device of the wrong
// type for any path on a share it cannot find.
bool is_unreachable_root(DWORD error) {
  return error == ERROR_INVALID_DRIVE || error == ERROR_NOT_READY || error == ERROR_BAD_NETPATH ||
         error == ERROR_BAD_NET_NAME || error == ERROR_BAD_DEV_TYPE;
}

// A replace or a removal is refused while another handle holds the file
// (a command of another process reading a store file it replaces; on
// Windows also a virus scanner or an indexer), with ERROR_ACCESS_DENIED or
// ERROR_SHARING_VIOLATION: such a call is tried again, a little longer
// each time, as SQLite's Windows layer does. A refusal that lasts (a file
// the user may not change) is returned after about a second.
// Attempts of one call, the first included.
constexpr int busy_file_attempts = 10;
// Pause before attempt n + 1, milliseconds: this times n.
constexpr DWORD busy_file_pause_ms = 25;

bool is_busy(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Runs `call` (a Windows call returning BOOL) until it succeeds, fails
// otherwise than busy, or has had its attempts; the last error stays set.
template <class Call>
BOOL waiting_out_busy(Call call) {
  for (int attempt = 1;; ++attempt) {
    if (call()) return TRUE;
    const DWORD error = ::GetLastError();
    if (!is_busy(error) || attempt == busy_file_attempts) {
      ::SetLastError(error);
      return FALSE;
    }
    ::Sleep(busy_file_pause_ms * static_cast<DWORD>(attempt));
  }
}

// A replace or removal refused with ERROR_ACCESS_DENIED after its
// attempts: ERROR_SHARING_VIOLATION when another handle holds `path` open
// without sharing its deletion (told by opening it for deletion, which that
// handle refuses), else the refusal as it was.
DWORD busy_refusal(std::string_view path) {
  const DWORD error = ::GetLastError();
  if (error != ERROR_ACCESS_DENIED) return error;
  HANDLE h = ::CreateFileW(to_wide_path(path).c_str(), DELETE, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return error;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION ? ERROR_SHARING_VIOLATION : error;
}

// "X:\\" or "X:/": the root folder of a drive.
bool is_drive_root(std::string_view path) {
  return path.size() == 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/') &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

FileKind kind_of(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::symlink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::other;
  return FileKind::regular;
}

// Reports a call to the test hook; an error it makes names the path, as a
// failure of the call itself would.
Result<void> reported(FileCall call, std::string_view path) {
  Result<void> allowed = report_file_call(call, path);
  if (!allowed) return fail(error_at_path(std::move(allowed).error(), path));
  return {};
}

HANDLE open_handle(std::string_view path, DWORD access, DWORD disposition, DWORD flags) {
  return ::CreateFileW(to_wide_path(path).c_str(), access, share_all, nullptr, disposition, flags, nullptr);
}

// Forces the entries of the folder that holds `path` to stable storage, so
// that a new, moved or removed name survives a crash. File systems that
// cannot flush a folder (ERROR_INVALID_FUNCTION, or no write access to the
// folder handle) journal their metadata themselves; that is not a failure.
Result<void> sync_parent(std::string_view path) {
  std::string parent = parent_path(path).value_or(".");
  KELBRIN_CHECK(reported(FileCall::sync_folder, parent));
  HANDLE h = open_handle(parent, GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    if (error == ERROR_ACCESS_DENIED) return {};
    return fail(last_io_error_at(parent));
  }
  BOOL flushed = ::FlushFileBuffers(h);
  DWORD error = ::GetLastError();
  ::CloseHandle(h);
  if (!flushed && error != ERROR_INVALID_FUNCTION && error != ERROR_ACCESS_DENIED) {
    return fail(io_error_at(error, parent));
  }
  return {};
}

// After a move: the folder that gained the name, then the one that lost it.
Result<void> sync_both_parents(std::string_view from, std::string_view to) {
  KELBRIN_CHECK(sync_parent(to));
  if (parent_path(from) != parent_path(to)) KELBRIN_CHECK(sync_parent(from));
  return {};
}

Result<void> wait_for_pipe_data(HANDLE h, std::uint64_t wait_ms, std::string_view path) {
  const ULONGLONG started = ::GetTickCount64();
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) return {};  // the writer is gone: end of data
      return fail(last_io_error_at(path));
    }
    if (available > 0) return {};
    if (::GetTickCount64() - started >= wait_ms) break;
    ::Sleep(10);
  }
  return fail(error_at_path(error_from_io_message(std::string(fifo_no_data_message)), path));
}

}  // namespace

Result<std::optional<FileAttributes>> file_attributes(std::string_view path, LinkMode links) {
  KELBRIN_CHECK(reported(FileCall::attributes, path));
  FileAttributes a;
  if (links == LinkMode::no_follow) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(to_wide_path(path).c_str(), GetFileExInfoStandard, &data)) {
      DWORD error = ::GetLastError();
      if (is_missing(error)) return std::optional<FileAttributes>();
      if (is_unreachable_root(error)) return fail(missing_root_error(path));
      return fail(io_error_at(error, path));
    }
    // A drive root is never a link (Wine marks its Z: root, a link to /, as
    // a reparse point, which would make every path under it one).
    const DWORD attributes = is_drive_root(path) ? data.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_REPARSE_POINT}
                                                 : data.dwFileAttributes;
    a.kind = kind_of(attributes);
    a.is_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    a.size = a.kind == FileKind::directory ? 0 : join64(data.nFileSizeHigh, data.nFileSizeLow);
    a.last_write_time = join64(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
    return std::optional<FileAttributes>(a);
  }
  HANDLE h = open_handle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    if (is_missing(error)) return std::optional<FileAttributes>();
    if (is_unreachable_root(error)) return fail(missing_root_error(path));
    return fail(io_error_at(error, path));
  }
  BY_HANDLE_FILE_INFORMATION info;
  BOOL ok = ::GetFileInformationByHandle(h, &info);
  DWORD error = ::GetLastError();
  FILE_BASIC_INFO basic;
  if (ok && ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    a.change_time = static_cast<std::uint64_t>(basic.ChangeTime.QuadPart);
  }
  ::CloseHandle(h);
  if (!ok) return fail(io_error_at(error, path));
  a.kind = kind_of(info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_REPARSE_POINT});
  a.size = a.kind == FileKind::directory ? 0 : join64(info.nFileSizeHigh, info.nFileSizeLow);
  a.last_write_time = join64(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
  return std::optional<FileAttributes>(a);
}

std::uint64_t file_time_resolution(std::string_view path) {
  constexpr std::uint64_t exfat_resolution = 100'000;  // 10 ms
  // The file system's name only, through a handle: asking for the volume's
  // label or serial would read the device.
  HANDLE h = open_handle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return coarse_file_time_resolution;
  wchar_t name[MAX_PATH + 1] = {};
  const BOOL ok = ::GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1);
  ::CloseHandle(h);
  if (!ok) return coarse_file_time_resolution;
  const std::wstring_view kind(name);
  if (kind == L"NTFS" || kind == L"ReFS") return 1;
  return kind == L"exFAT" ? exfat_resolution : coarse_file_time_resolution;
}

bool names_regular_file(std::string_view path) {
  if (!report_file_call(FileCall::attributes, path)) return false;
  const std::wstring wide = to_wide_path(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return false;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // A reparse point counts as a file unless its tag is a name surrogate.
  HANDLE h = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const BOOL ok = ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag);
  ::CloseHandle(h);
  return ok && (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         !IsReparseTagNameSurrogate(tag.ReparseTag);
}

std::optional<Error> file_in_use_error(std::string_view path) {
  HANDLE h = open_handle(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return std::nullopt;
  }
  const DWORD error = ::GetLastError();
  if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) return std::nullopt;
  return io_error_at(error, path);
}

Result<File> File::open_read(std::string_view path) { return open_read(path, fifo_data_wait_ms); }

Result<File> File::open_read(std::string_view path, std::uint64_t fifo_wait_ms) {
  // Backup semantics open a folder too, as Linux does: the caller tells it
  // by its attributes, and a read of it fails.
  HANDLE h = open_handle(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return fail(last_io_error_at(path));
  File file(reinterpret_cast<std::intptr_t>(h), path);
  // A pipe opened by name blocks in ReadFile until its server writes: wait
  // for data (or the server's end) at most the bound.
  if (::GetFileType(h) == FILE_TYPE_PIPE) KELBRIN_CHECK(wait_for_pipe_data(h, fifo_wait_ms, path));
  return file;
}

Result<File> File::open_existing_for_write(std::string_view path) {
  HANDLE h = open_handle(path, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return fail(last_io_error_at(path));
  return File(reinterpret_cast<std::intptr_t>(h), path);
}

Result<std::optional<File>> File::open_read_regular(std::string_view path) {
  // Backup semantics open a folder, which is then told by its attributes;
  // pipes and devices are told by their type.
  HANDLE h = open_handle(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return fail(last_io_error_at(path));
  File file(reinterpret_cast<std::intptr_t>(h), path);
  if (::GetFileType(h) != FILE_TYPE_DISK) return std::optional<File>();
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return fail(last_io_error_at(path));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::optional<File>();
  return std::optional<File>(std::move(file));
}

Result<File> File::create_new(std::string_view path) {
  KELBRIN_CHECK(reported(FileCall::create, path));
  HANDLE h = open_handle(path, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return fail(last_io_error_at(path));
  return File(reinterpret_cast<std::intptr_t>(h), path);
}

Result<File> File::open_or_create(std::string_view path) {
  KELBRIN_CHECK(reported(FileCall::create, path));
  HANDLE h = open_handle(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return fail(last_io_error_at(path));
  return File(reinterpret_cast<std::intptr_t>(h), path);
}

Result<File> File::open_for_path_query(std::string_view path) {
  HANDLE h = open_handle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return fail(last_io_error_at(path));
  return File(reinterpret_cast<std::intptr_t>(h), path);
}

Result<std::size_t> File::read(std::span<std::byte> out) {
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min(out.size(), max_io_chunk));
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), out.data(), want, &n, nullptr)) {
    if (::GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
    return fail(last_io_error_at(path_));
  }
  return std::size_t{n};
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<std::byte> out) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min(out.size(), max_io_chunk));
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), out.data(), want, &n, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
    return fail(last_io_error_at(path_));
  }
  return std::size_t{n};
}

Result<void> File::write_all(std::span<const std::byte> bytes) {
  KELBRIN_CHECK(reported(FileCall::write, path_));
  while (!bytes.empty()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min(bytes.size(), max_io_chunk));
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), want, &n, nullptr))
      return fail(last_io_error_at(path_));
    bytes = bytes.subspan(n);
  }
  return {};
}

Result<void> File::flush() {
  KELBRIN_CHECK(reported(FileCall::flush, path_));
  if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) return fail(last_io_error_at(path_));
  return {};
}

// Windows has no call that starts write-back without waiting for it;
// FlushFileBuffers in `flush` writes everything.
Result<void> File::start_write_back(std::uint64_t, std::uint64_t) { return {}; }

Result<FileIdentity> File::identity() const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), &info))
    return fail(last_api_error(error_code::module_file_identity_failed));
  FileIdentity id;
  id.volume_serial = info.dwVolumeSerialNumber;
  id.file_index = join64(info.nFileIndexHigh, info.nFileIndexLow);
  id.size = join64(info.nFileSizeHigh, info.nFileSizeLow);
  id.creation_time = join64(info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime);
  id.last_write_time = join64(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
  // A volume that keeps no change time leaves it 0.
  FILE_BASIC_INFO basic;
  if (::GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(handle_), FileBasicInfo, &basic,
                                     sizeof basic)) {
    id.change_time = static_cast<std::uint64_t>(basic.ChangeTime.QuadPart);
  }
  return id;
}

Result<std::optional<std::uint64_t>> File::regular_file_size() const {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  ::SetLastError(ERROR_SUCCESS);
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    if (::GetLastError() != ERROR_SUCCESS) return fail(last_io_error_at(path_));
    return std::optional<std::uint64_t>();
  }
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(h, &size)) return fail(last_io_error_at(path_));
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(size.QuadPart));
}

Result<std::string> File::final_path() const {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  DWORD needed = ::GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (needed == 0 && ::GetLastError() == ERROR_MORE_DATA) {
    // Wine answers so for a path past MAX_PATH whatever the buffer: the
    // absolute, normalised path it was opened by stands in (links in it
    // are not resolved).
    if (std::optional<std::string> full = full_path_text(path_)) return *full;
  }
  if (needed == 0) return fail(last_io_error_at(path_));
  std::wstring buffer(needed, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, buffer.data(), needed, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= needed) return fail(last_io_error_at(path_));
  std::string path = from_wide(std::wstring_view(buffer.data(), n));
  // "\\?\C:\x" is shown as "C:\x"; "\\?\UNC\server\share" as "\\server\share".
  if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + path.substr(8);
  if (path.starts_with("\\\\?\\") && path.size() >= 6 && path[5] == ':') return path.substr(4);
  return path;
}

Result<void> File::close() {
  if (handle_ == invalid_handle) return {};
  BOOL ok = ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = invalid_handle;
  if (!ok) return fail(last_io_error_at(path_));
  return {};
}

Result<std::uint64_t> copy_file_contents(File& from, File& to) {
  KELBRIN_CHECK(reported(FileCall::write, to.path()));
  // Buffer of the copy, bytes (256 KiB).
  constexpr std::size_t buffer_bytes = 262144;
  std::vector<std::byte> buffer(buffer_bytes);
  std::uint64_t copied = 0;
  for (;;) {
    KELBRIN_TRY(std::size_t n, from.read(buffer));
    if (n == 0) return copied;
    KELBRIN_CHECK(to.write_all(std::span<const std::byte>(buffer.data(), n)));
    copied += n;
  }
}

Result<void> link_new(std::string_view existing, std::string_view new_path) {
  KELBRIN_CHECK(reported(FileCall::link, new_path));
  // CreateHardLinkW fails with ERROR_ALREADY_EXISTS rather than replace.
  if (!::CreateHardLinkW(to_wide_path(new_path).c_str(), to_wide_path(existing).c_str(), nullptr))
    return fail(last_io_error_at(new_path));
  return sync_parent(new_path);
}

Result<void> replace_file(std::string_view from, std::string_view to) {
  KELBRIN_CHECK(reported(FileCall::rename, to));
  const std::wstring wide_from = to_wide_path(from), wide_to = to_wide_path(to);
  if (!waiting_out_busy([&] {
        return ::MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
      }))
    return fail(io_error_at(busy_refusal(to), to));
  return sync_both_parents(from, to);
}

Result<void> rename_new(std::string_view from, std::string_view to) {
  KELBRIN_CHECK(reported(FileCall::rename, to));
  // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced.
  if (!::MoveFileExW(to_wide_path(from).c_str(), to_wide_path(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return fail(last_io_error_at(to));
  }
  return sync_both_parents(from, to);
}

Result<void> remove_file(std::string_view path) {
  KELBRIN_CHECK(reported(FileCall::remove, path));
  const std::wstring wide = to_wide_path(path);
  if (!waiting_out_busy([&] { return ::DeleteFileW(wide.c_str()); })) return fail(io_error_at(busy_refusal(path), path));
  return sync_parent(path);
}

Result<bool> create_directory(std::string_view path) {
  KELBRIN_CHECK(reported(FileCall::make_folder, path));
  if (!::CreateDirectoryW(to_wide_path(path).c_str(), nullptr)) {
    DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
      KELBRIN_TRY(auto attributes, file_attributes(path, LinkMode::follow));
      if (attributes && attributes->kind == FileKind::directory) return false;
    }
    return fail(io_error_at(error, path));
  }
  KELBRIN_CHECK(sync_parent(path));
  return true;
}

Result<void> create_private_directory(std::string_view path) {
  KELBRIN_CHECK(reported(FileCall::make_folder, path));
  // Protected (no inherited entries), full access for the owner, inherited
  // by everything created inside.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;OW)", SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return fail(last_io_error_at(path));
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  const BOOL made = ::CreateDirectoryW(to_wide_path(path).c_str(), &attributes);
  const DWORD error = made ? ERROR_SUCCESS : ::GetLastError();
  ::LocalFree(descriptor);
  if (!made) return fail(io_error_at(error, path));
  return sync_parent(path);
}

Result<void> remove_directory(std::string_view path) {
  KELBRIN_CHECK(reported(FileCall::remove_folder, path));
  if (!::RemoveDirectoryW(to_wide_path(path).c_str())) return fail(last_io_error_at(path));
  return sync_parent(path);
}

Result<std::string> current_directory() {
  DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return fail(last_io_error());
  std::wstring buffer(needed, L'\0');
  DWORD n = ::GetCurrentDirectoryW(needed, buffer.data());
  if (n == 0 || n >= needed) return fail(last_io_error());
  return from_wide(std::wstring_view(buffer.data(), n));
}

std::optional<std::string> drive_relative_full_path(std::string_view path) {
  const bool letter = !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (!letter || path.size() < 2 || path[1] != ':' || (path.size() > 2 && (path[2] == '\\' || path[2] == '/')))
    return std::nullopt;
  return full_path_text(path);
}

Result<std::string> current_executable_path() {
  // GetModuleFileNameW truncates silently: grow until the answer fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail(last_io_error());
    if (n < buffer.size()) return from_wide(std::wstring_view(buffer.data(), n));
    if (buffer.size() >= 32768) return fail(error_from_io_message("executable path is too long"));
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::vector<DirectoryEntry>> list_directory(std::string_view path) {
  std::wstring pattern = to_wide_path(join_path(path, "*"));
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return fail(last_io_error_at(path));
  std::vector<DirectoryEntry> entries;
  do {
    std::string name = from_wide_buffer(data.cFileName, MAX_PATH);
    if (name == "." || name == "..") continue;
    entries.push_back({std::move(name), kind_of(data.dwFileAttributes)});
  } while (::FindNextFileW(find, &data));
  DWORD last = ::GetLastError();
  ::FindClose(find);
  if (last != ERROR_NO_MORE_FILES) return fail(io_error_at(last, path));
  return entries;
}

Result<std::string> canonical_path(std::string_view path) {
  KELBRIN_TRY(File file, File::open_for_path_query(path));
  return file.final_path();
}

}  // namespace kelbrin::platform
