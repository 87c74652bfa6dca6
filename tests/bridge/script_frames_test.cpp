// Framing of the script bridge: the length bound on both sides, early ends,
// payloads that are not one JSON value, response frames and `$u64` markers.
#include <gtest/gtest.h>

#include <algorithm>

#include "bridge/bridge_errors.h"
#include "bridge/script_frames.h"
#include "bridge_test_support.h"
#include "json/writer.h"

namespace kelbrin::bridge {
namespace {

using testing::parse;
using testing::prefix_of;
using testing::string_reader;

// Moves the bytes into a shared string and reads one frame through a reader over it, so each call
// has a stream of its own and anything after the first frame is dropped.
Result<json::Value> read_bytes(std::string bytes) {
  return read_frame(string_reader(std::make_shared<std::string>(std::move(bytes))));
}

TEST(ScriptFrames, EncodedFrameReadsBack) {
  json::Value value = parse(R"({"kind":"request","id":0,"request":{"op":"now"},"protocol":"x"})");
  auto frame = encode_frame(value);
  ASSERT_TRUE(frame);
  // The prefix counts the payload alone, without its own four bytes, hence size() - 4.
  EXPECT_EQ(frame->substr(0, 4), prefix_of(static_cast<std::uint32_t>(frame->size() - 4)));
  EXPECT_EQ(frame->substr(4), json::to_compact_string(value));
  // Two copies back to back: the read has to stop where the first frame's length says. Taking in
  // the second frame too would leave bytes after the JSON value, which fails as in the trailing
  // letter row below.
  auto back = read_bytes(*frame + *frame);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, value);
}

struct BadFrame {
  const char* name;
  std::string bytes;
  std::string code;
  std::string message;  // empty: not checked
};

TEST(ScriptFrames, BadStreamsEndTheReader) {
  // The explicit length 2 keeps both zero bytes, which a plain literal would lose at the first.
  // 67108865 is 64 * 1024 * 1024 + 1, the smallest length above the bound. In the stray text row
  // the bytes "Hell" are taken as the prefix, which gives 1214606444, so a script that prints to
  // the frame stream fails on the length and its text is never parsed.
  const BadFrame cases[] = {
      {"empty stream", "", "IO_ERROR", "failed to fill whole buffer"},
      {"half a prefix", std::string("\0\0", 2), "IO_ERROR", "failed to fill whole buffer"},
      {"short payload", prefix_of(10) + "{}", "IO_ERROR", "failed to fill whole buffer"},
      {"length 0", prefix_of(0), "SCRIPT_FRAME_INVALID", "invalid frame length"},
      {"length above 64 MiB", prefix_of(67108865), "SCRIPT_FRAME_INVALID", "invalid frame length"},
      {"stray text", "Hello from the script\n", "SCRIPT_FRAME_INVALID", "invalid frame length"},
      {"trailing letter", prefix_of(3) + "{}x", "JSON_INVALID", ""},
      {"only whitespace", prefix_of(2) + "  ", "JSON_INVALID", ""},
  };
  for (const BadFrame& c : cases) {
    auto frame = read_bytes(c.bytes);
    ASSERT_FALSE(frame) << c.name;
    EXPECT_EQ(frame.error().code, c.code) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(frame.error().message, c.message) << c.name;
    }
  }
  // Three bytes are declared, "{}" uses two and the x is left over. Only part of the message is
  // compared.
  auto trailing = read_bytes(prefix_of(3) + "{}x");
  EXPECT_NE(trailing.error().message.find("trailing characters"), std::string::npos);
}

// A JSON text of exactly `n` bytes: one string.
std::string json_text_of_size(std::size_t n) { return "\"" + std::string(n - 2, 'a') + "\""; }

TEST(ScriptFrames, LengthBoundIsInclusiveOnBothSides) {
  constexpr std::size_t limit = max_frame_payload_bytes;
  // The two quotes count towards the payload, so the string inside has limit - 2 letters.
  auto largest = read_bytes(prefix_of(limit) + json_text_of_size(limit));
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->as_string().size(), limit - 2);

  // Writing meets the same bound: limit - 2 letters and two quotes make a payload of exactly limit
  // bytes, and the prefix adds four. One letter more makes limit + 1 and is refused.
  auto written = encode_frame(json::Value(std::string(limit - 2, 'a')));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size(), limit + 4);
  auto over = encode_frame(json::Value(std::string(limit - 1, 'a')));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, "SCRIPT_FRAME_LIMIT");
  EXPECT_EQ(over.error().message, "frame exceeds 64 MiB");
}

// A prefix declaring the largest payload, then a stream that ends: the
// reader is never asked to fill more than one chunk past what arrived.
TEST(ScriptFrames, PayloadBufferGrowsWithWhatArrives) {
  // Declares 64 MiB but supplies four bytes, the opening quote and abc.
  auto bytes = std::make_shared<std::string>(prefix_of(max_frame_payload_bytes) + "\"abc");
  std::size_t largest_ask = 0;
  const ByteReader inner = string_reader(bytes);
  // Wraps the real reader to note the size of each request before passing it on.
  auto frame = read_frame([&](std::span<std::byte> out) {
    largest_ask = std::max(largest_ask, out.size());
    return inner(out);
  });
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().message, "failed to fill whole buffer");
  EXPECT_LE(largest_ask, frame_read_chunk_bytes);
}

TEST(ScriptFrames, ResponseFramesAreCompactWithSortedKeys) {
  auto ok = encode_frame(response_frame(json::Value(0), json::Value(true)));
  EXPECT_EQ(ok->substr(4), R"({"id":0,"kind":"response","protocol":"kelbrin.script-bridge.v1","result":true})");
  // A null id is written out as null, not omitted, and "error" takes the place of "result".
  auto failed = encode_frame(response_frame(json::Value(), fail("OPERATION_UNKNOWN", "x")));
  EXPECT_EQ(failed->substr(4),
            R"({"error":{"code":"OPERATION_UNKNOWN","message":"x"},"id":null,"kind":"response",)"
            R"("protocol":"kelbrin.script-bridge.v1"})");
}

TEST(ScriptFrames, U64MarkersBecomeTexts) {
  // An object is a marker only if "$u64" is its sole member and holds a string; a number there or
  // a second member leaves it as it was. Markers are replaced at any depth shown here, in lists
  // and in members. 18446744073709551615 is 2^64 - 1, which a double can't hold exactly, and it
  // stays text.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"$u64":"5"})", R"("5")"},
      {R"({"$u64":5})", R"({"$u64":5})"},
      {R"({"$u64":"5","x":1})", R"({"$u64":"5","x":1})"},
      {R"([{"$u64":"1"},{"k":{"$u64":"2"}}])", R"(["1",{"k":"2"}])"},
      {R"({"op":"read","address":{"$u64":"18446744073709551615"},"size":8})",
       R"({"address":"18446744073709551615","op":"read","size":8})"},
      {R"(null)", R"(null)"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(decode_u64_markers(parse(in)), parse(out)) << in;
}

}  // namespace
}  // namespace kelbrin::bridge
