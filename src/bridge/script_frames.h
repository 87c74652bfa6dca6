// The script bridge protocol "kelbrin.script-bridge.v1": framing, the
// response frame and the `$u64` markers.
//
// A frame is a 4-byte big-endian payload length N (1 ..= 64 MiB) followed
// by N bytes holding one JSON value as UTF-8 (whitespace may follow it).
// Frames we write are compact with keys in ascending order. There is no
// other header, version byte or checksum, so a stream that goes wrong is
// never resynchronised: the first bad length or payload ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::bridge {

inline constexpr std::string_view protocol_id = "kelbrin.script-bridge.v1";

/// Largest frame payload, bytes (64 MiB): bounds what one frame can make us
/// allocate, since the length is checked before the buffer exists.
inline constexpr std::uint32_t max_frame_payload_bytes = 67108864;
/// First payload bytes asked of the reader, 64 KiB: the buffer then doubles
/// as bytes arrive, so a frame costs at most twice what the peer sent.
inline constexpr std::size_t frame_read_chunk_bytes = 64 * 1024;
static_assert(frame_read_chunk_bytes <= max_frame_payload_bytes);
/// Bytes of the length prefix.
inline constexpr std::size_t frame_prefix_bytes = 4;

/// Reads up to out.size() bytes; 0 at the end of the stream.
using ByteReader = std::function<Result<std::size_t>(std::span<std::byte> out)>;

/// The prefix and the compact payload of `value` as one buffer;
/// SCRIPT_FRAME_LIMIT for an empty or oversized payload.
Result<std::string> encode_frame(const json::Value& value);
/// The same check on an already serialised payload.
Result<void> check_frame_payload(std::string_view payload);

/// Reads one frame: exactly 4 bytes, the length check (SCRIPT_FRAME_INVALID
/// "invalid frame length"), exactly N bytes, then the JSON parse
/// (JSON_INVALID). A stream that ends early gives IO_ERROR
/// "failed to fill whole buffer"; read errors pass through.
Result<json::Value> read_frame(const ByteReader& read);

/// Fills `out` completely or fails as `read_frame` does.
Result<void> read_exact(const ByteReader& read, std::span<std::byte> out);

/// {"protocol", "kind": "response", "id", "result" | "error"}.
json::Value response_frame(json::Value id, const Result<json::Value>& outcome);

/// True when `frame` is an object whose `protocol` is this protocol's id.
bool has_protocol(const json::Value& frame);

/// The request value with every {"$u64": "<text>"} object replaced by the
/// text (see the file comment of the protocol).
json::Value decode_u64_markers(const json::Value& value);

}  // namespace kelbrin::bridge
