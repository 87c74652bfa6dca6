#include "analysis/address_conversion.h"

#include <gtest/gtest.h>

#include "analysis/pe_image.h"
#include "pe_test_support.h"

namespace kelbrin::analysis {
namespace {

// One section with rawOffset 0x400, rawSize 0x1400 and size 0x1234, and one
// with rawSize 0x1000 and size 0x3000; headers of 0x400 bytes.
AnalysisImage conversion_image() {
  AnalysisImage image;
  image.size_of_headers = 0x400;
  image.image_base = 0x140000000;
  AnalysisSection a;
  a.name = ".text";
  a.rva = 0x1000;
  a.size = 0x1234;
  a.raw_offset = 0x400;
  a.raw_size = 0x1400;
  AnalysisSection b;
  b.name = ".data";
  b.rva = 0x3000;
  b.size = 0x3000;
  b.raw_offset = 0x2000;
  b.raw_size = 0x1000;
  AnalysisSection captured;  // known only from a capture: no raw facts
  captured.name = ".cap";
  captured.rva = 0x8000;
  captured.size = 0x100;
  image.sections = {a, b, captured};
  return image;
}

struct OffsetCase {
  std::uint64_t offset;
  std::optional<std::uint32_t> rva;
  std::string_view code;
};

TEST(AddressConversion, FileOffsetToRva) {
  const AnalysisImage image = conversion_image();
  const OffsetCase cases[] = {
      {0x0, 0x0, ""},
      {0x3FF, 0x3FF, ""},  // headers map to themselves
      {0x400, 0x1000, ""},
      {0x400 + 0x1233, 0x1000 + 0x1233, ""},
      {0x400 + 0x1234, std::nullopt, "PE_RAW_PADDING"},
      {0x1800, std::nullopt, "FILE_OFFSET_UNMAPPED"},
      {0x2FFF, 0x3FFF, ""},
      {0x3000, std::nullopt, "FILE_OFFSET_UNMAPPED"},
  };
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.offset);
    const auto rva = file_offset_to_rva(image, c.offset);
    if (c.rva) {
      ASSERT_TRUE(rva) << display_error(rva.error());
      EXPECT_EQ(*rva, *c.rva);
    } else {
      ASSERT_FALSE(rva);
      EXPECT_EQ(rva.error().code, c.code);
    }
  }
  AnalysisImage no_headers = image;
  no_headers.size_of_headers.reset();
  EXPECT_EQ(file_offset_to_rva(no_headers, 0x10).error().message,
            "file offset outside raw sections");
  EXPECT_EQ(file_offset_to_rva(image, 0x400 + 0x1300).error().message,
            "file padding has no virtual section RVA");
}

TEST(AddressConversion, RvaToFileOffset) {
  const AnalysisImage image = conversion_image();
  struct Case {
    std::uint32_t rva;
    std::optional<std::uint64_t> offset;
    std::string_view message;
  };
  const Case cases[] = {
      {0x10, 0x10, ""},
      {0x3000 + 0xFFF, 0x2000 + 0xFFF, ""},
      {0x3000 + 0x1000, std::nullopt, "RVA has no raw disk bytes"},
      {0x8010, std::nullopt, "RVA has no raw disk bytes"},
      {0x2500, std::nullopt, "RVA outside sections"},
      {0x6000, std::nullopt, "RVA outside sections"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rva);
    const auto offset = rva_to_file_offset(image, c.rva);
    if (c.offset) {
      ASSERT_TRUE(offset);
      EXPECT_EQ(*offset, *c.offset);
    } else {
      ASSERT_FALSE(offset);
      EXPECT_EQ(offset.error().message, c.message);
    }
  }
}

TEST(AddressConversion, VirtualAddresses) {
  const std::uint64_t base = 0x140000000;
  EXPECT_EQ(*rva_to_disk_va(base, 0x1000), 0x140001000u);
  EXPECT_EQ(rva_to_disk_va(std::nullopt, 1).error().code, "IMAGE_BASE_MISSING");
  EXPECT_EQ(rva_to_disk_va(UINT64_MAX, 1).error().message, "VA overflow");
  EXPECT_EQ(*disk_va_to_rva(base, base), 0u);
  EXPECT_EQ(disk_va_to_rva(base, base - 1).error().message, "VA before image base");
  EXPECT_EQ(disk_va_to_rva(base, base + 0x100000000).error().message, "VA exceeds RVA range");
  EXPECT_EQ(*disk_va_to_rva(base, base + 0xFFFFFFFF), 0xFFFFFFFFu);
  EXPECT_EQ(disk_va_to_rva(std::nullopt, 0).error().message, "input has no image base");

  EXPECT_EQ(*runtime_va_text(0x1000, 0x7FF6A0000000), "0x7ff6a0001000");
  EXPECT_EQ(*runtime_va_text(0xFFF, UINT64_MAX - 0xFFF), "0xffffffffffffffff");
  EXPECT_EQ(runtime_va_text(0x1000, UINT64_MAX - 0xFFF).error().message, "runtime VA overflow");
}

TEST(AddressConversion, ModuleBaseTexts) {
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"5368709120", 0x140000000},
      {"0x7FF6A0000000", 0x7FF6A0000000},
      {"0X1f", 0x1f},
      {"+12", 12},
      {"0x+10", 0x10},
      {"18446744073709551615", UINT64_MAX},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"-1", std::nullopt},
      {"0x1g", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"0x10000000000000000", std::nullopt},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    const auto base = parse_module_base(text);
    if (value) {
      ASSERT_TRUE(base);
      EXPECT_EQ(*base, *value);
    } else {
      ASSERT_FALSE(base);
      EXPECT_EQ(base.error().code, "INTEGER_INVALID");
      EXPECT_EQ(base.error().message, "invalid unsigned integer: " + std::string(text));
    }
  }
}

}  // namespace
}  // namespace kelbrin::analysis
