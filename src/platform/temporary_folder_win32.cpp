/*
 * Asks GetTempPathW for the temporary directory and drops the trailing separators from its answer.
 */
#include <windows.h>

#include "platform/os_error.h"
#include "platform/temporary_folder.h"
#include "platform/wide_string_win32_internal.h"

namespace kelbrin::platform {

Result<std::string> system_temporary_directory() {
  wchar_t buffer[MAX_PATH + 2];
  DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return fail(last_io_error());
  // The loop stops at three characters so that a root such as "C:\" keeps its separator.
  std::wstring_view dir(buffer, n);
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.remove_suffix(1);
  return from_wide(dir);
}

}  // namespace kelbrin::platform
