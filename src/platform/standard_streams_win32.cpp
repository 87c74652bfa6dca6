#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "platform/os_error.h"
#include "platform/standard_streams.h"
#include "platform/wide_string_win32_internal.h"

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

namespace {

// Largest piece handed to one WriteConsoleW call, UTF-16 units: consoles
// refuse very long writes, and a piece this size shows no pause.
constexpr std::size_t console_piece_units = 8192;

// Writes to a console; false when the handle is none, so that the caller
// writes bytes instead.
bool write_console(HANDLE handle, std::string_view text) {
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) return false;
  std::wstring wide;
  wide.reserve(text.size() + text.size() / 32);
  for (wchar_t c : to_wide(text)) {
    if (c == L'\n') wide += L'\r';
    wide += c;
  }
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    std::size_t piece = std::min(rest.size(), console_piece_units);
    // Never split a surrogate pair between two writes.
    if (piece < rest.size() && rest[piece - 1] >= 0xD800 && rest[piece - 1] <= 0xDBFF) --piece;
    DWORD written = 0;
    if (!::WriteConsoleW(handle, rest.data(), static_cast<DWORD>(piece), &written, nullptr) || written == 0)
      return true;  // the console is gone: nothing else would reach it either
    rest.remove_prefix(written);
  }
  return true;
}

}  // namespace

void write_standard_text(TextStream stream, std::string_view text) {
  std::FILE* out = stream == TextStream::output ? stdout : stderr;
  std::fflush(out);
  const HANDLE handle = ::GetStdHandle(stream == TextStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (write_console(handle, text)) return;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace kelbrin::platform
