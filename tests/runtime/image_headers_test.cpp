#include "runtime/memory/image_headers.h"
#include "runtime/memory/image_sections.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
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

// A file of three sections: code with two base relocations and the import
// address table in it, writable data and discardable relocations.
struct SectionedImage {
  Bytes file;
  std::size_t oh = 0x84 + 20;
  SectionedImage() {
    file = pe_page();
    file.resize(0x2400, 0);
    const std::size_t fh = 0x84, st = oh + 0xF0;
    put(file, fh + 2, 3, 2);
    put(file, oh + 108, 16, 4);                 // data directories
    put(file, oh + 112 + 5 * 8, 0x4000, 4);      // base relocations
    put(file, oh + 112 + 5 * 8 + 4, 12, 4);
    put(file, oh + 112 + 12 * 8, 0x1800, 4);     // import address table
    put(file, oh + 112 + 12 * 8 + 4, 0x10, 4);
    put(file, st + 16, 0x1000, 4);               // .text: raw size, offset, code
    put(file, st + 20, 0x1000, 4);
    put(file, st + 36, 0x60000020, 4);
    put(file, st + 40 + 16, 0x200, 4);           // .data, writable
    put(file, st + 40 + 20, 0x2000, 4);
    put(file, st + 40 + 36, 0xC0000040, 4);
    std::memcpy(file.data() + st + 80, ".reloc", 6);
    put(file, st + 80 + 8, 12, 4);
    put(file, st + 80 + 12, 0x4000, 4);
    put(file, st + 80 + 16, 0x200, 4);
    put(file, st + 80 + 20, 0x2200, 4);
    put(file, st + 80 + 36, 0x42000040, 4);
    put(file, 0x2200, 0x1000, 4);                // one block: DIR64 at 0x1100, HIGHLOW at 0x1200
    put(file, 0x2204, 12, 4);
    put(file, 0x2208, 0xA000 | 0x100, 2);
    put(file, 0x220A, 0x3000 | 0x200, 2);
    for (std::size_t i = 0x1000; i < 0x2000; ++i) file[i] = static_cast<std::uint8_t>(i * 7);
  }
  // The image as the loader lays it out, by RVA.
  Bytes loaded() const {
    Bytes image(0x4200, 0);
    std::copy(file.begin(), file.begin() + 0x1000, image.begin());
    std::copy(file.begin() + 0x1000, file.begin() + 0x2000, image.begin() + 0x1000);
    std::copy(file.begin() + 0x2000, file.begin() + 0x2200, image.begin() + 0x3000);
    std::copy(file.begin() + 0x2200, file.begin() + 0x2400, image.begin() + 0x4000);
    return image;
  }
};

ImageBytes reader_of(const Bytes& bytes, std::uint64_t readable) {
  return [&bytes, readable](std::uint64_t at, std::span<std::uint8_t> out) -> Result<std::size_t> {
    const std::uint64_t end = std::min<std::uint64_t>(bytes.size(), readable);
    if (at >= end) return std::size_t{0};
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), end - at));
    std::memcpy(out.data(), bytes.data() + at, n);
    return n;
  };
}

// What the loader writes (relocated pointers, the import address table) and
// what the process may write (a writable section) is no difference; any
// other byte of a read-only section is, and so is a file cut short.
TEST(ImageSections, TheRunningSectionsAreComparedWithTheFileButForTheLoadersWrites) {
  struct Case {
    const char* name;
    std::function<void(Bytes& image, Bytes& file)> change;
    std::string field;                  // empty: no difference
    std::uint64_t readable = UINT64_MAX;  // RVAs the process reads below
  };
  const std::size_t relocations_size = 0x84 + 20 + 112 + 5 * 8 + 4;
  const Case cases[] = {
      {"the same bytes", [](Bytes&, Bytes&) {}, ""},
      {"a relocated pointer", [](Bytes& image, Bytes&) { image[0x1100] ^= 1; image[0x1107] ^= 1; }, ""},
      {"a relocated 32-bit pointer", [](Bytes& image, Bytes&) { image[0x1203] ^= 1; }, ""},
      {"the byte after it", [](Bytes& image, Bytes&) { image[0x1204] ^= 1; }, "section .text"},
      {"the import address table", [](Bytes& image, Bytes&) { image[0x180F] ^= 1; }, ""},
      {"written data", [](Bytes& image, Bytes&) { image[0x3010] ^= 1; }, ""},
      {"code written over in the file", [](Bytes&, Bytes& file) { file[0x1500] ^= 1; }, "section .text"},
      {"a file cut short", [](Bytes&, Bytes& file) { file.resize(0x1800); }, "section .text"},
      {"unreadable code is not compared", [](Bytes& image, Bytes&) { image[0x1500] ^= 1; }, "", 0x1400},
      {"a relocation table too large to read",
       [&](Bytes&, Bytes& file) { put(file, relocations_size, max_image_relocation_bytes + 1, 4); }, "sections"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SectionedImage built;
    Bytes image = built.loaded();
    c.change(image, built.file);
    const Bytes headers(built.file.begin(), built.file.begin() + image_header_bytes);
    auto differs = image_section_difference(headers, reader_of(image, c.readable), reader_of(built.file, UINT64_MAX));
    ASSERT_TRUE(differs) << differs.error().message;
    EXPECT_EQ(differs->has_value() ? (*differs)->field : "", c.field);
  }
}

}  // namespace
}  // namespace kelbrin::runtime
