// Processes from /proc, memory through process_vm_readv (Linux).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <mutex>

#include "platform/clock.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/proc_maps_linux_internal.h"

namespace kelbrin::platform {

struct ProcessHandle::State {
  std::uint32_t pid = 0;
  int pidfd = -1;
  std::uint64_t creation_time = 0;
  ~State() {
    if (pidfd >= 0) ::close(pidfd);
  }
};

namespace {

// Remote pieces handed to one process_vm_readv call (the kernel's IOV_MAX).
constexpr std::size_t max_pieces_per_read = 1024;
// Largest /proc text file we read (bytes); a maps file of a Wine process is
// a few hundred lines, a command line at most ARG_MAX.
constexpr std::size_t max_proc_file_bytes = 64 * 1024 * 1024;
constexpr std::uint64_t filetime_units_per_second = 10000000;

std::string proc_path(std::uint32_t pid, std::string_view leaf) {
  std::string path = "/proc/";
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, pid);
  path.append(digits, end);
  path += '/';
  path += leaf;
  return path;
}

// Reads a whole /proc file; false with errno set on failure.
bool read_proc_file(const std::string& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > max_proc_file_bytes) {
      ::close(fd);
      errno = EFBIG;
      return false;
    }
  }
  ::close(fd);
  return true;
}

bool read_link(const std::string& path, std::string& out) {
  char buffer[PATH_MAX + 1];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (n < 0) return false;
  out.assign(buffer, static_cast<std::size_t>(n));
  // The link of an unlinked file reads "<path> (deleted)".
  constexpr std::string_view deleted = " (deleted)";
  if (out.ends_with(deleted)) out.resize(out.size() - deleted.size());
  return true;
}

std::string_view file_name_of(std::string_view path) {
  std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Wine runs a Windows program in its loader; the program's path is then the
// first word of the command line.
bool is_wine_loader(std::string_view exe_path) {
  std::string_view name = file_name_of(exe_path);
  return name == "wine" || name == "wine64" || name == "wine-preloader" ||
         name == "wine64-preloader";
}

std::optional<std::string> first_command_line_word(std::uint32_t pid) {
  std::string cmdline;
  if (!read_proc_file(proc_path(pid, "cmdline"), cmdline)) return std::nullopt;
  std::string word = cmdline.substr(0, cmdline.find('\0'));
  if (word.empty()) return std::nullopt;
  return word;
}

// The name inside the parentheses of /proc/PID/stat and the fields after it.
struct StatLine {
  std::string comm;
  std::vector<std::string_view> fields;  // fields[0] is the state (field 3)
};

bool parse_stat(const std::string& text, StatLine& out) {
  std::size_t open = text.find('(');
  std::size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  out.comm = text.substr(open + 1, close - open - 1);
  out.fields.clear();
  std::string_view rest(text);
  rest.remove_prefix(close + 1);
  while (!rest.empty()) {
    std::size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    std::size_t end = rest.find_first_of(" \n");
    out.fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  return true;
}

// Boot time in seconds since the epoch, read once so that the creation time
// of one process stays the same for the whole run.
std::uint64_t boot_time_seconds() {
  static std::once_flag once;
  static std::uint64_t seconds = 0;
  std::call_once(once, [] {
    std::string text;
    if (!read_proc_file("/proc/stat", text)) return;
    std::size_t at = text.find("\nbtime ");
    if (at == std::string::npos) return;
    const char* begin = text.data() + at + 7;
    std::from_chars(begin, text.data() + text.size(), seconds);
  });
  return seconds;
}

// Process start as a FILETIME: boot time plus the stat start time (clock
// ticks since boot). Linux counts in ticks (10 ms), Windows in 100 ns.
std::optional<std::uint64_t> start_filetime(std::uint32_t pid) {
  std::string text;
  StatLine stat;
  if (!read_proc_file(proc_path(pid, "stat"), text) || !parse_stat(text, stat)) return std::nullopt;
  constexpr std::size_t start_time_field = 19;  // field 22 of stat(5)
  if (stat.fields.size() <= start_time_field) return std::nullopt;
  std::uint64_t ticks = 0;
  std::string_view field = stat.fields[start_time_field];
  if (std::from_chars(field.data(), field.data() + field.size(), ticks).ec != std::errc())
    return std::nullopt;
  long per_second = ::sysconf(_SC_CLK_TCK);
  if (per_second <= 0) per_second = 100;
  std::uint64_t tps = static_cast<std::uint64_t>(per_second);
  return unix_epoch_filetime + boot_time_seconds() * filetime_units_per_second +
         ticks / tps * filetime_units_per_second + ticks % tps * filetime_units_per_second / tps;
}

// The executable's file name as a snapshot reports it; none once the
// process has gone.
std::optional<std::string> process_name(std::uint32_t pid) {
  std::string exe;
  if (read_link(proc_path(pid, "exe"), exe)) {
    if (is_wine_loader(exe)) {
      if (auto word = first_command_line_word(pid)) return std::string(file_name_of(*word));
    }
    return std::string(file_name_of(exe));
  }
  // Kernel threads have no executable; their name is the 15-byte comm.
  std::string text;
  StatLine stat;
  if (!read_proc_file(proc_path(pid, "stat"), text) || !parse_stat(text, stat)) return std::nullopt;
  return stat.comm;
}

bool equal_ignore_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::size_t read_remote(std::uint32_t pid, std::uint64_t address, std::span<std::byte> out,
                        int& error) {
  // Page-aligned pieces: the kernel stops at the first piece it cannot copy,
  // so a partial read ends at a page border.
  std::size_t done = 0;
  error = 0;
  while (done < out.size()) {
    iovec local{out.data() + done, out.size() - done};
    iovec remote[max_pieces_per_read];
    std::size_t pieces = 0;
    std::size_t batch = 0;
    std::uint64_t cursor = address + done;
    while (pieces < max_pieces_per_read && done + batch < out.size()) {
      std::uint64_t page_end = (cursor | (page_size - 1)) + 1;
      std::size_t take = static_cast<std::size_t>(
          std::min<std::uint64_t>(page_end - cursor, out.size() - done - batch));
      remote[pieces++] = iovec{reinterpret_cast<void*>(cursor), take};
      cursor += take;
      batch += take;
    }
    local.iov_len = batch;
    ssize_t n = ::process_vm_readv(static_cast<pid_t>(pid), &local, 1, remote, pieces, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return done;
    }
    done += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < batch) {
      error = EFAULT;
      return done;
    }
  }
  return done;
}

// A call that failed because process `pid` is gone (or never was) says so
// by its id; any other failure keeps the system's text.
Error process_error(std::string_view code, std::uint32_t os_code, std::uint32_t pid) {
  if (os_code != static_cast<std::uint32_t>(ESRCH)) return api_error(code, os_code);
  return api_error_with_message(code, os_code,
                                "process " + std::to_string(pid) + " not found (os error " +
                                    std::to_string(os_code) + ")");
}

bool pidfd_alive(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r == 0;  // readable once the process has exited
}

}  // namespace

Result<std::vector<ProcessEntry>> list_processes() {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return fail(last_api_error(error_code::process_enum_failed));
  std::vector<ProcessEntry> entries;
  errno = 0;
  while (dirent* d = ::readdir(dir)) {
    std::uint32_t pid = 0;
    std::string_view name(d->d_name);
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid == 0) continue;
    // A process that exits while the snapshot is taken is left out.
    if (auto process = process_name(pid)) entries.push_back({pid, std::move(*process)});
    errno = 0;
  }
  int saved = errno;
  ::closedir(dir);
  if (saved != 0) return fail(api_error(error_code::process_enum_failed, static_cast<std::uint32_t>(saved)));
  return entries;
}

namespace {

// A command line's relative path names a file in the process's own working
// folder, not in ours; a Windows path (a drive letter or a UNC name) is
// left as it stands.
std::string absolute_in_process(std::uint32_t pid, const std::string& path) {
  const bool windows_absolute =
      (path.size() >= 2 && path[1] == ':') || path.starts_with("\\\\");
  if (path.starts_with('/') || windows_absolute) return path;
  std::string cwd;
  if (!read_link(proc_path(pid, "cwd"), cwd) || !cwd.starts_with('/')) return path;
  if (!cwd.ends_with('/')) cwd.push_back('/');
  return cwd + path;
}

// `held` is the map when the caller has just read it, else it is read here.
std::optional<std::string> main_image_path(std::uint32_t pid,
                                           const std::vector<linux_maps::MapEntry>* held = nullptr) {
  std::string exe;
  if (!read_link(proc_path(pid, "exe"), exe)) return std::nullopt;
  if (!is_wine_loader(exe)) return exe;
  auto word = first_command_line_word(pid);
  if (!word) return exe;
  // The program's image is a PE file that Wine mapped from offset 0; prefer
  // that file's real path over the command line's spelling of it.
  Result<std::vector<linux_maps::MapEntry>> read = std::vector<linux_maps::MapEntry>{};
  if (held == nullptr) {
    std::string maps_text;
    if (!read_proc_file(proc_path(pid, "maps"), maps_text)) return absolute_in_process(pid, *word);
    read = linux_maps::parse_maps(maps_text);
    if (!read) return absolute_in_process(pid, *word);
    held = &*read;
  }
  for (const auto& e : *held) {
    if (e.offset == 0 && linux_maps::is_file_mapping(e) &&
        equal_ignore_ascii_case(file_name_of(e.path), file_name_of(*word)))
      return e.path;
  }
  return absolute_in_process(pid, *word);
}

}  // namespace

std::optional<std::string> query_process_image_path(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  return main_image_path(pid);
}

ProcessHandle::ProcessHandle(std::unique_ptr<State> state) : state_(std::move(state)) {}
ProcessHandle::ProcessHandle(ProcessHandle&&) noexcept = default;
ProcessHandle& ProcessHandle::operator=(ProcessHandle&&) noexcept = default;
ProcessHandle::~ProcessHandle() = default;

Result<ProcessHandle> ProcessHandle::open(std::uint32_t pid) {
  if (pid == 0) return fail(new_error(error_code::invalid_pid, std::string(invalid_pid_message)));
  auto state = std::make_unique<State>();
  state->pid = pid;
  state->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (state->pidfd < 0) return fail(process_error(error_code::process_open_failed, last_os_error(), pid));
  // Reading the executable link needs the same permission as reading memory,
  // so it stands in for the access check of opening with read rights.
  std::string exe;
  if (!read_link(proc_path(pid, "exe"), exe) && errno != ENOENT)
    return fail(process_error(error_code::process_open_failed, last_os_error(), pid));
  auto created = start_filetime(pid);
  if (!created) return fail(process_error(error_code::process_open_failed, last_os_error(), pid));
  // The pid still names the process the pidfd holds only while it lives.
  if (!pidfd_alive(state->pidfd)) return fail(process_error(error_code::process_open_failed, ESRCH, pid));
  state->creation_time = *created;
  return ProcessHandle(std::move(state));
}

std::uint32_t ProcessHandle::pid() const { return state_->pid; }

Result<std::string> ProcessHandle::image_path() const {
  auto path = main_image_path(state_->pid);
  if (!path || !pidfd_alive(state_->pidfd))
    return fail(process_error(error_code::exe_identity_failed, path ? ESRCH : last_os_error(), state_->pid));
  return *path;
}

// Linux forgets a process's start time once it is reaped, so the time read
// at opening is kept; Windows keeps it with the handle.
Result<std::uint64_t> ProcessHandle::creation_time() const { return state_->creation_time; }

Result<bool> ProcessHandle::is_alive() const { return pidfd_alive(state_->pidfd); }

Result<std::vector<ModuleEntry>> ProcessHandle::modules() const {
  std::string text;
  if (!read_proc_file(proc_path(state_->pid, "maps"), text))
    return fail(last_api_error(error_code::module_enum_failed));
  if (!pidfd_alive(state_->pidfd)) return fail(process_error(error_code::module_enum_failed, ESRCH, state_->pid));
  auto entries = linux_maps::parse_maps(text);
  if (!entries) return fail(api_error(error_code::module_enum_failed, EIO));
  auto reader = [this](std::uint64_t address, std::span<std::byte> out) {
    int error = 0;
    return read_remote(state_->pid, address, out, error);
  };
  // A Windows process under Wine lists its PE images, as its own module
  // snapshot would; the loader's native libraries are not its modules.
  std::string exe;
  const bool wine = read_link(proc_path(state_->pid, "exe"), exe) && is_wine_loader(exe);
  std::vector<ModuleEntry> modules;
  for (auto& image : linux_maps::find_images(*entries, reader)) {
    if (wine && !image.portable) continue;
    std::string name(file_name_of(image.path));
    modules.push_back({std::move(name), std::move(image.path), image.base, image.size, image.deleted,
                       std::move(image.file_views)});
  }
  // The main executable comes first, as in a Windows module snapshot.
  if (auto main = main_image_path(state_->pid, &*entries)) {
    auto it = std::find_if(modules.begin(), modules.end(),
                           [&](const ModuleEntry& m) { return m.path == *main; });
    if (it != modules.end()) std::rotate(modules.begin(), it, it + 1);
  }
  return modules;
}

struct RegionMap::State {
  linux_maps::MapView view;
};

RegionMap::RegionMap(std::unique_ptr<State> state) : state_(std::move(state)) {}
RegionMap::RegionMap(RegionMap&&) noexcept = default;
RegionMap& RegionMap::operator=(RegionMap&&) noexcept = default;
RegionMap::~RegionMap() = default;

Result<RegionInfo> RegionMap::query(std::uint64_t address) const {
  if (address >= user_address_limit) return fail(api_error(error_code::region_query_failed, EINVAL));
  return state_->view.region_at(address);
}

Result<RegionMap> ProcessHandle::region_map() const {
  std::string text;
  if (!read_proc_file(proc_path(state_->pid, "maps"), text))
    return fail(last_api_error(error_code::region_query_failed));
  if (!pidfd_alive(state_->pidfd)) return fail(process_error(error_code::region_query_failed, ESRCH, state_->pid));
  auto entries = linux_maps::parse_maps(text);
  if (!entries) return fail(api_error(error_code::region_query_failed, EIO));
  auto reader = [pid = state_->pid](std::uint64_t at, std::span<std::byte> out) {
    int error = 0;
    return read_remote(pid, at, out, error);
  };
  return RegionMap(std::make_unique<RegionMap::State>(
      RegionMap::State{linux_maps::MapView(std::move(*entries), std::move(reader))}));
}

Result<RegionInfo> ProcessHandle::query_region(std::uint64_t address) const {
  if (address >= user_address_limit) return fail(api_error(error_code::region_query_failed, EINVAL));
  KELBRIN_TRY(const RegionMap map, region_map());
  return map.query(address);
}

ReadOutcome ProcessHandle::read(std::uint64_t address, std::span<std::byte> out) const {
  ReadOutcome outcome = read_unconfirmed(address, out);
  // Bytes read after the process died may come from a new owner of the pid.
  if (!pidfd_alive(state_->pidfd)) {
    outcome.bytes_read = 0;
    outcome.error = process_error(error_code::read_process_memory_failed, ESRCH, state_->pid);
  }
  return outcome;
}

ReadOutcome ProcessHandle::read_unconfirmed(std::uint64_t address, std::span<std::byte> out) const {
  ReadOutcome outcome;
  int error = 0;
  outcome.bytes_read = read_remote(state_->pid, address, out, error);
  if (outcome.bytes_read < out.size()) {
    outcome.error = api_error(error_code::read_process_memory_failed,
                              static_cast<std::uint32_t>(error != 0 ? error : EFAULT));
  }
  return outcome;
}

std::optional<Error> ProcessHandle::confirm_reads() const {
  if (pidfd_alive(state_->pidfd)) return std::nullopt;
  return process_error(error_code::read_process_memory_failed, ESRCH, state_->pid);
}

Result<ModuleEntry> ProcessHandle::module_at_allocation_base(std::uint64_t base) const {
  auto modules = this->modules();
  if (!modules) {
    const json::Value* code = modules.error().details.find("win32");
    return fail(api_error(error_code::module_identity_failed,
                          code && code->is_u64() ? static_cast<std::uint32_t>(code->as_u64()) : EIO));
  }
  for (auto& m : *modules) {
    if (m.base == base) return std::move(m);
  }
  // Windows answers ERROR_INVALID_HANDLE for a base that is no module.
  return fail(api_error(error_code::module_identity_failed, EINVAL));
}

}  // namespace kelbrin::platform
