// Files and folders, with the guarantees the store's publication needs.
//
// Windows: CreateFileW (create-new with full sharing for temporary files),
// FlushFileBuffers, CreateHardLinkW, MoveFileExW with replacement and write
// through, GetFileInformationByHandle, GetFinalPathNameByHandleW, attribute
// queries with and without following reparse points, FindFirstFileExW.
// Linux: open/link/rename/unlink/mkdir.
// On both, after link, rename, unlink and mkdir the folder that changed is
// flushed too, so the change itself is durable before the call returns.
// Paths are UTF-8 on both systems. Every call that changes the disk reports
// to the test hook first (file_hooks.h). A failed call names the path it
// was given (or the open file's) in its error's `details.path`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelbrin::platform {

enum class FileKind : std::uint8_t { regular, directory, symlink, other };

/// What an attribute query tells about one path.
struct FileAttributes {
  FileKind kind = FileKind::other;
  /// A symbolic link, junction, mount point or other reparse point (only
  /// seen when links are not followed).
  bool is_link = false;
  /// Length in bytes; 0 for a folder (Linux reports the folder's own block
  /// size, which is made 0 here to answer as Windows does).
  std::uint64_t size = 0;
  /// Last write time as a FILETIME count (100 ns units since 1601).
  std::uint64_t last_write_time = 0;
  /// Last change of the content or the attributes, which no caller can
  /// set (Linux ctime; Windows ChangeTime, links followed), as a FILETIME
  /// count; 0 where the query does not report it.
  std::uint64_t change_time = 0;
};

enum class LinkMode : std::uint8_t { follow, no_follow };

/// The attributes of `path`, none when it does not exist (a missing
/// component included); IO_ERROR for any other failure.
Result<std::optional<FileAttributes>> file_attributes(std::string_view path, LinkMode links);

/// Resolution of the last write times of a volume whose kind this system
/// does not know, in FILETIME units: 2 s, FAT's, the coarsest of any.
inline constexpr std::uint64_t coarse_file_time_resolution = 20'000'000;

/// The resolution of the last write times kept by the volume that holds
/// `path` (links followed), in FILETIME units: 1 (100 ns) for the local
/// file systems that keep fine times (Linux's ext2/3/4, XFS, Btrfs, F2FS,
/// tmpfs and overlays of them; NTFS and ReFS), 10 ms for exFAT, and
/// `coarse_file_time_resolution` for FAT, network and user-space file
/// systems and any path whose volume cannot be queried.
std::uint64_t file_time_resolution(std::string_view path);

/// True when `path` names a regular file: its metadata, links not followed,
/// can be read and shows neither a folder nor a reparse point whose tag is a
/// name surrogate (symbolic link, junction, mount point). Linux: a regular
/// file that is no link. A path whose metadata cannot be read is no file.
/// Only metadata is read, never content.
bool names_regular_file(std::string_view path);

/// Whether another program holds `path` open so that it cannot be opened
/// for reading and writing beside it (Windows: a sharing or lock
/// violation): then IO_ERROR `file_in_use_message` naming the path. None
/// when it opens, or fails for any other reason (missing, not writable).
/// Linux knows no such state: always none. Nothing is changed.
std::optional<Error> file_in_use_error(std::string_view path);

/// The identity fields of an open file (GetFileInformationByHandle).
struct FileIdentity {
  std::uint32_t volume_serial = 0;  // Linux: st_dev folded to 32 bits
  std::uint64_t file_index = 0;     // Linux: the inode number
  std::uint64_t size = 0;
  std::uint64_t creation_time = 0;  // FILETIME; Linux: birth time, 0 when the file system has none
  std::uint64_t last_write_time = 0;
  /// Last change of the content or the attributes, which no caller can set
  /// (Linux ctime; Windows ChangeTime), FILETIME; 0 where not reported. A
  /// write that puts the last write time back still moves it.
  std::uint64_t change_time = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// Longest wait for the first data on a named FIFO or pipe opened for
/// reading, milliseconds: a FIFO nobody writes to must not hang a command,
/// while a writer that is merely starting up still gets through.
inline constexpr std::uint64_t fifo_data_wait_ms = 5000;

/// The IO_ERROR message when that wait runs out.
inline constexpr std::string_view fifo_no_data_message = "no data arrived on the FIFO in time";

/// An open file; closed on destruction.
class File {
 public:
  /// Read access; others may read, write and delete meanwhile. A named FIFO
  /// is opened without blocking and waits at most `fifo_data_wait_ms` for
  /// data (or its writer's end), then fails with IO_ERROR
  /// `fifo_no_data_message`; anonymous pipes read as they are.
  static Result<File> open_read(std::string_view path);
  /// `open_read` with another wait bound (tests use a short one).
  static Result<File> open_read(std::string_view path, std::uint64_t fifo_wait_ms);
  /// Write access to something that exists and is written in place (a
  /// device, a FIFO): never created, truncated or replaced. A FIFO without
  /// a reader fails at once instead of waiting for one.
  static Result<File> open_existing_for_write(std::string_view path);
  /// `open_read` of a regular file only: none for a folder, pipe, device
  /// or socket, which is told from the opened handle (a pipe is never
  /// waited on).
  static Result<std::optional<File>> open_read_regular(std::string_view path);
  /// Write access; fails when the name exists; full sharing.
  static Result<File> create_new(std::string_view path);
  /// Read and write access; created when missing, never truncated.
  static Result<File> open_or_create(std::string_view path);
  /// A folder (or a file) opened only to ask for its final path.
  static Result<File> open_for_path_query(std::string_view path);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  bool is_open() const { return handle_ != invalid_handle; }

  /// Up to out.size() bytes; 0 at the end of the file. IO_ERROR.
  Result<std::size_t> read(std::span<std::byte> out);
  /// Up to out.size() bytes from `offset`, for a regular file; 0 at or past
  /// its end. Several threads may read one file so at once. Linux leaves
  /// the position of `read` alone; Windows moves it. IO_ERROR.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) const;
  /// Writes every byte. IO_ERROR.
  Result<void> write_all(std::span<const std::byte> bytes);
  /// Forces the written bytes to stable storage. IO_ERROR.
  Result<void> flush();
  /// Starts writing `length` bytes from `offset` back to the disk without
  /// waiting for them, so that a later `flush` of a large file waits only
  /// for what is still in flight. Durability still comes from `flush`.
  /// Linux: sync_file_range with SYNC_FILE_RANGE_WRITE; Windows: nothing
  /// (the system offers no such call; `flush` does all the work). IO_ERROR.
  Result<void> start_write_back(std::uint64_t offset, std::uint64_t length);
  /// The identity fields. MODULE_FILE_IDENTITY_FAILED (Windows error record).
  Result<FileIdentity> identity() const;
  /// The length of a regular file (a disk file on Windows); none for a
  /// pipe, a device or anything else whose length says nothing. IO_ERROR.
  Result<std::optional<std::uint64_t>> regular_file_size() const;
  /// The canonical absolute path of the open file. IO_ERROR.
  Result<std::string> final_path() const;
  /// Closes now; the error of closing is reported. IO_ERROR.
  Result<void> close();

  /// The native handle (fd or HANDLE), for the platform layer itself.
  std::intptr_t native_handle() const { return handle_; }
  static constexpr std::intptr_t invalid_handle = -1;
  /// The path the file was opened by; every failure of a call on the open
  /// file names it in `details.path`.
  const std::string& path() const { return path_; }

 private:
  File(std::intptr_t handle, std::string_view path) : handle_(handle), path_(path) {}
  std::intptr_t handle_ = invalid_handle;
  std::string path_;
};

/// The one bounded read of an open file: its bytes from the current
/// position to the end, never more than `max_bytes` (callers that refuse
/// longer files pass their limit + 1). A regular file is read into a single
/// allocation of its length from the metadata (capped at `max_bytes`),
/// without zero-filling it first and without copying; a file that grew
/// meanwhile has the rest appended, up to the cap. Pipes and devices are
/// read into a buffer that doubles as it fills. IO_ERROR.
Result<std::string> read_file_prefix(File& file, std::uint64_t max_bytes);
/// The same into a byte vector (which a resize zero-fills once).
Result<std::vector<std::uint8_t>> read_file_prefix_bytes(File& file, std::uint64_t max_bytes);

/// Reads a whole file of at most `max_bytes` bytes; a longer file fails
/// with IO_ERROR "file is larger than <max_bytes> bytes".
Result<std::string> read_whole_file(std::string_view path, std::uint64_t max_bytes);
/// `read_whole_file` of a regular file only: none for a folder, pipe, device
/// or socket, told from the opened handle, so a FIFO is never waited on.
/// Read once (file_image.h): a file that changes meanwhile is INPUT_CHANGED.
Result<std::optional<std::string>> read_whole_regular_file(std::string_view path, std::uint64_t max_bytes);

/// Copies `from`, from its current offset to its end, onto `to` at its
/// current offset; returns the bytes copied. The kernel copies (and may
/// share blocks) where the file systems offer it, else a buffer does.
/// Reported to the hook as a write. IO_ERROR.
Result<std::uint64_t> copy_file_contents(File& from, File& to);

/// Makes `new_path` a hard link to `existing`; never replaces: an existing
/// `new_path` fails with IO_ERROR. The folder is synced.
Result<void> link_new(std::string_view existing, std::string_view new_path);
/// Puts the temporary file `temporary` in place at `new_path`, never
/// replacing: `link_new`, or, where the file system makes no hard links
/// (exFAT, FAT), `rename_new`, after which `temporary` is gone; where it
/// has no no-replace rename either, a look at `new_path` (IO_ERROR "exists"
/// when taken) and then `replace_file`. IO_ERROR.
Result<void> place_new(std::string_view temporary, std::string_view new_path);
/// Renames `from` to `to`, replacing `to` in one step. The folder is synced.
Result<void> replace_file(std::string_view from, std::string_view to);
/// Renames a file or folder to `to`, which must not exist: an existing
/// `to` (even an empty folder) fails with IO_ERROR and stays untouched.
/// The folder is synced.
Result<void> rename_new(std::string_view from, std::string_view to);
/// Removes a file (not a folder). The folder is synced.
Result<void> remove_file(std::string_view path);
/// Creates one folder; false when it already exists as a folder. The parent is synced.
Result<bool> create_directory(std::string_view path);
/// Creates one folder that only its owner may open (Linux: mode 0700;
/// Windows: a protected access list granting the owner alone); a name that
/// exists already, folder or not, fails with IO_ERROR. The parent is synced.
Result<void> create_private_directory(std::string_view path);
/// Creates a folder and every missing ancestor.
Result<void> create_directories(std::string_view path);
/// Removes an empty folder.
Result<void> remove_directory(std::string_view path);

/// IO_ERROR "<root> does not exist here (…)" naming the drive or share of
/// `path` (details.path): no such drive letter, or a share that cannot be
/// reached.
Error missing_root_error(std::string_view path);

/// The current directory, absolute. IO_ERROR.
Result<std::string> current_directory();
/// Windows: the absolute path the system makes of a drive-relative path
/// ("C:x", "C:"), against that drive's current folder, as the file calls
/// resolve it; none for any other path. Linux: none.
std::optional<std::string> drive_relative_full_path(std::string_view path);
/// The absolute path of the running program's executable. IO_ERROR.
Result<std::string> current_executable_path();

struct DirectoryEntry {
  std::string name;
  FileKind kind = FileKind::other;  // links are reported as symlink, not followed
};
/// The entries of a folder, "." and ".." left out, in no particular order.
Result<std::vector<DirectoryEntry>> list_directory(std::string_view path);

/// The canonical absolute path of an existing file or folder. IO_ERROR.
Result<std::string> canonical_path(std::string_view path);

}  // namespace kelbrin::platform
