#include "core/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kelbrin {
namespace {

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string input;
    std::string digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.digest);
    Sha256 streamed;
    streamed.update(c.input);
    EXPECT_EQ(streamed.finish_hex(), c.digest);
    EXPECT_TRUE(is_sha256_hex(c.digest));
  }
}

std::string mebibyte_pattern() {
  std::string data(1 << 20, '\0');
  std::uint32_t x = 12345;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return data;
}

TEST(Sha256, StreamedInOddChunksEqualsOneShot) {
  const std::string data = mebibyte_pattern();
  const std::string expected = sha256_hex(data);
  for (std::size_t chunk : {1u, 3u, 63u, 64u, 65u, 1000u, 4097u, 65537u}) {
    Sha256 hasher;
    for (std::size_t i = 0; i < data.size(); i += chunk) {
      hasher.update(std::string_view(data).substr(i, chunk));
    }
    EXPECT_EQ(hasher.finish_hex(), expected) << chunk;
  }
}

TEST(Sha256, StreamReaderSeesBlocksAndPassesFailuresOn) {
  const std::string data = mebibyte_pattern() + "tail";
  std::size_t offset = 0;
  std::size_t calls = 0;
  std::size_t largest_request = 0;
  // A reader that hands out short reads, as a pipe might.
  auto r = sha256_hex_of_stream([&](std::span<char> buffer) -> Result<std::size_t> {
    ++calls;
    largest_request = std::max(largest_request, buffer.size());
    std::size_t n = std::min({buffer.size(), data.size() - offset, std::size_t{40000}});
    std::copy_n(data.data() + offset, n, buffer.data());
    offset += n;
    return n;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, sha256_hex(data));
  EXPECT_EQ(largest_request, sha256_stream_block_size);
  EXPECT_EQ(calls, data.size() / 40000 + 2);

  int reads = 0;
  auto failed = sha256_hex_of_stream([&](std::span<char> buffer) -> Result<std::size_t> {
    if (++reads == 3) return fail(error_from_io_message("disk went away"));
    return buffer.size();
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), error_from_io_message("disk went away"));
}

TEST(Sha256, TextFormCheck) {
  EXPECT_FALSE(is_sha256_hex(""));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(65, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(64, 'A')));  // the text form is lower case
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g"));
  EXPECT_TRUE(is_sha256_hex(std::string(64, '0')));
}

}  // namespace
}  // namespace kelbrin
