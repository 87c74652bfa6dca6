/*
 * Converts between JSON values and length-prefixed byte frames. Writing serialises behind a
 * reserved prefix, checks the size and then fills the prefix in; reading checks the prefix,
 * gathers the payload in growing steps and parses it. No state is kept between calls, so after a
 * failed read the stream may be left in the middle of a frame.
 */
#include "bridge/script_frames.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bridge/bridge_errors.h"
#include "json/reader.h"
#include "json/writer.h"

namespace kelbrin::bridge {

Result<void> check_frame_payload(std::string_view payload) {
  if (payload.empty() || payload.size() > max_frame_payload_bytes) {
    return fail(error_code::frame_limit, std::string(message::frame_limit));
  }
  return {};
}

Result<std::string> encode_frame(const json::Value& value) {
  // Four placeholder bytes hold the room for the length, so the payload is written straight behind
  // them and needs no second buffer.
  std::string frame(frame_prefix_bytes, '\0');
  frame.reserve(128);
  json::write_compact(frame, value);
  std::string_view payload = std::string_view(frame).substr(frame_prefix_bytes);
  KELBRIN_CHECK(check_frame_payload(payload));
  // The check above bounds the size at 67108864, so the cast loses nothing.
  const auto n = static_cast<std::uint32_t>(payload.size());
  // Most significant byte first: a payload of 300 bytes gives 0, 0, 1, 44.
  frame[0] = static_cast<char>(n >> 24);
  frame[1] = static_cast<char>(n >> 16);
  frame[2] = static_cast<char>(n >> 8);
  frame[3] = static_cast<char>(n);
  return frame;
}

Result<void> read_exact(const ByteReader& read, std::span<std::byte> out) {
  while (!out.empty()) {
    // The reader may return less than asked for, so the span shrinks by n until nothing is left to
    // fill.
    KELBRIN_TRY(std::size_t n, read(out));
    if (n == 0) return fail(error_from_io_message(std::string(message::early_end)));
    out = out.subspan(n);
  }
  return {};
}

Result<json::Value> read_frame(const ByteReader& read) {
  std::byte prefix[frame_prefix_bytes];
  KELBRIN_CHECK(read_exact(read, prefix));
  const std::uint32_t n = std::to_integer<std::uint32_t>(prefix[0]) << 24 |
                          std::to_integer<std::uint32_t>(prefix[1]) << 16 |
                          std::to_integer<std::uint32_t>(prefix[2]) << 8 |
                          std::to_integer<std::uint32_t>(prefix[3]);
  if (n == 0 || n > max_frame_payload_bytes) {
    return fail(error_code::frame_invalid, std::string(message::frame_invalid));
  }
  // The buffer grows with what arrives (doubling from one chunk), so a
  // length prefix alone never costs its full size.
  std::vector<std::byte> payload;
  while (payload.size() < n) {
    const std::size_t have = payload.size();
    // Each step adds as much as is already there, at least one chunk and at most what is still
    // due: for n of 200 KiB the size goes 64, 128, 200 KiB.
    payload.resize(have + std::min<std::size_t>(n - have, std::max(have, frame_read_chunk_bytes)));
    KELBRIN_CHECK(read_exact(read, std::span(payload).subspan(have)));
  }
  auto parsed = json::parse_json_bytes(
      std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  if (!parsed) return fail(json::error_from_json(parsed.error()));
  return std::move(*parsed);
}

json::Value response_frame(json::Value id, const Result<json::Value>& outcome) {
  json::Object frame;
  frame.set("protocol", protocol_id);
  frame.set("kind", "response");
  frame.set("id", std::move(id));
  if (outcome) {
    frame.set("result", *outcome);
  } else {
    frame.set("error", error_to_json(outcome.error()));
  }
  return json::Value(std::move(frame));
}

bool has_protocol(const json::Value& frame) {
  const json::Value* protocol = frame.find("protocol");
  return frame.is_object() && protocol != nullptr && protocol->is_string() &&
         protocol->as_string() == protocol_id;
}

json::Value decode_u64_markers(const json::Value& value) {
  if (value.is_array()) {
    json::Array out;
    out.reserve(value.as_array().size());
    for (const json::Value& element : value.as_array()) out.push_back(decode_u64_markers(element));
    return json::Value(std::move(out));
  }
  if (!value.is_object()) return value;
  const json::Object& object = value.as_object();
  // A marker has exactly one member: {"$u64": "5"} becomes "5", while the same key beside another
  // member, or with a value that is not a string, is treated as an ordinary object.
  if (object.size() == 1) {
    const json::Value* marker = object.find("$u64");
    if (marker != nullptr && marker->is_string()) return *marker;
  }
  json::Object out;
  for (const json::Member& member : object) out.set(member.key, decode_u64_markers(member.value));
  return json::Value(std::move(out));
}

}  // namespace kelbrin::bridge
