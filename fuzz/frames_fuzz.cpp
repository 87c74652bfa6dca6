// libFuzzer target for the script bridge's frame reader.
//
// The input is a byte stream read frame by frame until the first failure
// or its end. Each frame that reads consumed exactly its prefix and
// payload; writing its value gives a frame that reads back to the same
// value and writes back to the same bytes; and a frame whose payload was
// already compact writes back to exactly the bytes it was read from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "bridge/script_frames.h"
#include "fuzz_check.h"
#include "json/writer.h"

namespace {

namespace bridge = kelbrin::bridge;
using kelbrin::fuzz::check;

// Frames read from one input at most: each costs a parse and two writes.
constexpr int max_frames = 64;

struct Stream {
  std::string_view bytes;
  std::size_t at = 0;
  bridge::ByteReader reader() {
    return [this](std::span<std::byte> out) -> kelbrin::Result<std::size_t> {
      // Short reads too: the reader must fill its buffers itself.
      const std::size_t n = std::min({out.size(), bytes.size() - at, std::size_t{7}});
      std::memcpy(out.data(), bytes.data() + at, n);
      at += n;
      return n;
    };
  }
};

std::uint32_t big_endian(std::string_view prefix) {
  std::uint32_t n = 0;
  for (char c : prefix) n = (n << 8) | static_cast<unsigned char>(c);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Stream stream{kelbrin::fuzz::text_of(data, size)};
  const auto read = stream.reader();
  for (int i = 0; i < max_frames && stream.at < size; ++i) {
    const std::size_t start = stream.at;
    auto value = bridge::read_frame(read);
    if (!value) break;
    const std::string_view frame = stream.bytes.substr(start, stream.at - start);
    check(frame.size() > bridge::frame_prefix_bytes &&
              big_endian(frame.substr(0, 4)) == frame.size() - bridge::frame_prefix_bytes,
          "a frame read other than its prefix and payload");
    auto written = bridge::encode_frame(*value);
    check(written.has_value(), "a frame that reads does not write");
    Stream again{*written};
    auto reread = bridge::read_frame(again.reader());
    check(reread && *reread == *value && again.at == written->size(),
          "a written frame reads back to another value");
    auto rewritten = bridge::encode_frame(*reread);
    check(rewritten && *rewritten == *written, "a written frame writes back to other bytes");
    if (frame.substr(bridge::frame_prefix_bytes) == kelbrin::json::to_compact_string(*value)) {
      check(*written == frame, "a compact frame writes back to other bytes");
    }
  }
  return 0;
}
