#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "platform/os_error.h"
#include "platform/standard_streams.h"

namespace kelbrin::platform {

void use_binary_standard_streams() {
  std::fflush(stdout);
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

// The handles are read and written directly, below the C runtime, so no
// text-mode translation can apply whatever the runtime's mode.
Result<std::size_t> read_standard_input(std::span<std::byte> out) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return std::size_t{0};
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
  if (!::ReadFile(in, out.data(), want, &n, nullptr)) {
    if (::GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
    return fail(last_io_error());
  }
  return std::size_t{n};
}

Result<void> write_standard_output(std::span<const std::byte> bytes) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return fail(io_error(ERROR_INVALID_HANDLE));
  while (!bytes.empty()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(out, bytes.data(), want, &n, nullptr)) return fail(last_io_error());
    bytes = bytes.subspan(n);
  }
  return {};
}

}  // namespace kelbrin::platform
