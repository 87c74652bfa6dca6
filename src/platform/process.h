// Other processes, opened for query and read only.
//
// Windows: Toolhelp snapshots, OpenProcess with PROCESS_QUERY_INFORMATION |
// PROCESS_VM_READ (the path query of a listing uses
// PROCESS_QUERY_LIMITED_INFORMATION alone), QueryFullProcessImageNameW,
// GetProcessTimes, GetExitCodeProcess, module snapshots, K32GetModuleInformation,
// K32GetModuleFileNameExW, VirtualQueryEx, ReadProcessMemory.
//
// Linux: /proc and process_vm_readv; never ptrace, never a write. A process
// is named by its executable's file name (/proc/PID/exe), or, for a Windows
// program under Wine (whose exe is the Wine loader), by the file name of the
// first word of its command line, the path as launched. Its liveness is held
// with a pidfd, so a reused pid is never taken for the held process. Under
// Wine the held pid is the launched Linux pid, not the pid the Windows
// program sees for itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "platform/memory.h"

namespace kelbrin::platform {

/// One entry of a process snapshot.
struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string name;  // executable file name, UTF-8
};

/// One loaded image: a module snapshot entry, or the module at an allocation base.
struct ModuleEntry {
  std::string name;  // file name of `path`
  std::string path;  // full path, UTF-8
  std::uint64_t base = 0;
  std::uint64_t size = 0;  // image size in bytes
  /// Linux: the image's file was deleted or replaced on disk since the
  /// process mapped it, so `path` names other bytes or none. Windows keeps
  /// no such mark; the image's headers tell it there.
  bool file_replaced = false;
  /// Linux: address ranges of the image past its first page that map its
  /// file (a native image's segments; under Wine, sections page-aligned in
  /// the file), so they show the file as it is now: once it is written over
  /// in place they match it, whatever the process started with. Windows:
  /// none listed (its loader keeps an image's file from being written while
  /// mapped); see `maps_aligned_sections`.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> file_views;
  /// Windows under Wine: the loader maps each section whose data lies at a
  /// multiple of `image_view_page_bytes` in the file straight from the file
  /// (as Linux lists them in `file_views`), where Windows itself copies or
  /// pins them; the system lists no such views, so the sections tell them.
  bool maps_aligned_sections = false;
};

/// The page of an image view (bytes): a section whose file data starts at a
/// multiple of it can be mapped from the file itself.
inline constexpr std::uint64_t image_view_page_bytes = 4096;

/// Every running process, in snapshot order. PROCESS_ENUM_FAILED.
Result<std::vector<ProcessEntry>> list_processes();

/// The full executable path of `pid`, asked with query-limited rights; none
/// when the process cannot be opened or its path cannot be queried.
std::optional<std::string> query_process_image_path(std::uint32_t pid);

/// The memory map of a held process as one view, for a walk over its
/// regions. Linux: one reading of /proc/PID/maps answers every query, so
/// the walk sees one state of the map and pays for one reading. Windows:
/// each query asks VirtualQueryEx, which has no cheaper view. Must not
/// outlive the handle it came from.
class RegionMap {
 public:
  RegionMap(RegionMap&&) noexcept;
  RegionMap& operator=(RegionMap&&) noexcept;
  ~RegionMap();

  /// The map entry that holds `address`, as `ProcessHandle::query_region`
  /// answers when the map is as it was taken. REGION_QUERY_FAILED.
  Result<RegionInfo> query(std::uint64_t address) const;

  struct State;

 private:
  friend class ProcessHandle;
  explicit RegionMap(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// A process opened with query and read rights only; closed on destruction.
class ProcessHandle {
 public:
  /// INVALID_PID for pid 0 (before any system call), PROCESS_OPEN_FAILED.
  static Result<ProcessHandle> open(std::uint32_t pid);

  ProcessHandle(ProcessHandle&&) noexcept;
  ProcessHandle& operator=(ProcessHandle&&) noexcept;
  ~ProcessHandle();

  std::uint32_t pid() const;

  /// Full path of the executable image. EXE_IDENTITY_FAILED.
  Result<std::string> image_path() const;

  /// Creation time as a FILETIME count (100 ns units since 1601-01-01 UTC);
  /// the same for as long as the handle is held. PROCESS_IDENTITY_FAILED.
  Result<std::uint64_t> creation_time() const;

  /// False once the process has exited (Windows: exit code is no longer
  /// STILL_ACTIVE, 259). PROCESS_IDENTITY_FAILED.
  Result<bool> is_alive() const;

  /// Loaded images, the main executable first. MODULE_ENUM_FAILED.
  Result<std::vector<ModuleEntry>> modules() const;

  /// The memory map entry that holds `address`. REGION_QUERY_FAILED.
  Result<RegionInfo> query_region(std::uint64_t address) const;

  /// The memory map as it stands now, for many queries. REGION_QUERY_FAILED.
  Result<RegionMap> region_map() const;

  /// Copies `out.size()` bytes from `address`; never writes to the process.
  ReadOutcome read(std::uint64_t address, std::span<std::byte> out) const;

  /// `read` without the check that the process still lives, for a caller
  /// that makes many reads and asks `confirm_reads` before it trusts them
  /// (on Linux a read names the process by its id, which a new process may
  /// take after it exits; a Windows handle always reads its own process).
  ReadOutcome read_unconfirmed(std::uint64_t address, std::span<std::byte> out) const;

  /// Nothing when every read made so far was of this process; otherwise
  /// the error such a read answers once the process is gone
  /// (READ_PROCESS_MEMORY_FAILED).
  std::optional<Error> confirm_reads() const;

  /// The image whose allocation starts at `base`: its real base, image size
  /// and file path. MODULE_IDENTITY_FAILED, MODULE_PATH_FAILED.
  Result<ModuleEntry> module_at_allocation_base(std::uint64_t base) const;

  struct State;

 private:
  explicit ProcessHandle(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kelbrin::platform
