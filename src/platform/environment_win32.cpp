#include <windows.h>
#include <shellapi.h>

#include "platform/environment.h"
#include "platform/wide_string_win32_internal.h"

namespace kelbrin::platform {

std::optional<std::string> environment_variable(std::string_view name) {
  std::wstring wide_name = to_wide(name);
  ::SetLastError(ERROR_SUCCESS);
  DWORD needed = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring buffer(needed, L'\0');
  DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), needed);
  if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return from_wide(std::wstring_view(buffer.data(), std::min<DWORD>(n, needed)));
}

std::vector<EnvironmentEntry> environment_snapshot() {
  std::vector<EnvironmentEntry> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* p = block; *p != L'\0';) {
    std::wstring_view entry(p);
    p += entry.size() + 1;
    // "=C:=C:\dir" entries hold per-drive current folders, not variables.
    std::size_t eq = entry.find(L'=', 1);
    if (entry.front() == L'=' || eq == std::wstring_view::npos) continue;
    entries.push_back({from_wide(entry.substr(0, eq)), from_wide(entry.substr(eq + 1))});
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide == nullptr) {  // out of memory: the runtime's split is all there is
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
  }
  for (int i = 1; i < count; ++i) arguments.push_back(from_wide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

}  // namespace kelbrin::platform
