// Files on Linux: POSIX calls, with the folder fsync'ed after every change
// of its entries.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>

#include "platform/clock.h"
#include "platform/file_hooks.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/path.h"

namespace kelbrin::platform {
namespace {

// Carries out the file operations of files.h with Linux system calls and turns each errno into an
// error that names a path where one is known. The free functions work on names: link, rename,
// remove and the folder calls ask the test hook first, make the change, then sync the parent
// folder, so an error from the sync arrives after the change has already happened. The File
// methods work on one descriptor that the object owns from the moment it is opened. Read opens go
// through a non-blocking open and switch the descriptor back to blocking before handing it out.
// Timestamps are converted here to FILETIME units.
std::uint64_t to_filetime(std::int64_t seconds, std::int64_t nanoseconds) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(unix_epoch_filetime) +
                                    seconds * 10000000 + nanoseconds / 100);
}

// A string_view need not end in a zero byte, which the system calls require, so each caller keeps
// this copy in a local for as long as it uses c_str().
std::string c_path(std::string_view path) { return std::string(path); }

// Reports a call to the test hook; an error it makes names the path, as a
// failure of the call itself would.
Result<void> reported(FileCall call, std::string_view path) {
  Result<void> allowed = report_file_call(call, path);
  if (!allowed) return fail(error_at_path(std::move(allowed).error(), path));
  return {};
}

// Yields symlink only for a mode that came from a query that does not follow links; FIFOs, sockets
// and devices come out as other.
FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISLNK(mode)) return FileKind::symlink;
  return FileKind::other;
}

// Syncs the folder that holds `path`, so that a new, renamed or removed
// entry survives a crash.
Result<void> sync_parent(std::string_view path) {
  // A bare name such as "a.txt" has no parent part, so the current folder is synced.
  std::string parent = parent_path(path).value_or(".");
  KELBRIN_CHECK(reported(FileCall::sync_folder, parent));
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_io_error_at(parent));
  int r = ::fsync(fd);
  // The close that follows may overwrite errno, so the result of fsync is kept first.
  int saved = errno;
  ::close(fd);
  if (r != 0) return fail(io_error_at(static_cast<std::uint32_t>(saved), parent));
  return {};
}

// Clears only O_NONBLOCK and keeps the other status flags. Without this step a read from an empty
// pipe would fail with EAGAIN, which read and write_all treat as a real error, not as a reason to
// retry.
Result<void> set_blocking(int fd, std::string_view path) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(last_io_error_at(path));
  return {};
}

// An anonymous pipe (a shell's `<(...)`, a piped standard input) was made
// with its writer; only a FIFO with a name can be opened before anyone
// writes to it.
bool is_named_fifo(int fd) {
  // The link of an anonymous pipe reads "pipe:[inode]", while that of a named FIFO is its path.
  // Only the first five characters matter, so a cut-off result in the small buffer does no harm.
  // If readlink fails, the descriptor counts as named and gets the bounded wait.
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buffer[16];
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  return !(n >= 5 && std::string_view(buffer, 5) == "pipe:");
}

// Waits until the FIFO has data or its writer closed it, at most `wait_ms`.
Result<void> wait_for_fifo_data(int fd, std::uint64_t wait_ms, std::string_view path) {
  const std::uint64_t step_ms = 50;
  // Waits in slices of at most 50 ms. With wait_ms 120 the polls last 50, 50 and 20 ms; with 0
  // there is a single poll that returns at once. The subtraction cannot wrap, because the loop
  // ends as soon as the next slice would reach the limit. A poll cut short by a signal counts as a
  // whole slice, so signals shorten the wait and never extend it.
  for (std::uint64_t waited = 0;; waited += step_ms) {
    struct pollfd pfd = {fd, POLLIN, 0};
    int r = ::poll(&pfd, 1, static_cast<int>(std::min(step_ms, wait_ms - waited)));
    // A positive result also covers a hang-up without data: the writer has come and gone, and the
    // next read reports the end of the file.
    if (r > 0) return {};
    if (r < 0 && errno != EINTR) return fail(last_io_error_at(path));
    if (waited + step_ms >= wait_ms) break;
  }
  return fail(error_at_path(error_from_io_message(std::string(fifo_no_data_message)), path));
}

}  // namespace

Result<std::optional<FileAttributes>> file_attributes(std::string_view path, LinkMode links) {
  KELBRIN_CHECK(reported(FileCall::attributes, path));
  struct stat st;
  std::string p = c_path(path);
  int r = links == LinkMode::follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
  if (r != 0) {
    // ENOTDIR arises when a component in the middle is not a folder, as in "a.txt/b", so the path
    // does not exist either.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileAttributes>();
    return fail(last_io_error_at(path));
  }
  FileAttributes a;
  a.kind = kind_of(st.st_mode);
  // With LinkMode::follow stat describes the target, so this is true only under no_follow.
  a.is_link = a.kind == FileKind::symlink;
  a.size = a.kind == FileKind::directory ? 0 : static_cast<std::uint64_t>(st.st_size);
  // A time of 1 s and 250 ns after the Unix epoch becomes unix_epoch_filetime + 10,000,002; the
  // remainder below 100 ns is dropped.
  a.last_write_time = to_filetime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  a.change_time = to_filetime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  return std::optional<FileAttributes>(a);
}

std::uint64_t file_time_resolution(std::string_view path) {
  // statfs's f_type of the file systems whose times are kept to the
  // nanosecond (from the kernel's clock, a tick at most behind).
  constexpr std::uint32_t fine[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // XFS
      0x9123683E,  // Btrfs
      0xF2F52010,  // F2FS
      0x01021994,  // tmpfs
      0x794C7630,  // overlayfs (its layers are such file systems)
  };
  constexpr std::uint32_t exfat = 0x2011BAB0;
  constexpr std::uint64_t exfat_resolution = 100'000;  // 10 ms
  struct statfs fs;
  const std::string p = c_path(path);
  if (::statfs(p.c_str(), &fs) != 0) return coarse_file_time_resolution;
  // Compared as 32 unsigned bits, since a value such as 0x9123683E has its top bit set and could
  // be sign-extended in a signed f_type.
  const auto type = static_cast<std::uint32_t>(fs.f_type);
  if (std::find(std::begin(fine), std::end(fine), type) != std::end(fine)) return 1;
  return type == exfat ? exfat_resolution : coarse_file_time_resolution;
}

bool names_regular_file(std::string_view path) {
  // An error from the hook is answered like unreadable metadata, because the bool result has no
  // room for an error.
  if (!report_file_call(FileCall::attributes, path)) return false;
  struct stat st;
  std::string p = c_path(path);
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<Error> file_in_use_error(std::string_view) { return std::nullopt; }

Result<File> File::open_read(std::string_view path) { return open_read(path, fifo_data_wait_ms); }

Result<File> File::open_read(std::string_view path, std::uint64_t fifo_wait_ms) {
  std::string p = c_path(path);
  // Non-blocking, so that opening a FIFO without a writer returns at once.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(last_io_error_at(path));
  // From here the File owns the descriptor, so each early return below closes it.
  File file(fd, path);
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(last_io_error_at(path));
  // The wait must come while the descriptor is still non-blocking and before the caller's first
  // read, which would otherwise have no time limit.
  if (S_ISFIFO(st.st_mode) && is_named_fifo(fd)) KELBRIN_CHECK(wait_for_fifo_data(fd, fifo_wait_ms, path));
  KELBRIN_CHECK(set_blocking(fd, path));
  return file;
}

// Without O_CREAT and O_TRUNC a missing path fails and existing content stays; writing starts at
// offset 0.
Result<File> File::open_existing_for_write(std::string_view path) {
  std::string p = c_path(path);
  // O_NONBLOCK: a FIFO without a reader fails with ENXIO instead of waiting.
  int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(last_io_error_at(path));
  File file(fd, path);
  KELBRIN_CHECK(set_blocking(fd, path));
  return file;
}

Result<std::optional<File>> File::open_read_regular(std::string_view path) {
  std::string p = c_path(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(last_io_error_at(path));
  File file(fd, path);
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(last_io_error_at(path));
  // The local File closes the descriptor on this return. The non-blocking open is what lets a FIFO
  // without a writer get as far as this test.
  if (!S_ISREG(st.st_mode)) return std::optional<File>();
  KELBRIN_CHECK(set_blocking(fd, path));
  return std::optional<File>(std::move(file));
}

Result<File> File::create_new(std::string_view path) {
  KELBRIN_CHECK(reported(FileCall::create, path));
  std::string p = c_path(path);
  // O_EXCL makes the existence test and the creation one step, so of two programs racing for the
  // same name only one succeeds. The mode is further reduced by the process's umask.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_io_error_at(path));
  return File(fd, path);
}

Result<File> File::open_or_create(std::string_view path) {
  KELBRIN_CHECK(reported(FileCall::create, path));
  std::string p = c_path(path);
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_io_error_at(path));
  return File(fd, path);
}

Result<File> File::open_for_path_query(std::string_view path) {
  std::string p = c_path(path);
  // O_PATH needs no read permission on the file itself, but the descriptor cannot be read or
  // written; it serves final_path. Symbolic links are followed, so the answer is the target's
  // path.
  int fd = ::open(p.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return fail(last_io_error_at(path));
  return File(fd, path);
}

// May return fewer bytes than asked for before the end, as pipes do; only 0 for a non-empty buffer
// means the end. A call interrupted by a signal before any data arrived is repeated.
Result<std::size_t> File::read(std::span<std::byte> out) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_io_error_at(path_));
  }
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<std::byte> out) const {
  for (;;) {
    // pread takes its own offset and leaves the shared file position untouched, which is why
    // concurrent calls do not disturb each other.
    ssize_t n = ::pread(static_cast<int>(handle_), out.data(), out.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_io_error_at(path_));
  }
}

Result<void> File::write_all(std::span<const std::byte> bytes) {
  // Reported once per call, however many system calls the loop needs, and also for an empty span.
  KELBRIN_CHECK(reported(FileCall::write, path_));
  while (!bytes.empty()) {
    ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_io_error_at(path_));
    }
    // The kernel may take only part: if it accepts 4 of 10 bytes, the next round offers the
    // remaining 6.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> File::flush() {
  KELBRIN_CHECK(reported(FileCall::flush, path_));
  if (::fsync(static_cast<int>(handle_)) != 0) return fail(last_io_error_at(path_));
  return {};
}

Result<void> File::start_write_back(std::uint64_t offset, std::uint64_t length) {
  // Changes nothing the file shows, so the test hook is not told.
  for (;;) {
    if (::sync_file_range(static_cast<int>(handle_), static_cast<off64_t>(offset), static_cast<off64_t>(length),
                          SYNC_FILE_RANGE_WRITE) == 0) {
      return {};
    }
    if (errno == EINTR) continue;
    // Not offered here (some file systems, special files): the flush does it all.
    if (errno == ENOSYS || errno == EINVAL || errno == ESPIPE || errno == EOPNOTSUPP) return {};
    return fail(last_io_error_at(path_));
  }
}

Result<FileIdentity> File::identity() const {
  struct statx sx;
  // The empty name with AT_EMPTY_PATH queries the open descriptor itself, so a rename or
  // replacement of the path in the meantime does not change which file is described.
  if (::statx(static_cast<int>(handle_), "", AT_EMPTY_PATH,
              STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return fail(last_api_error(error_code::module_file_identity_failed));
  FileIdentity id;
  std::uint64_t device = std::uint64_t{sx.stx_dev_major} << 32 | sx.stx_dev_minor;
  // Folds major and minor number together by exclusive or: major 8 and minor 1 give 9.
  id.volume_serial = static_cast<std::uint32_t>(device ^ (device >> 32));
  id.file_index = sx.stx_ino;
  id.size = sx.stx_size;
  // The mask tells whether the file system supplied a birth time; without it the field keeps its
  // default 0.
  if (sx.stx_mask & STATX_BTIME) id.creation_time = to_filetime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  id.last_write_time = to_filetime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  id.change_time = to_filetime(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
  return id;
}

Result<std::optional<std::uint64_t>> File::regular_file_size() const {
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return fail(last_io_error_at(path_));
  if (!S_ISREG(st.st_mode)) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.st_size));
}

Result<std::string> File::final_path() const {
  std::string link = "/proc/self/fd/" + std::to_string(handle_);
  char buffer[PATH_MAX + 1];
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n < 0) return fail(last_io_error_at(path_));
  // readlink adds no terminating zero, so the length must come from its result.
  return std::string(buffer, static_cast<std::size_t>(n));
}

Result<void> File::close() {
  if (handle_ == invalid_handle) return {};
  int r = ::close(static_cast<int>(handle_));
  // Cleared before the result is examined, because Linux releases the descriptor even when close
  // reports an error. A second close on the same number could hit a file opened since by another
  // thread. For the same reason EINTR counts as closed.
  handle_ = invalid_handle;
  if (r != 0 && errno != EINTR) return fail(last_io_error_at(path_));
  return {};
}

Result<std::uint64_t> copy_file_contents(File& from, File& to) {
  KELBRIN_CHECK(reported(FileCall::write, to.path()));
  const int in = static_cast<int>(from.native_handle());
  const int out = static_cast<int>(to.native_handle());
  // copy_file_range moves at most this much per call, bytes (1 GiB).
  constexpr std::size_t kernel_chunk_bytes = std::size_t{1} << 30;
  std::uint64_t copied = 0;
  bool kernel = true;
  for (;;) {
    if (kernel) {
      // Null offsets make the kernel use and advance both files' own positions. That lets a later
      // round, or the plain copy, continue exactly where this one stopped.
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kernel_chunk_bytes, 0);
      if (n > 0) {
        copied += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) return copied;
      if (errno == EINTR) continue;
      // Not offered between these files (older kernels, other file systems,
      // special files): the plain copy takes over from the same offsets.
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
          errno == EBADF) {
        // Never set back, so the rest of the copy uses the buffer, and bytes already counted in
        // copied stay counted. If a descriptor really is unusable, the read or write that follows
        // reports it.
        kernel = false;
        continue;
      }
      // A failed copy names the file being written.
      return fail(last_io_error_at(to.path()));
    }
    // Buffer of the plain copy, bytes (256 KiB).
    constexpr std::size_t buffer_bytes = 262144;
    std::vector<std::byte> buffer(buffer_bytes);
    for (;;) {
      KELBRIN_TRY(std::size_t n, from.read(buffer));
      if (n == 0) return copied;
      // Only the n bytes just read are written, since a read may fill part of the buffer. Each of
      // these calls also reports to the hook, in addition to the report at the start.
      KELBRIN_CHECK(to.write_all(std::span<const std::byte>(buffer.data(), n)));
      copied += n;
    }
  }
}

Result<void> link_new(std::string_view existing, std::string_view new_path) {
  KELBRIN_CHECK(reported(FileCall::link, new_path));
  std::string from = c_path(existing), to = c_path(new_path);
  // link(2) fails with EEXIST rather than replace.
  if (::link(from.c_str(), to.c_str()) != 0) return fail(last_io_error_at(new_path));
  // Both names now refer to the same file; removing the old one is left to the caller.
  return sync_parent(new_path);
}

Result<void> replace_file(std::string_view from, std::string_view to) {
  KELBRIN_CHECK(reported(FileCall::rename, to));
  std::string a = c_path(from), b = c_path(to);
  if (::rename(a.c_str(), b.c_str()) != 0) return fail(last_io_error_at(to));
  // The target folder goes first, so the new entry is forced to disk before the removal of the old
  // one. The source folder needs its own sync only when the two parents differ as text.
  KELBRIN_CHECK(sync_parent(to));
  if (parent_path(from) != parent_path(to)) KELBRIN_CHECK(sync_parent(from));
  return {};
}

Result<void> rename_new(std::string_view from, std::string_view to) {
  KELBRIN_CHECK(reported(FileCall::rename, to));
  std::string a = c_path(from), b = c_path(to);
  // The kernel checks for the target and renames in one step, leaving no gap in which another
  // program could create it. A plain rename would silently replace a file or an empty folder.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) != 0) {
    return fail(last_io_error_at(to));
  }
  KELBRIN_CHECK(sync_parent(to));
  if (parent_path(from) != parent_path(to)) KELBRIN_CHECK(sync_parent(from));
  return {};
}

Result<void> remove_file(std::string_view path) {
  KELBRIN_CHECK(reported(FileCall::remove, path));
  std::string p = c_path(path);
  // A symbolic link is removed itself, not its target, and content with another hard link stays
  // reachable through that one.
  if (::unlink(p.c_str()) != 0) return fail(last_io_error_at(path));
  return sync_parent(path);
}

Result<bool> create_directory(std::string_view path) {
  KELBRIN_CHECK(reported(FileCall::make_folder, path));
  std::string p = c_path(path);
  if (::mkdir(p.c_str(), 0755) != 0) {
    // Kept because the attribute query below makes system calls of its own that may change errno.
    int saved = errno;
    if (saved == EEXIST) {
      // mkdir gives EEXIST for whatever holds the name. Following links lets a link to a folder
      // count as an existing folder, while a file or a dangling link falls through to the EEXIST
      // error.
      KELBRIN_TRY(auto attributes, file_attributes(path, LinkMode::follow));
      if (attributes && attributes->kind == FileKind::directory) return false;
    }
    return fail(io_error_at(static_cast<std::uint32_t>(saved), path));
  }
  KELBRIN_CHECK(sync_parent(path));
  return true;
}

Result<void> create_private_directory(std::string_view path) {
  KELBRIN_CHECK(reported(FileCall::make_folder, path));
  std::string p = c_path(path);
  // Unlike in create_directory, EEXIST is an error here even for a folder, since an existing one
  // may have another owner or wider permissions. The mode is given to mkdir itself, so there is no
  // moment at which the folder is open to others.
  if (::mkdir(p.c_str(), 0700) != 0) return fail(last_io_error_at(path));
  return sync_parent(path);
}

Result<void> remove_directory(std::string_view path) {
  KELBRIN_CHECK(reported(FileCall::remove_folder, path));
  std::string p = c_path(path);
  if (::rmdir(p.c_str()) != 0) return fail(last_io_error_at(path));
  return sync_parent(path);
}

Result<std::string> current_directory() {
  char buffer[PATH_MAX + 1];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return fail(last_io_error());
  return std::string(buffer);
}

std::optional<std::string> drive_relative_full_path(std::string_view) { return std::nullopt; }

Result<std::string> current_executable_path() {
  char buffer[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n < 0) return fail(last_io_error());
  // A completely filled buffer may hold a cut-off path, and readlink does not tell the difference,
  // so it is refused.
  if (static_cast<std::size_t>(n) >= sizeof buffer) {
    return fail(error_from_io_message("executable path is longer than PATH_MAX"));
  }
  return std::string(buffer, static_cast<std::size_t>(n));
}

Result<std::vector<DirectoryEntry>> list_directory(std::string_view path) {
  std::string p = c_path(path);
  DIR* dir = ::opendir(p.c_str());
  if (dir == nullptr) return fail(last_io_error_at(path));
  // Closed however the listing ends, an allocation failure included.
  std::unique_ptr<DIR, int (*)(DIR*)> held(dir, ::closedir);
  std::vector<DirectoryEntry> entries;
  // readdir returns null both at the end and on failure, and only errno tells them apart. It has
  // to be 0 before each call, hence the second reset after an entry, whose handling may have
  // changed it.
  errno = 0;
  while (dirent* d = ::readdir(dir)) {
    std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    FileKind kind = FileKind::other;
    switch (d->d_type) {
      case DT_REG: kind = FileKind::regular; break;
      case DT_DIR: kind = FileKind::directory; break;
      case DT_LNK: kind = FileKind::symlink; break;
      // Some file systems do not fill in the type, so it is asked for separately without following
      // links. If that fails, for instance because the entry has just vanished, the name is still
      // listed as other.
      case DT_UNKNOWN: {
        struct stat st;
        if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) kind = kind_of(st.st_mode);
        break;
      }
      default: break;
    }
    entries.push_back({std::string(name), kind});
    errno = 0;
  }
  // Saved before closedir runs, which may change errno. On a read error the entries gathered so
  // far are discarded.
  int saved = errno;
  held.reset();
  if (saved != 0) return fail(io_error_at(static_cast<std::uint32_t>(saved), path));
  return entries;
}

Result<std::string> canonical_path(std::string_view path) {
  // The descriptor is open only for this query and is closed when file goes out of scope. A
  // missing path already fails at the open.
  KELBRIN_TRY(File file, File::open_for_path_query(path));
  return file.final_path();
}

}  // namespace kelbrin::platform
