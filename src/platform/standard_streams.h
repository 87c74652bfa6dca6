// The program's own standard input and output as raw byte streams, for
// binary protocols spoken over them. On Windows both are switched to binary
// mode first, so no byte is translated (CR LF, Ctrl-Z).
#pragma once

#include <cstddef>
#include <span>

#include "core/error.h"

namespace kelbrin::platform {

/// Switches standard input and output to binary mode (Windows; a no-op on
/// Linux). Call before the first byte is read or written.
void use_binary_standard_streams();

/// Up to out.size() bytes from standard input; 0 at its end. IO_ERROR.
Result<std::size_t> read_standard_input(std::span<std::byte> out);

/// Writes every byte to standard output, unbuffered. IO_ERROR.
Result<void> write_standard_output(std::span<const std::byte> bytes);

}  // namespace kelbrin::platform
