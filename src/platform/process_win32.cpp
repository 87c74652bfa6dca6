// Processes through the Windows API, with query and read rights only.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>

#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/wide_string_win32_internal.h"

namespace kelbrin::platform {

struct ProcessHandle::State {
  HANDLE handle = nullptr;
  std::uint32_t pid = 0;
  ~State() {
    if (handle != nullptr) ::CloseHandle(handle);
  }
};

namespace {

// Path buffers in UTF-16 units: the longest path Windows hands out.
constexpr DWORD max_path_units = 32768;
// The rights of a held process: enough for VirtualQueryEx and the module
// information calls, nothing that changes the process.
constexpr DWORD held_process_rights = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
static_assert(held_process_rights == 0x0410);

std::uint64_t filetime_value(const FILETIME& t) {
  return std::uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime;
}

// Whether this system is Wine: its ntdll exports its version. Wine maps an
// image's page-aligned sections from the file (see ModuleEntry).
bool under_wine() {
  static const bool wine = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

// QueryFullProcessImageNameW, its buffer grown until the whole path fits;
// false with the last error set.
bool image_path_of(HANDLE process, std::string& out) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    if (::QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) {
      out = from_wide(std::wstring_view(buffer.data(), size));
      return true;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= max_path_units) return false;
    buffer.resize(std::min<std::size_t>(buffer.size() * 2, max_path_units));
  }
}

// K32GetModuleFileNameExW, its buffer grown until the whole path fits (the
// call cuts a path that does not, saying so only by filling the buffer);
// false with the last error set.
bool module_path_of(HANDLE process, HMODULE module, std::string& out) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::K32GetModuleFileNameExW(process, module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return false;
    if (n < buffer.size() - 1) {
      out = from_wide(std::wstring_view(buffer.data(), n));
      return true;
    }
    if (buffer.size() >= max_path_units) {
      ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    buffer.resize(std::min<std::size_t>(buffer.size() * 2, max_path_units));
  }
}

}  // namespace

Result<std::vector<ProcessEntry>> list_processes() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return fail(last_api_error(error_code::process_enum_failed));
  std::vector<ProcessEntry> entries;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  if (!::Process32FirstW(snapshot, &entry)) {
    Error error = last_api_error(error_code::process_enum_failed);
    ::CloseHandle(snapshot);
    return fail(std::move(error));
  }
  do {
    entries.push_back({entry.th32ProcessID, from_wide_buffer(entry.szExeFile, MAX_PATH)});
    entry.dwSize = sizeof entry;
  } while (::Process32NextW(snapshot, &entry));
  DWORD last = ::GetLastError();
  ::CloseHandle(snapshot);
  if (last != ERROR_NO_MORE_FILES) return fail(api_error(error_code::process_enum_failed, last));
  return entries;
}

std::optional<std::string> query_process_image_path(std::uint32_t pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  std::string path;
  bool ok = image_path_of(process, path);
  ::CloseHandle(process);
  if (!ok) return std::nullopt;
  return path;
}

ProcessHandle::ProcessHandle(std::unique_ptr<State> state) : state_(std::move(state)) {}
ProcessHandle::ProcessHandle(ProcessHandle&&) noexcept = default;
ProcessHandle& ProcessHandle::operator=(ProcessHandle&&) noexcept = default;
ProcessHandle::~ProcessHandle() = default;

Result<ProcessHandle> ProcessHandle::open(std::uint32_t pid) {
  if (pid == 0) return fail(new_error(error_code::invalid_pid, std::string(invalid_pid_message)));
  HANDLE handle = ::OpenProcess(held_process_rights, FALSE, pid);
  if (handle == nullptr) return fail(last_api_error(error_code::process_open_failed));
  auto state = std::make_unique<State>();
  state->handle = handle;
  state->pid = pid;
  return ProcessHandle(std::move(state));
}

std::uint32_t ProcessHandle::pid() const { return state_->pid; }

Result<std::string> ProcessHandle::image_path() const {
  std::string path;
  if (!image_path_of(state_->handle, path)) return fail(last_api_error(error_code::exe_identity_failed));
  return path;
}

Result<std::uint64_t> ProcessHandle::creation_time() const {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(state_->handle, &created, &exited, &kernel, &user))
    return fail(last_api_error(error_code::process_identity_failed));
  return filetime_value(created);
}

Result<bool> ProcessHandle::is_alive() const {
  DWORD code = 0;
  if (!::GetExitCodeProcess(state_->handle, &code))
    return fail(last_api_error(error_code::process_identity_failed));
  return code == STILL_ACTIVE;
}

Result<std::vector<ModuleEntry>> ProcessHandle::modules() const {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, state_->pid);
  if (snapshot == INVALID_HANDLE_VALUE) return fail(last_api_error(error_code::module_enum_failed));
  std::vector<ModuleEntry> modules;
  MODULEENTRY32W entry;
  entry.dwSize = sizeof entry;
  if (!::Module32FirstW(snapshot, &entry)) {
    Error error = last_api_error(error_code::module_enum_failed);
    ::CloseHandle(snapshot);
    return fail(std::move(error));
  }
  do {
    // The snapshot lists the main executable first. Its paths are cut to
    // MAX_PATH - 1 units: one that long (or none) is asked of the module.
    std::string path = from_wide_buffer(entry.szExePath, MAX_PATH);
    if (::wcsnlen(entry.szExePath, MAX_PATH) >= MAX_PATH - 1 || path.empty()) {
      std::string full;
      if (module_path_of(state_->handle, entry.hModule, full)) path = std::move(full);
    }
    modules.push_back({from_wide_buffer(entry.szModule, MAX_MODULE_NAME32 + 1), std::move(path), reinterpret_cast<std::uintptr_t>(entry.modBaseAddr),
                       entry.modBaseSize, false, {}, under_wine()});
    entry.dwSize = sizeof entry;
  } while (::Module32NextW(snapshot, &entry));
  DWORD last = ::GetLastError();
  ::CloseHandle(snapshot);
  if (last != ERROR_NO_MORE_FILES) return fail(api_error(error_code::module_enum_failed, last));
  return modules;
}

namespace {

Result<RegionInfo> virtual_query(HANDLE process, std::uint64_t address) {
  MEMORY_BASIC_INFORMATION info;
  if (::VirtualQueryEx(process, reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(address)),
                       &info, sizeof info) == 0)
    return fail(last_api_error(error_code::region_query_failed));
  RegionInfo region;
  region.base = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
  region.allocation_base = reinterpret_cast<std::uintptr_t>(info.AllocationBase);
  region.size = info.RegionSize;
  region.state = info.State;
  region.protect = info.Protect;
  region.type = info.Type;
  return region;
}

}  // namespace

struct RegionMap::State {
  HANDLE process = nullptr;  // the handle's, which outlives this
};

RegionMap::RegionMap(std::unique_ptr<State> state) : state_(std::move(state)) {}
RegionMap::RegionMap(RegionMap&&) noexcept = default;
RegionMap& RegionMap::operator=(RegionMap&&) noexcept = default;
RegionMap::~RegionMap() = default;

Result<RegionInfo> RegionMap::query(std::uint64_t address) const {
  return virtual_query(state_->process, address);
}

Result<RegionMap> ProcessHandle::region_map() const {
  return RegionMap(std::make_unique<RegionMap::State>(RegionMap::State{state_->handle}));
}

Result<RegionInfo> ProcessHandle::query_region(std::uint64_t address) const {
  return virtual_query(state_->handle, address);
}

ReadOutcome ProcessHandle::read(std::uint64_t address, std::span<std::byte> out) const {
  ReadOutcome outcome;
  SIZE_T copied = 0;
  BOOL ok = ::ReadProcessMemory(state_->handle,
                                reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(address)),
                                out.data(), out.size(), &copied);
  if (!ok) outcome.error = last_api_error(error_code::read_process_memory_failed);
  // The count is passed on as reported; a caller refuses one above the
  // request. ERROR_PARTIAL_COPY (299) is the usual failure of a short copy.
  outcome.bytes_read = copied;
  if (ok && copied < out.size())
    outcome.error = api_error(error_code::read_process_memory_failed, ERROR_PARTIAL_COPY);
  return outcome;
}

ReadOutcome ProcessHandle::read_unconfirmed(std::uint64_t address, std::span<std::byte> out) const {
  return read(address, out);
}

// The handle holds the process object: no read of it reaches another one.
std::optional<Error> ProcessHandle::confirm_reads() const { return std::nullopt; }

Result<ModuleEntry> ProcessHandle::module_at_allocation_base(std::uint64_t base) const {
  HMODULE module = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(base));
  MODULEINFO info;
  if (!::K32GetModuleInformation(state_->handle, module, &info, sizeof info))
    return fail(last_api_error(error_code::module_identity_failed));
  std::string path;
  if (!module_path_of(state_->handle, module, path)) return fail(last_api_error(error_code::module_path_failed));
  std::string name(path_file_name(path));
  return ModuleEntry{std::move(name), std::move(path), reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll),
                     info.SizeOfImage, false, {}, under_wine()};
}

}  // namespace kelbrin::platform
