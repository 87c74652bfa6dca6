// libFuzzer target for the gzip reader and writer of encoded assets.
//
// The first two bytes declare a decoded size D (as a stored descriptor's
// decodedBytes does) and the read size; the rest is a gzip stream. Decoding
// with the bound D + 1, as verification does, never yields more than that
// and, where neither fails, gives a prefix of the unbounded decode (both end
// alike when the bounded one ends); the reader never fills more
// than it was asked for, and once it ends it stays ended. Whatever the
// reader produced, the writer's stream of it decodes back to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "store/gzip_codec.h"

namespace {

namespace store = kelbrin::store;
using kelbrin::fuzz::check;

// Decoded bytes one unbounded decode may produce: deflate expands up to
// about 1032 times, so a few KiB of input reach this.
constexpr std::size_t max_decoded_bytes = 4 << 20;

struct Decoded {
  std::string bytes;
  bool ended = false;  // the reader returned 0
  bool failed = false;
};

Decoded decode(std::string_view stream, std::size_t limit, std::size_t chunk) {
  Decoded out;
  std::size_t at = 0;
  auto reader = store::GzipReader::create([&](std::span<std::byte> buffer) -> kelbrin::Result<std::size_t> {
    const std::size_t n = std::min(buffer.size(), stream.size() - at);
    std::memcpy(buffer.data(), stream.data() + at, n);
    at += n;
    return n;
  });
  if (!reader) {
    out.failed = true;
    return out;
  }
  std::string block(chunk, '\0');
  while (out.bytes.size() < limit) {
    const std::size_t want = std::min(chunk, limit - out.bytes.size());
    auto got = reader->read(std::span(reinterpret_cast<std::byte*>(block.data()), want));
    if (!got) {
      out.failed = true;
      return out;
    }
    check(*got <= want, "the reader wrote past the span it was given");
    if (*got == 0) {
      out.ended = true;
      auto again = reader->read(std::span(reinterpret_cast<std::byte*>(block.data()), want));
      check(again && *again == 0, "an ended reader read again");
      return out;
    }
    out.bytes.append(block.data(), *got);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t declared = std::size_t{data[0]} * 64;
  const std::size_t chunk = 1 + data[1] % 97;
  const std::string_view stream = kelbrin::fuzz::text_of(data + 2, size - 2);

  const Decoded bounded = decode(stream, declared + 1, chunk);
  check(bounded.bytes.size() <= declared + 1, "decoded past the declared size");
  const Decoded whole = decode(stream, max_decoded_bytes, 4096);
  // A read that meets a fault reports it and drops what it decoded in that
  // call, so the bytes before a failure depend on the read sizes.
  if (!bounded.failed && !whole.failed) {
    check(whole.bytes.starts_with(bounded.bytes), "a bounded decode differs from the whole");
  }
  if (!bounded.failed && bounded.ended) {
    check(!whole.failed && bounded.bytes == whole.bytes, "decodes end apart");
  }
  std::string compressed;
  auto writer = store::GzipWriter::create([&](std::span<const std::byte> bytes) -> kelbrin::Result<void> {
    compressed.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  });
  check(writer.has_value(), "no writer");
  check(writer->write(std::span(reinterpret_cast<const std::byte*>(whole.bytes.data()), whole.bytes.size()))
            .has_value() &&
            writer->finish().has_value(),
        "the writer failed");
  const Decoded round = decode(compressed, max_decoded_bytes + 1, 4096);
  check(round.ended && !round.failed && round.bytes == whole.bytes, "the writer's stream decodes to other bytes");
  return 0;
}
