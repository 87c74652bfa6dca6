#include "runtime/memory/image_headers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace kelbrin::runtime {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& b, std::size_t at, std::uint32_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The first page of a PE32+ image with two sections.
Bytes pe_page() {
  Bytes b(image_header_bytes, 0);
  b[0] = 'M';
  b[1] = 'Z';
  const std::size_t nt = 0x80;
  put(b, 0x3C, nt, 4);
  std::memcpy(b.data() + nt, "PE\0\0", 4);
  const std::size_t fh = nt + 4;
  put(b, fh, 0x8664, 2);       // machine
  put(b, fh + 2, 2, 2);        // sections
  put(b, fh + 4, 0x1234, 4);   // timestamp
  put(b, fh + 16, 0xF0, 2);    // optional header size
  const std::size_t oh = fh + 20;
  put(b, oh, 0x20B, 2);
  put(b, oh + 0x10, 0x1000, 4);  // entry point
  put(b, oh + 0x18, 0x40000000, 4);  // low half of the image base
  put(b, oh + 0x38, 0x5000, 4);  // image size
  put(b, oh + 0x3C, 0x400, 4);
  put(b, oh + 0x44, 3, 2);
  const std::size_t st = oh + 0xF0;
  std::memcpy(b.data() + st, ".text", 5);
  put(b, st + 8, 0x1800, 4);
  put(b, st + 12, 0x1000, 4);
  std::memcpy(b.data() + st + 40, ".data", 5);
  put(b, st + 48, 0x200, 4);
  put(b, st + 52, 0x3000, 4);
  return b;
}

TEST(ImageHeaders, TheRunningImageIsComparedFieldByFieldWithItsFile) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;  // applied to the file's page
    std::vector<std::string> differing;
  };
  const std::size_t fh = 0x84, oh = fh + 20, st = oh + 0xF0;
  const Case cases[] = {
      {"the same file", [](Bytes&) {}, {}},
      // The loader rewrites the image base of a relocated image.
      {"another image base", [&](Bytes& b) { put(b, oh + 0x18, 0x7FF60000, 4); }, {}},
      {"a rebuild with a new timestamp", [&](Bytes& b) { put(b, fh + 4, 0x1235, 4); },
       {"timeDateStamp"}},
      {"a longer image", [&](Bytes& b) { put(b, oh + 0x38, 0x6000, 4); }, {"sizeOfImage"}},
      {"a checksum", [&](Bytes& b) { put(b, oh + 0x40, 7, 4); }, {"checkSum"}},
      {"a moved section", [&](Bytes& b) { put(b, st + 52, 0x4000, 4); },
       {"sections[1].virtualAddress"}},
      {"no PE at all", [](Bytes& b) { b.assign(16, 0); }, {"format"}},
  };
  const std::optional<ImageHeaders> running = parse_image_headers(pe_page());
  ASSERT_TRUE(running.has_value());
  for (const Case& c : cases) {
    Bytes file = pe_page();
    c.change(file);
    std::vector<std::string> fields;
    for (const HeaderDifference& d : header_differences(*running, parse_image_headers(file)))
      fields.push_back(d.field);
    EXPECT_EQ(fields, c.differing) << c.name;
  }
}

TEST(ImageHeaders, TruncatedOrForeignHeadersAreNoImage) {
  Bytes b = pe_page();
  EXPECT_FALSE(parse_image_headers(Bytes(b.begin(), b.begin() + 0x90)).has_value());
  put(b, 0x3C, 0xFFFFFFF0, 4);  // NT headers past the page
  EXPECT_FALSE(parse_image_headers(b).has_value());
  b = pe_page();
  put(b, 0x84 + 2, 200, 2);  // a section table past the page
  EXPECT_FALSE(parse_image_headers(b).has_value());
  EXPECT_FALSE(parse_image_headers(Bytes{}).has_value());
}

TEST(ImageHeaders, AnElfImageComparesItsHeadersByteForByte) {
  Bytes elf(image_header_bytes, 0);
  std::memcpy(elf.data(), "\x7f" "ELF", 4);
  elf[4] = 2;
  elf[5] = 1;
  put(elf, 0x20, 64, 4);   // program headers right after the header
  put(elf, 0x36, 56, 2);
  put(elf, 0x38, 2, 2);
  put(elf, 0x18, 0x1040, 4);  // entry point
  const std::optional<ImageHeaders> running = parse_image_headers(elf);
  ASSERT_TRUE(running.has_value());
  EXPECT_TRUE(header_differences(*running, parse_image_headers(elf)).empty());
  Bytes rebuilt = elf;
  put(rebuilt, 64 + 56 + 8, 0x2000, 4);  // the second segment's offset
  const auto differences = header_differences(*running, parse_image_headers(rebuilt));
  ASSERT_EQ(differences.size(), 1u);
  EXPECT_EQ(differences[0].field, "programHeaders[1]");
}

}  // namespace
}  // namespace kelbrin::runtime
