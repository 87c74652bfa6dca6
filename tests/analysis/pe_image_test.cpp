#include "analysis/pe_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "analysis/timed_hash.h"
#include "pe_test_support.h"

namespace kelbrin::analysis {
namespace {

using testing::build_pe;
using testing::PeLayout;
using testing::sample_pe_layout;

Result<AnalysisImage> parse_image(const Bytes& bytes) {
  return parse_pe64(bytes, "/game/bin/Sample.dll", testing::sample_identity());
}

void expect_error(const Result<AnalysisImage>& result, std::string_view code,
                  std::string_view message) {
  ASSERT_FALSE(result.has_value()) << "expected " << code;
  EXPECT_EQ(result.error().code, code);
  EXPECT_EQ(result.error().message, message);
}

TEST(PeImage, SampleImageSectionsAndFacts) {
  const auto image = parse_image(build_pe(sample_pe_layout()));
  ASSERT_TRUE(image) << display_error(image.error());
  EXPECT_EQ(image->image_base, 0x140000000u);
  EXPECT_EQ(image->size_of_image, 0x8000u);
  EXPECT_EQ(image->size_of_headers, 0x400u);
  EXPECT_TRUE(image->section_table_complete);
  ASSERT_EQ(image->sections.size(), 6u);
  const AnalysisSection& text = image->sections[0];
  EXPECT_EQ(text.name, ".text");
  EXPECT_TRUE(text.executable);
  EXPECT_FALSE(text.readonly);
  EXPECT_EQ(text.raw_offset, 0x400u);
  EXPECT_EQ(text.raw_size, 0x200u);
  EXPECT_EQ(text.known_ranges, (std::vector<RvaRange>{{0x1000, 0x1040}}));
  EXPECT_TRUE(image->sections[1].readonly);
  const AnalysisSection& data = image->sections[2];
  EXPECT_EQ(data.size, 0x1000u);
  EXPECT_EQ(data.known_ranges, (std::vector<RvaRange>{{0x3000, 0x3200}}));
  EXPECT_EQ(data.bytes()[0x1FF], 0);  // raw padding of the file is known zero
  EXPECT_EQ(data.bytes()[0], 0x5A);
  const AnalysisSection& bss = image->sections[5];
  EXPECT_EQ(bss.name, ".bss");
  EXPECT_EQ(testing::held_bytes(bss), Bytes(0x2000, 0));
  EXPECT_TRUE(bss.known_ranges.empty());
  EXPECT_EQ(image->pdata_functions,
            (std::vector<PdataFunction>{{0x1000, 0x1010, 0x2030}, {0x1010, 0x1040, 0x2038}}));
  EXPECT_EQ(image->relocation_slots, (std::vector<std::uint32_t>{0x2010, 0x2020}));
  ASSERT_EQ(image->sources.size(), 1u);
  EXPECT_EQ(image->sources[0].kind, "disk");
  EXPECT_EQ(image->sources[0].module_base, "0x140000000");
  EXPECT_EQ(image->module_identity.name, "Sample.dll");
  ASSERT_EQ(image->input_closure.size(), 1u);
  EXPECT_EQ(image->input_closure[0].file, "/game/bin/Sample.dll");
  EXPECT_EQ(image->input_closure[0].sha256, image->module_identity.sha256);
  for (const AnalysisSection& s : image->sections) {
    EXPECT_EQ(s.bytes().size(), s.size);
    EXPECT_EQ(s.file, "/game/bin/Sample.dll");
    EXPECT_FALSE(s.sha256_taken());  // digested when first asked, not at parse
    EXPECT_FALSE(s.bytes_viewed());  // no owner given: every section is a copy
  }
}

TEST(PeImage, DigestsTheFileAtParseAndSectionsWhenAsked) {
  const Bytes bytes = build_pe(sample_pe_layout());
  const HashCounters before = hash_counters_snapshot();
  auto image = parse_image(bytes);
  ASSERT_TRUE(image);
  EXPECT_EQ(hash_counters_snapshot().hash_calls - before.hash_calls, 1u);
  // A caller that already digested the file passes the digest in.
  const HashCounters again = hash_counters_snapshot();
  ASSERT_TRUE(parse_pe64(bytes, "x.dll", {}, std::string(64, 'b')));
  EXPECT_EQ(hash_counters_snapshot().hash_calls - again.hash_calls, 0u);
  // A section's digest is taken at its first ask, then kept.
  const AnalysisSection& text = image->sections[0];
  const HashCounters asked = hash_counters_snapshot();
  EXPECT_EQ(text.sha256(), sha256_hex_timed(text.bytes()));
  EXPECT_EQ(text.sha256(), sha256_hex_timed(text.bytes()));
  EXPECT_EQ(hash_counters_snapshot().hash_calls - asked.hash_calls, 3u);
  EXPECT_TRUE(text.sha256_taken());
}

TEST(PeImage, SectionsTheFileSuppliesWholeViewItsBytes) {
  auto file = std::make_shared<const Bytes>(build_pe(sample_pe_layout()));
  const std::uint8_t* const first = file->data();
  const std::uint8_t* const last = first + file->size();
  auto parsed = parse_pe64(*file, "/game/bin/Sample.dll", testing::sample_identity(), std::nullopt, file);
  ASSERT_TRUE(parsed) << display_error(parsed.error());
  const Bytes copied = build_pe(sample_pe_layout());
  auto reference = parse_image(copied);
  ASSERT_TRUE(reference);
  file.reset();  // the image keeps the bytes alive
  AnalysisImage image = std::move(*parsed);
  ASSERT_EQ(image.sections.size(), reference->sections.size());
  for (std::size_t i = 0; i < image.sections.size(); ++i) {
    const AnalysisSection& s = image.sections[i];
    SCOPED_TRACE(s.name);
    const bool whole = s.raw_size && *s.raw_size >= s.size;
    EXPECT_EQ(s.bytes_viewed(), whole);
    const std::uint8_t* at = s.bytes().data();
    EXPECT_EQ(at >= first && at + s.size <= last, whole);
    EXPECT_EQ(s.bytes().size(), s.size);
    EXPECT_EQ(testing::held_bytes(s), testing::held_bytes(reference->sections[i]));
  }
  const auto viewed = std::ranges::find_if(image.sections, &AnalysisSection::bytes_viewed);
  ASSERT_NE(viewed, image.sections.end());
  const std::size_t k = static_cast<std::size_t>(viewed - image.sections.begin());

  // A copy of the image shares the view; changing the copy makes its own
  // buffer and leaves the original as it was, with the change found.
  AnalysisImage copy = image;
  EXPECT_EQ(copy.sections[k].bytes().data(), viewed->bytes().data());
  const Bytes before = testing::held_bytes(*viewed);
  copy.sections[k].mutable_bytes()[0] ^= 1;
  EXPECT_FALSE(copy.sections[k].bytes_viewed());
  EXPECT_NE(copy.sections[k].bytes().data(), viewed->bytes().data());
  EXPECT_EQ(testing::held_bytes(*viewed), before);
  EXPECT_EQ(copy.sections[k].sha256(), viewed->sha256());
  EXPECT_NE(sha256_hex_timed(copy.sections[k].bytes()), copy.sections[k].sha256());
}

// Header faults, each made from the valid sample by one edit.
struct HeaderCase {
  const char* label;
  std::function<void(Bytes&)> edit;
  std::string_view code;
  std::string_view message;
};

TEST(PeImage, HeaderFaults) {
  const HeaderCase cases[] = {
      {"one byte", [](Bytes& b) { b.resize(1); }, "PE_INVALID", "truncated PE"},
      {"empty", [](Bytes& b) { b.clear(); }, "PE_INVALID", "truncated PE"},
      {"reversed magic",
       [](Bytes& b) {
         b = {0x5A, 0x4D};
       },
       "PE_INVALID", "DOS magic"},
      {"63 bytes", [](Bytes& b) { b.resize(63); }, "PE_INVALID", "truncated PE"},
      {"lfanew 61 in 64 bytes",
       [](Bytes& b) {
         b.resize(64);
         testing::put_u32(b, 0x3C, 61);
       },
       "PE_INVALID", "truncated PE"},
      {"no signature", [](Bytes& b) { b[0x41] = 'X'; }, "PE_INVALID", "Windows x64 PE required"},
      {"arm64", [](Bytes& b) { testing::put_u16(b, 0x44, 0xAA64); }, "PE_INVALID",
       "Windows x64 PE required"},
      {"pe32", [](Bytes& b) { testing::put_u16(b, 0x58, 0x10B); }, "PE_INVALID",
       "invalid PE64 optional/section headers"},
      {"no sections", [](Bytes& b) { testing::put_u16(b, 0x46, 0); }, "PE_INVALID",
       "invalid PE64 optional/section headers"},
      {"97 sections", [](Bytes& b) { testing::put_u16(b, 0x46, 97); }, "PE_INVALID",
       "invalid PE64 optional/section headers"},
      {"optional header 111", [](Bytes& b) { testing::put_u16(b, 0x54, 111); }, "PE_INVALID",
       "invalid PE64 optional/section headers"},
      {"section table past end",
       [](Bytes& b) {
         testing::put_u16(b, 0x46, 96);
         b.resize(0x400);
       },
       "PE_INVALID", "truncated PE"},
      {"headers above image", [](Bytes& b) { testing::put_u32(b, 0x94, 0x9000); }, "PE_INVALID",
       "headers exceed image/file"},
      {"headers above file",
       [](Bytes& b) {
         testing::put_u32(b, 0x94, 0x7000);
         testing::put_u32(b, 0x90, 0x7000);
         testing::put_u32(b, 0x90, 0x70000);
         b.resize(0x1400);
       },
       "PE_INVALID", "headers exceed image/file"},
      {"image smaller than a section", [](Bytes& b) { testing::put_u32(b, 0x90, 0x7FFF); },
       "PE_INVALID", "section exceeds image"},
      {"raw data past end", [](Bytes& b) { b.pop_back(); }, "PE_INVALID", "truncated PE"},
  };
  for (const HeaderCase& c : cases) {
    Bytes bytes = build_pe(sample_pe_layout());
    c.edit(bytes);
    SCOPED_TRACE(c.label);
    expect_error(parse_image(bytes), c.code, c.message);
  }
}

// RVAs below SizeOfHeaders are header bytes: a section there would make
// an RVA mean two bytes, and the file-offset and RVA directions disagree.
TEST(PeImage, SectionsBeginAtTheEndOfTheHeadersAtTheEarliest) {
  for (const std::uint32_t headers : {0x1000u, 0x1001u}) {
    PeLayout layout = sample_pe_layout();  // .text begins at RVA 0x1000
    layout.size_of_headers = headers;
    const auto image = parse_image(build_pe(layout));
    if (headers == 0x1000) {
      EXPECT_TRUE(image) << display_error(image.error());
    } else {
      expect_error(image, "PE_INVALID", "section overlaps headers");
    }
  }
  // .text at RVA 0 under 0x400 bytes of headers, its file data shared with
  // .data: file offset 0x600 read as .text RVA 0x200, which maps back to
  // file offset 0x200.
  PeLayout rva0;
  rva0.sections.push_back({".data", 0x1000, 0x400, Bytes(0x400, 0x22), std::nullopt, std::nullopt,
                           testing::data_characteristics});
  rva0.sections.push_back({".text", 0, 0x400, {}, 0x400, 0x400, testing::code_characteristics});
  expect_error(parse_image(build_pe(rva0)), "PE_INVALID", "section overlaps headers");
}

TEST(PeImage, SectionCountEdges) {
  for (const std::size_t count : {std::size_t{96}, std::size_t{97}}) {
    PeLayout layout;
    for (std::size_t i = 0; i < count; ++i) {
      layout.sections.push_back({"s" + std::to_string(i),
                               static_cast<std::uint32_t>(0x1000 * (i + 1)), 0x10, Bytes(0x10, 1),
                               std::nullopt, std::nullopt, testing::rdata_characteristics});
    }
    layout.size_of_headers = 0x1000;
    const auto image = parse_image(build_pe(layout));
    EXPECT_EQ(image.has_value(), count == 96) << count;
  }
}

TEST(PeImage, SectionSizesAndNames) {
  PeLayout layout = sample_pe_layout();
  layout.sections[0].virtual_size = 0;  // size comes from SizeOfRawData
  layout.sections.push_back(
      {"", 0x9000, 0, {}, 0, 0, testing::rdata_characteristics});  // both sizes 0: dropped
  layout.sections.push_back({std::string("ab\xFF\0x", 5), 0xA000, 0x10, Bytes(0x10, 7), std::nullopt,
                           std::nullopt, testing::rdata_characteristics});
  layout.sections.push_back({"/4", 0xB000, 0x10, Bytes(0x10, 7), std::nullopt, std::nullopt,
                           testing::rdata_characteristics});
  layout.size_of_image = 0xB010;  // the last section ends exactly at SizeOfImage
  const auto image = parse_image(build_pe(layout));
  ASSERT_TRUE(image) << display_error(image.error());
  ASSERT_EQ(image->sections.size(), 8u);
  EXPECT_EQ(image->sections[0].size, 0x200u);
  EXPECT_EQ(image->sections[6].name, std::string("ab\xEF\xBF\xBD\0x", 7));  // interior NUL stays
  EXPECT_EQ(image->sections[7].name, "/4");  // long names kept literally

  layout.size_of_image = 0xB00F;
  expect_error(parse_image(build_pe(layout)), "PE_INVALID", "section exceeds image");
}

TEST(PeImage, VirtualSizeAgainstRawSize) {
  PeLayout layout = sample_pe_layout();
  layout.sections[2].virtual_size = 0x234;  // the last 0x1CC raw bytes are file padding
  layout.sections[2].raw = Bytes(0x400, 0x11);
  layout.sections[2].raw_size = 0x400;
  auto image = parse_image(build_pe(layout));
  ASSERT_TRUE(image) << display_error(image.error());
  EXPECT_EQ(image->sections[2].size, 0x234u);
  EXPECT_EQ(testing::held_bytes(image->sections[2]), Bytes(0x234, 0x11));
  EXPECT_EQ(image->sections[2].known_ranges, (std::vector<RvaRange>{{0x3000, 0x3234}}));
}

// Resident memory of this process, in bytes; none where /proc is missing.
std::optional<std::uint64_t> resident_bytes() {
  std::ifstream in("/proc/self/statm");
  std::uint64_t total = 0, resident = 0;
  if (!(in >> total >> resident)) return std::nullopt;
  return resident * 4096;
}

// A small file may declare sections far larger than itself: the bytes it
// does not back read as zeros but take no memory.
TEST(PeImage, VirtualTailsTakeNoMemory) {
  PeLayout layout;
  layout.sections.push_back({".data", 0x1000, max_section_bytes, Bytes(0x200, 0x11), std::nullopt,
                             std::nullopt, testing::data_characteristics});
  layout.sections.push_back({".bss", 0x1000 + max_section_bytes, max_section_bytes - 0x1000, {}, 0,
                             0, testing::data_characteristics});
  const Bytes file = build_pe(layout);
  ASSERT_LT(file.size(), 4096u);
  const auto before = resident_bytes();
  if (!before) GTEST_SKIP() << "no /proc/self/statm";
  const auto image = parse_image(file);
  ASSERT_TRUE(image) << display_error(image.error());
  const auto after = resident_bytes();
  ASSERT_TRUE(after);
  EXPECT_LT(*after, *before + 64 * 1024 * 1024) << "resident growth " << (*after - *before);
  ASSERT_EQ(image->sections.size(), 2u);
  const auto data = image->sections[0].bytes();
  ASSERT_EQ(data.size(), max_section_bytes);
  EXPECT_EQ(data[0x1FF], 0x11);
  EXPECT_EQ(data[0x200], 0);
  EXPECT_EQ(data.back(), 0);
  EXPECT_EQ(image->sections[1].bytes()[max_section_bytes / 2], 0);
  // A copy shares the zeros; writing gives the copy its own bytes.
  AnalysisImage copy = *image;
  copy.sections[1].mutable_bytes()[0] = 1;
  EXPECT_EQ(image->sections[1].bytes()[0], 0);
  EXPECT_FALSE(image->sections[1].bytes_viewed());
}

TEST(PeImage, OverlapAndNameRules) {
  PeLayout same_rva = sample_pe_layout();
  same_rva.sections[1].rva = 0x1000;
  expect_error(parse_image(build_pe(same_rva)), "INPUT_OVERLAP", "section domains overlap");

  PeLayout neighbours = sample_pe_layout();
  neighbours.sections[1].name = ".text";
  expect_error(parse_image(build_pe(neighbours)), "INPUT_OVERLAP", "section domains overlap");

  PeLayout apart = sample_pe_layout();
  apart.sections[2].name = ".text";  // a third section lies between them
  EXPECT_TRUE(parse_image(build_pe(apart)));
}

TEST(PeImage, PdataRules) {
  struct Case {
    const char* label;
    std::vector<PdataFunction> entries;
    std::string_view message;  // empty = accepted
  };
  const Case cases[] = {
      {"zero entries ignored", {{0, 0, 0}, {0x1000, 0x1010, 0}}, ""},
      {"empty function", {{0x1000, 0x1000, 0}}, "function range conflicts with supplied sections"},
      {"straddles into next section",
       {{0x1030, 0x2008, 0}},
       "function range conflicts with supplied sections"},
      {"inside data", {{0x2000, 0x2010, 0}}, "function range conflicts with supplied sections"},
      // After a function the same section held: checked against every section still.
      {"straddles after a held one",
       {{0x1000, 0x1010, 0}, {0x1030, 0x2008, 0}},
       "function range conflicts with supplied sections"},
      {"inside data after a held one",
       {{0x1000, 0x1010, 0}, {0x2000, 0x2010, 0}},
       "function range conflicts with supplied sections"},
      {"outside every section", {{0x7F000, 0x7F010, 0}}, ""},
      {"touching functions", {{0x1010, 0x1020, 0}, {0x1000, 0x1010, 0}}, ""},
      {"overlapping", {{0x1000, 0x1011, 0}, {0x1010, 0x1020, 0}}, "overlapping functions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PeLayout layout = sample_pe_layout();
    layout.sections[3].raw = testing::pdata_bytes(c.entries);
    layout.sections[3].raw.resize(layout.sections[3].raw.size() + 5,
                                0);  // a trailing remainder is ignored
    layout.sections[3].virtual_size = static_cast<std::uint32_t>(layout.sections[3].raw.size());
    const auto image = parse_image(build_pe(layout));
    if (c.message.empty()) {
      ASSERT_TRUE(image) << display_error(image.error());
      EXPECT_TRUE(std::ranges::is_sorted(image->pdata_functions, {}, &PdataFunction::begin));
    } else {
      expect_error(image, "PDATA_INVALID", c.message);
    }
    // A caller that never uses the functions has the table neither read nor checked.
    const auto sections_only = parse_pe64(build_pe(layout), "/game/bin/Sample.dll", testing::sample_identity(),
                                          std::nullopt, nullptr, PeFunctions::skip);
    ASSERT_TRUE(sections_only) << display_error(sections_only.error());
    EXPECT_TRUE(sections_only->pdata_functions.empty());
  }
}

TEST(PeImage, PdataEntriesInVirtualPaddingAreSkipped) {
  PeLayout layout = sample_pe_layout();
  layout.sections[3].raw = testing::pdata_bytes({{0x1000, 0x1010, 0}});
  layout.sections[3].raw_size = 12;
  layout.sections[3].virtual_size = 24;
  const auto image = parse_image(build_pe(layout));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pdata_functions.size(), 1u);
}

TEST(PeImage, RelocationTables) {
  struct Case {
    const char* label;
    Bytes table;
    std::string_view code;  // empty = accepted
    std::string_view message;
    std::vector<std::uint32_t> slots;
  };
  auto concat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Bytes odd = testing::relocation_block(0x2000, {0xA000});
  testing::put_u32(odd, 4, 9);
  Bytes past = testing::relocation_block(0x2000, {0xA000});
  testing::put_u32(past, 4, 12);
  const Case cases[] = {
      {"empty block and padding",
       concat(testing::relocation_block(0x1000, {}),
              testing::relocation_block(0x2000, {0x0123, 0xA008})),
       "",
       "",
       {0x2008}},
      {"duplicate slots kept",
       testing::relocation_block(0x2000, {0xA010, 0xA010}),
       "",
       "",
       {0x2010, 0x2010}},
      {"stray bytes",
       concat(testing::relocation_block(0x2000, {0xA010}), Bytes(4, 0)),
       "PE_INVALID",
       "truncated PE",
       {}},
      {"highlow",
       testing::relocation_block(0x2000, {0x3010}),
       "PE_RELOC_UNSUPPORTED",
       "non-DIR64 relocation",
       {}},
      {"block below 8",
       [] {
         Bytes b = testing::relocation_block(0x2000, {});
         testing::put_u32(b, 4, 4);
         return b;
       }(),
       "PE_RELOC_INVALID",
       "invalid relocation block",
       {}},
      {"odd block", concat(odd, Bytes(2, 0)), "PE_RELOC_INVALID", "invalid relocation block", {}},
      {"block past table", past, "PE_RELOC_INVALID", "invalid relocation block", {}},
      {"slot overflow",
       testing::relocation_block(0xFFFFFFF8, {0xA010}),
       "PE_RELOC_INVALID",
       "relocation overflow",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PeLayout layout = sample_pe_layout();
    layout.sections[4].raw = c.table;
    layout.sections[4].virtual_size = static_cast<std::uint32_t>(c.table.size());
    layout.relocation_directory = {0x5000, static_cast<std::uint32_t>(0x5000 + c.table.size())};
    const auto image = parse_image(build_pe(layout));
    if (c.code.empty()) {
      ASSERT_TRUE(image) << display_error(image.error());
      EXPECT_EQ(image->relocation_slots, c.slots);
    } else {
      expect_error(image, c.code, c.message);
    }
  }
}

TEST(PeImage, RelocationDirectoryNeedsTheOptionalHeaderFields) {
  PeLayout small = sample_pe_layout();
  small.optional_header_size = 112;
  auto image = parse_image(build_pe(small));
  ASSERT_TRUE(image) << display_error(image.error());
  EXPECT_TRUE(image->relocation_slots.empty());

  PeLayout five = sample_pe_layout();
  five.optional_header_size = 160;
  five.rva_and_sizes = 5;
  image = parse_image(build_pe(five));
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->relocation_slots.empty());
}

TEST(PeImage, RelocationTableInVirtualPaddingIsUnknown) {
  PeLayout layout = sample_pe_layout();
  layout.relocation_directory = {0x6000, 0x6010};  // inside .bss
  const auto image = parse_image(build_pe(layout));
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().code, "RVA_COVERAGE_UNKNOWN");
}

TEST(PeImage, SectionSetLimit) {
  std::vector<AnalysisSection> sections(3);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    sections[i].name = "s" + std::to_string(i);
    sections[i].rva = static_cast<std::uint32_t>((2 - i) * max_section_bytes);
    sections[i].size = i == 0 ? 0 : max_section_bytes;
  }
  ASSERT_TRUE(check_section_set(sections));  // exactly 512 MiB
  EXPECT_EQ(sections.front().name, "s2");    // sorted by rva
  sections.back().size = 1;
  const auto over = check_section_set(sections);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, "INPUT_LIMIT");
  EXPECT_EQ(over.error().message, "sections exceed 512 MiB");
}

// Cut at every length and reload: every prefix is refused with an error of
// the parser's own, never read past its end.
TEST(PeImage, EveryPrefixIsRefused) {
  const Bytes whole = build_pe(sample_pe_layout());
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    const auto image = parse_image(cut);
    ASSERT_FALSE(image) << n;
    EXPECT_EQ(image.error().code, "PE_INVALID") << n;
  }
  EXPECT_TRUE(parse_image(whole));
}

// Every header byte changed in turn: each result is an image or one of the
// parser's errors, and an image still keeps the invariants.
TEST(PeImage, HeaderByteChangesKeepTheInvariants) {
  const Bytes whole = build_pe(sample_pe_layout());
  const std::string_view codes[] = {"PE_INVALID", "INPUT_OVERLAP", "INPUT_LIMIT", "PDATA_INVALID",
                                    "PE_RELOC_INVALID", "PE_RELOC_UNSUPPORTED", "RVA_COVERAGE_UNKNOWN",
                                    "RANGE_INVALID"};
  for (std::size_t at = 0; at < 0x200; ++at) {
    for (const std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x7F}}) {
      Bytes bytes = whole;
      bytes[at] = value;
      const auto image = parse_image(bytes);
      if (!image) {
        EXPECT_NE(std::ranges::find(codes, image.error().code), std::end(codes))
            << at << ": " << display_error(image.error());
        continue;
      }
      for (const AnalysisSection& s : image->sections) {
        ASSERT_EQ(s.bytes().size(), s.size);
        for (const RvaRange& r : s.known_ranges) {
          EXPECT_GE(r.start, s.rva);
          EXPECT_LE(r.end, s.end());
        }
      }
      for (std::size_t i = 1; i < image->sections.size(); ++i) {
        EXPECT_GE(image->sections[i].rva, image->sections[i - 1].end());
      }
    }
  }
}

TEST(PeImage, LittleEndianReaders) {
  const Bytes b{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(*read_pe_u16(b, 6), 0x0807);
  EXPECT_EQ(*read_pe_u32(b, 4), 0x08070605u);
  EXPECT_EQ(*read_pe_u64(b, 0), 0x0807060504030201u);
  EXPECT_EQ(read_pe_u32(b, 5).error().message, "truncated PE");
  EXPECT_EQ(read_pe_u16(b, UINT64_MAX - 1).error().message, "offset overflow");
  EXPECT_EQ(read_pe_u32(b, UINT64_MAX - 3).error().message, "offset overflow");
  EXPECT_EQ(read_pe_u64(b, UINT64_MAX).error().message, "truncated PE");
}

}  // namespace
}  // namespace kelbrin::analysis
