/*
 * Lets SearchPathW look up a bare name, growing the buffer until the result fits.
 */
#include <windows.h>

#include "platform/os_error.h"
#include "platform/program_search.h"
#include "platform/wide_string_win32_internal.h"

namespace kelbrin::platform {

Result<std::string> find_program(std::string_view name) {
  // The colon catches drive-relative names such as "C:tool".
  if (name.find_first_of("/\\:") != std::string_view::npos) return std::string(name);
  std::wstring wide = to_wide(name);
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::SearchPathW(nullptr, wide.c_str(), L".exe", static_cast<DWORD>(buffer.size()),
                            buffer.data(), nullptr);
    if (n == 0) return fail(last_io_error());
    // On success n leaves out the terminating NUL; with a short buffer it is the size needed, NUL
    // included.
    if (n < buffer.size()) return from_wide(std::wstring_view(buffer.data(), n));
    buffer.resize(n + 1);
  }
}

}  // namespace kelbrin::platform
