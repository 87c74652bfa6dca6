// The program's own standard input and output as raw byte streams, for
// binary protocols spoken over them. On Windows both are switched to binary
// mode first, so no byte is translated (CR LF, Ctrl-Z).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"

namespace kelbrin::platform {

/// Switches standard input and output to binary mode (Windows; a no-op on
/// Linux). Call before the first byte is read or written.
void use_binary_standard_streams();

/// Up to out.size() bytes from standard input; 0 at its end. IO_ERROR.
Result<std::size_t> read_standard_input(std::span<std::byte> out);

/// Writes every byte to standard output, unbuffered. IO_ERROR.
Result<void> write_standard_output(std::span<const std::byte> bytes);

enum class TextStream : std::uint8_t { output, error };

/// Writes the program's answer text (UTF-8) to standard output or error and
/// flushes it. A Windows console gets it through its wide interface
/// (WriteConsoleW, each line feed as CR LF), so it shows whatever the
/// console's code page; a file or pipe, and any stream on Linux, gets the
/// UTF-8 bytes through the C runtime's stream.
void write_standard_text(TextStream stream, std::string_view text);

}  // namespace kelbrin::platform
