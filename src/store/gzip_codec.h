// Streamed gzip (one member, RFC 1952) over bounded buffers. The writer
// emits the fixed header 1F 8B 08 00 00 00 00 00 00 FF (no name, time 0,
// system byte 255), so a payload depends only on the bytes it holds. The
// reader checks the header itself, inflates the body and checks the
// trailer, and stops at the end of the first member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "core/error.h"

namespace kelbrin::store {

/// Deflate level of stored payloads (0-9).
inline constexpr int gzip_level = 6;
/// Compressed output buffered before a write, bytes (32 KiB).
inline constexpr std::size_t gzip_output_buffer_bytes = 32768;
/// Compressed input buffered by the reader, bytes (32 KiB).
inline constexpr std::size_t gzip_input_buffer_bytes = 32768;
/// Longest file name or comment accepted in a gzip header, bytes (64 KiB).
inline constexpr std::size_t gzip_header_field_limit_bytes = 65536;

/// Receives compressed bytes.
using ByteSink = std::function<Result<void>(std::span<const std::byte>)>;
/// Fills the span with up to its size of bytes; 0 at the end. Failures are
/// IO_ERROR with a text.
using ByteSource = std::function<Result<std::size_t>(std::span<std::byte>)>;

class GzipWriter {
 public:
  static Result<GzipWriter> create(ByteSink sink);
  GzipWriter(GzipWriter&&) noexcept;
  GzipWriter& operator=(GzipWriter&&) noexcept;
  ~GzipWriter();

  Result<void> write(std::span<const std::byte> bytes);
  /// Ends the deflate stream and writes the trailer. IO_ERROR.
  Result<void> finish();

 private:
  struct State;
  explicit GzipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class GzipReader {
 public:
  static Result<GzipReader> create(ByteSource source);
  GzipReader(GzipReader&&) noexcept;
  GzipReader& operator=(GzipReader&&) noexcept;
  ~GzipReader();

  /// Up to out.size() decoded bytes; 0 after the first member's trailer.
  /// Failures carry the decoder's text: "invalid gzip header", "gzip header
  /// field too long", "corrupt deflate stream", "incomplete deflate stream",
  /// "corrupt gzip stream does not have a matching checksum", or the
  /// source's own.
  Result<std::size_t> read(std::span<std::byte> out);

 private:
  struct State;
  explicit GzipReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kelbrin::store
