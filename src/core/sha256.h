// SHA-256 (FIPS 180-4) digests and their text form: 64 lower-case
// hexadecimal digits, most significant nibble first.
//
// This file is the only entry of OpenSSL's libcrypto into the program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelbrin {

/// Bytes in a SHA-256 digest.
inline constexpr std::size_t sha256_digest_size = 32;
/// Characters in the text form of a digest.
inline constexpr std::size_t sha256_hex_length = 2 * sha256_digest_size;
/// Bytes read per call when hashing a stream: large enough that the
/// per-call cost vanishes, small enough to keep the buffer cheap.
inline constexpr std::size_t sha256_stream_block_size = 64 * 1024;

using Sha256Digest = std::array<std::uint8_t, sha256_digest_size>;

/// The text form of the digest of `bytes`.
std::string sha256_hex(std::string_view bytes);
/// 64 characters, each 0-9 or a-f.
bool is_sha256_hex(std::string_view text);

/// Streamed hashing: update any number of times, then finish once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  /// The digest of everything passed to update; the hasher is spent after.
  Sha256Digest finish();
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Reads up to `buffer.size()` bytes into `buffer`; returns how many, 0 at
/// the end of the stream.
using BlockReader = std::function<Result<std::size_t>(std::span<char> buffer)>;

/// Hashes a stream (a file, say) read in blocks of `sha256_stream_block_size`
/// bytes; a read failure is returned unchanged.
Result<std::string> sha256_hex_of_stream(const BlockReader& read_block);

}  // namespace kelbrin
