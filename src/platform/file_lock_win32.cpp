#include <windows.h>

#include <charconv>
#include <string>

#include "platform/file_lock.h"
#include "platform/os_error.h"

namespace kelbrin::platform {
namespace {

// The writer mark: the byte at 2^62, beyond any file this program writes.
constexpr DWORD writer_mark_offset_high = 0x40000000;

// The holder of a lock file: its process id in decimal, zero-padded to ten
// digits (the most a 32-bit id takes) and a line end, at the file's start.
// Windows names no holder of a byte-range lock, and a lock stops other
// handles' reads of the bytes it covers, so the lock covers everything past
// these bytes and a waiter reads them beside it.
constexpr std::size_t holder_digits = 10;
constexpr std::size_t holder_record_bytes = holder_digits + 1;
// The whole-file lock: from the first byte past the holder record to the
// last the system counts (2^64 - 1).
constexpr DWORD whole_file_offset = holder_record_bytes;
constexpr std::uint64_t whole_file_length = ~std::uint64_t{0} - whole_file_offset;

// The whole-file range taken shared or exclusive, without waiting when
// `wait` is off: false when another handle holds it in the way.
Result<bool> lock_whole_file(HANDLE handle, bool exclusive, bool wait, std::string_view path) {
  OVERLAPPED at{};
  at.Offset = whole_file_offset;
  const DWORD flags = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (::LockFileEx(handle, flags, 0, static_cast<DWORD>(whole_file_length),
                   static_cast<DWORD>(whole_file_length >> 32), &at)) {
    return true;
  }
  if (!wait && ::GetLastError() == ERROR_LOCK_VIOLATION) return false;
  return fail(last_io_error_at(path));
}

// Writes this process's id as the holder record of the lock file it holds
// exclusively. A failed write leaves the record as it was: the holder is
// then unnamed or named wrongly only in a STORE_BUSY message.
void write_holder(HANDLE handle) {
  char record[holder_record_bytes];
  std::string digits = std::to_string(::GetCurrentProcessId());
  if (digits.size() > holder_digits) return;
  digits.insert(0, holder_digits - digits.size(), '0');
  digits.copy(record, holder_digits);
  record[holder_digits] = '\n';
  OVERLAPPED at{};
  DWORD written = 0;
  (void)::WriteFile(handle, record, holder_record_bytes, &written, &at);
}

}  // namespace

Result<bool> FileLock::lock(const File& file, Scope scope, bool wait) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file.native_handle());
  if (scope != Scope::writer_mark) {
    const bool exclusive = scope == Scope::whole_file;
    KELBRIN_TRY(const bool held, lock_whole_file(handle, exclusive, wait, file.path()));
    if (held && exclusive) write_holder(handle);
    return held;
  }
  OVERLAPPED at{};
  at.OffsetHigh = writer_mark_offset_high;
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (::LockFileEx(handle, flags, 0, 1, 0, &at)) return true;
  if (!wait && ::GetLastError() == ERROR_LOCK_VIOLATION) return false;
  return fail(last_io_error_at(file.path()));
}

// The holder record, read only while a shared lock cannot be had, so while
// an exclusive holder has the file; none otherwise.
std::optional<std::uint32_t> FileLock::exclusive_holder(std::string_view path) {
  Result<File> file = File::open_read(path);
  if (!file) return std::nullopt;
  const HANDLE handle = reinterpret_cast<HANDLE>(file->native_handle());
  Result<bool> shared = lock_whole_file(handle, false, false, path);
  if (!shared) return std::nullopt;
  if (*shared) {
    OVERLAPPED at{};
    at.Offset = whole_file_offset;
    (void)::UnlockFileEx(handle, 0, static_cast<DWORD>(whole_file_length),
                         static_cast<DWORD>(whole_file_length >> 32), &at);
    return std::nullopt;
  }
  char record[holder_record_bytes];
  Result<std::size_t> got = file->read_at(0, std::as_writable_bytes(std::span<char>(record)));
  if (!got || *got != holder_record_bytes || record[holder_digits] != '\n') return std::nullopt;
  std::uint32_t pid = 0;
  const auto [end, error] = std::from_chars(record, record + holder_digits, pid);
  if (error != std::errc() || end != record + holder_digits || pid == 0) return std::nullopt;
  return pid;
}

}  // namespace kelbrin::platform
