// The read of a build for matching keeps, of the sections it does not hold,
// what the matching reads: the texts and names, the unwind information an
// exception table chains through, the import and export tables, the
// function pointers of the data's tables. What it
// answers from them is what the whole file answers, whatever the pieces
// the read is cut into; a table placed before what points to it is missed,
// and said so.
#include "analysis/function_match/matching_read.h"

#include <gtest/gtest.h>

#include "analysis/function_match/go_type_methods.h"
#include "analysis/function_parts.h"
#include "analysis/image_names.h"
#include "analysis/literal_text.h"
#include "analysis/locator/step_context.h"
#include "analysis/pe_image.h"
#include "pe_test_support.h"

namespace kelbrin::analysis {
// Named: the tests of an area are built as one unit.
namespace matching_read_test {

using testing::put_u16;
using testing::put_u32;
using testing::put_u64;

constexpr std::uint32_t text_rva = 0x1000;
constexpr std::uint32_t text_bytes = 0x4C000;  // past the first piece, as a real build's code is
constexpr std::uint32_t rdata_rva = 0x50000;
constexpr std::uint32_t pdata_rva = 0x60000;
constexpr std::uint32_t import_at = 0x2000, export_at = 0x3000;

void put_text(Bytes& b, std::size_t at, std::string_view text) {
  std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  b[at + text.size()] = 0;
}

// .text, then .rdata with texts, unwind information and import and export
// tables, then the exception table pointing back into it. `lookup_before`:
// the import lookup table lies before its descriptors.
// `decoys`: that many data past the rest that look like Go type
// descriptors of the most methods each.
Bytes program(bool lookup_before = false, std::uint32_t decoys = 0) {
  Bytes rdata(0x4000 + 128 * decoys, 0);
  put_text(rdata, 0x1, "hello world");
  put_text(rdata, 0x10, "abc");                    // too short for a text
  put_text(rdata, 0x20, "0123456789abcdef0123");   // a text at 0x30 too (16-aligned)
  rdata[0x60] = 0x01;
  put_text(rdata, 0x61, "after a control byte");  // no text there, one at 0x70
  for (std::size_t k = 0; k < 600; ++k) rdata[0x100 + k] = 'x';  // longer than any name
  for (std::size_t k = 0; k < 8; ++k) rdata[0x400 + 2 * k] = static_cast<std::uint8_t>('a' + k);  // UTF-16
  // Go's strings, back to back: their NUL near enough, and too far on.
  put_text(rdata, 0x500, "runtime: bad pointergcstoptheworld" + std::string(300, 'y'));
  put_text(rdata, 0x700, "far from its end" + std::string(700, 'z'));
  // Unwind information: entry 1 chains to entry 0 past two codes.
  rdata[0x1000] = 0x21;
  rdata[0x1002] = 2;
  put_u32(rdata, 0x1008, text_rva);
  put_u32(rdata, 0x100C, text_rva + 0x10);
  put_u32(rdata, 0x1010, rdata_rva + 0x1100);
  rdata[0x1100] = 0x01;
  // Imports: two libraries, names short and long.
  const std::uint32_t lookup = lookup_before ? 0x800 : 0x2100;
  put_u32(rdata, import_at, rdata_rva + lookup);
  put_u32(rdata, import_at + 12, rdata_rva + 0x2300);
  put_u32(rdata, import_at + 16, rdata_rva + 0x2400);
  put_u32(rdata, import_at + 20, 0);
  put_u32(rdata, import_at + 32, rdata_rva + 0x2310);
  put_u32(rdata, import_at + 36, rdata_rva + 0x2420);
  put_u64(rdata, lookup, rdata_rva + 0x2200);
  put_u64(rdata, lookup + 8, rdata_rva + 0x2210);
  put_u64(rdata, lookup + 16, 0);
  put_text(rdata, 0x2202, "ab");
  put_text(rdata, 0x2212, "CreateFileW");
  put_text(rdata, 0x2300, "K.DLL");
  put_text(rdata, 0x2310, "y");
  // Exports: two functions, one of a one-letter name.
  put_u32(rdata, export_at + 0x14, 2);
  put_u32(rdata, export_at + 0x18, 2);
  put_u32(rdata, export_at + 0x1C, rdata_rva + export_at + 0x28);
  put_u32(rdata, export_at + 0x20, rdata_rva + export_at + 0x30);
  put_u32(rdata, export_at + 0x24, rdata_rva + export_at + 0x38);
  put_u32(rdata, export_at + 0x28, text_rva);
  put_u32(rdata, export_at + 0x2C, text_rva + 0x20);
  put_u32(rdata, export_at + 0x30, rdata_rva + export_at + 0x40);
  put_u32(rdata, export_at + 0x34, rdata_rva + export_at + 0x42);
  put_u16(rdata, export_at + 0x3A, 1);
  put_text(rdata, export_at + 0x40, "f");
  put_text(rdata, export_at + 0x42, "exported_two");
  // A table of function pointers after a pointer into data and a hash (an
  // interface's methods), and an address in code at an odd place (no slot).
  constexpr std::uint64_t base = 0x140000000;
  put_u64(rdata, 0x3800, base + rdata_rva + 0x20);
  put_u64(rdata, 0x3808, 0x9b57b738);
  put_u64(rdata, 0x3810, base + text_rva);
  put_u64(rdata, 0x3818, base + text_rva + 0x20);
  put_u64(rdata, 0x3904, base + text_rva + 0x10);
  // Two Go type descriptors listing methods (a pointer type, and one whose
  // methods lie further on); an entry point at no function is none.
  for (const auto& [at, methods_at] : {std::pair<std::uint32_t, std::uint32_t>{0x3A00, 16}, {0x3B00, 0x200}}) {
    put_u64(rdata, at, 8);
    put_u64(rdata, at + 8, 8);
    rdata[at + 20] = 1;
    rdata[at + 21] = rdata[at + 22] = 8;
    rdata[at + 23] = 22;
    put_u16(rdata, at + 60, 3);
    put_u16(rdata, at + 62, 3);
    put_u32(rdata, at + 64, methods_at);
    const std::uint32_t m = at + 56 + methods_at;
    put_u32(rdata, m + 8, 0);
    put_u32(rdata, m + 12, 0);
    put_u32(rdata, m + 16 + 8, 0x20);
    put_u32(rdata, m + 16 + 12, 0xFFFFFFFF);
    put_u32(rdata, m + 32 + 8, 0x10);
    put_u32(rdata, m + 32 + 12, 0x20);
  }
  for (std::uint32_t k = 0; k < decoys; ++k) {
    const std::uint32_t at = 0x4000 + 128 * k;
    rdata[at + 20] = 1;
    rdata[at + 21] = rdata[at + 22] = 8;
    rdata[at + 23] = 22;
    put_u16(rdata, at + 60, max_go_type_methods);
    put_u32(rdata, at + 64, 16);
  }

  testing::PeLayout layout;
  layout.sections.push_back({".text", text_rva, text_bytes, Bytes(text_bytes, 0xC3), {}, {},
                             testing::code_characteristics});
  layout.sections.push_back({".rdata", rdata_rva, static_cast<std::uint32_t>(rdata.size()), rdata, {}, {},
                             testing::rdata_characteristics});
  const Bytes pdata = testing::pdata_bytes(
      {{text_rva, text_rva + 0x10, rdata_rva + 0x1100}, {text_rva + 0x20, text_rva + 0x30, rdata_rva + 0x1000}});
  layout.sections.push_back({".pdata", pdata_rva, static_cast<std::uint32_t>(pdata.size()), pdata, {}, {},
                             testing::rdata_characteristics});
  Bytes file = testing::build_pe(layout);
  const std::uint32_t lfanew = file[0x3C] | file[0x3D] << 8;
  put_u32(file, lfanew + 0x88, rdata_rva + export_at);
  put_u32(file, lfanew + 0x8C, 0x100);
  put_u32(file, lfanew + 0x90, rdata_rva + import_at);
  put_u32(file, lfanew + 0x94, 60);
  return file;
}

struct PassedRead {
  AnalysisImage image;
  bool complete = false;
};

// The read as the file system makes it: the first piece, the choice, the
// ranges read ahead, then the rest in pieces of `piece` bytes.
PassedRead read_passing(const Bytes& file, std::size_t piece) {
  MatchingRead read;
  const std::span<const std::uint8_t> all(file);
  const std::span<const std::uint8_t> head = all.first(4096);
  read.piece(head);
  const std::optional<std::vector<platform::FileRange>> held = read.held_ranges(head);
  EXPECT_TRUE(held);
  for (const platform::FileRange& r : read.ahead_ranges(head)) read.ahead(r.begin, all.subspan(r.begin, r.end - r.begin));
  for (std::size_t at = head.size(); at < file.size(); at += piece) {
    read.piece(all.subspan(at, std::min(piece, file.size() - at)));
  }
  PassedRead out;
  auto parsed = parse_pe64(file, "/f/p.exe", testing::sample_identity(), std::nullopt, nullptr, PeFunctions::derive,
                           held ? &*held : nullptr);
  EXPECT_TRUE(parsed) << display_error(parsed.error());
  if (!parsed) return out;
  out.image = std::move(*parsed);
  out.complete = read.complete();
  out.image.passed_bytes = read.take();
  return out;
}

// Go types read from what `image` holds or kept; its two functions.
GoTypeReader go_reader(const AnalysisImage& image) {
  GoTypeReader r;
  r.word_at = [&image](std::uint64_t at) { return data_word_at(image, at); };
  r.function_at = [](std::uint32_t rva) -> std::optional<std::uint32_t> {
    if (rva == text_rva) return 0;
    if (rva == text_rva + 0x20) return 1;
    return std::nullopt;
  };
  r.code_start = text_rva;
  r.code_bytes = text_bytes;
  return r;
}

AnalysisImage whole(const Bytes& file) {
  auto parsed = parse_pe64(file, "/f/p.exe", testing::sample_identity());
  EXPECT_TRUE(parsed) << display_error(parsed.error());
  return parsed ? std::move(*parsed) : AnalysisImage{};
}

TEST(MatchingRead, AnswersAsTheWholeFileInPiecesOfAnySize) {
  const Bytes file = program();
  const AnalysisImage full = whole(file);
  const ImageNames names = read_image_names(full);
  ASSERT_EQ(names.imports.size(), 2u);
  ASSERT_EQ(names.exports.size(), 2u);
  const FunctionPartsTable parts = function_parts_table(full);
  ASSERT_EQ(parts.primary, (std::vector<std::uint32_t>{0, 0}));
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{262144}}) {
    SCOPED_TRACE(piece);
    const PassedRead passed = read_passing(file, piece);
    EXPECT_TRUE(passed.complete);
    const AnalysisSection* rdata = containing_section(passed.image, rdata_rva);
    ASSERT_NE(rdata, nullptr);
    EXPECT_TRUE(rdata->known_ranges.empty());  // not held: answered from what was kept
    ASSERT_NE(passed.image.passed_bytes, nullptr);
    EXPECT_LT(passed.image.passed_bytes->bytes_kept(), 0x1000u);
    for (std::uint32_t rva = rdata_rva; rva < rdata_rva + 0x4000; ++rva) {
      ASSERT_EQ(literal_text(passed.image, rva), literal_text(full, rva)) << rva;
      for (const std::uint64_t count : {4, 9, 20, 256}) {
        ASSERT_EQ(counted_text(passed.image, rva, count), counted_text(full, rva, count)) << rva << " " << count;
      }
    }
    // Every slot at an RVA that is a multiple of 8 holding an address in
    // code is kept, and the slot before it (the table's head), their bytes
    // as the file has them.
    const std::span<const std::uint8_t> own = containing_section(full, rdata_rva)->bytes();
    std::size_t slots = 0;
    for (std::uint32_t at = 8; at + 8 <= 0x4000; at += 8) {
      std::uint64_t value = 0;
      for (int k = 0; k < 8; ++k) value |= std::uint64_t{own[at + k]} << (8 * k);
      if (value < *full.image_base + text_rva || value >= *full.image_base + text_rva + text_bytes) continue;
      ++slots;
      const std::span<const std::uint8_t> held = passed.image.passed_bytes->from(rdata_rva + at - 8);
      ASSERT_GE(held.size(), 16u) << at;
      EXPECT_TRUE(std::equal(held.begin(), held.begin() + 16, own.begin() + at - 8)) << at;
    }
    EXPECT_EQ(slots, 2u);
    const ImageNames kept = read_image_names(passed.image);
    EXPECT_EQ(kept.imports, names.imports);
    EXPECT_EQ(kept.exports, names.exports);
    EXPECT_EQ(function_parts_table(passed.image).primary, parts.primary);
    // A Go type's methods read as from the whole file.
    for (const std::uint32_t type : {rdata_rva + 0x3A00, rdata_rva + 0x3B00}) {
      std::uint64_t read = 0;
      const GoTypeMethods from_whole = go_type_methods(go_reader(full), type, 0, read);
      EXPECT_EQ(from_whole.entries, (std::vector<FunctionLink>{{0, 0}, {0, 1}, {1, 2}, {1, 5}}));
      const GoTypeMethods from_kept = go_type_methods(go_reader(passed.image), type, 0, read);
      EXPECT_EQ(from_kept.entries, from_whole.entries) << type;
      EXPECT_EQ(from_kept.layout, from_whole.layout);
    }
  }
}

TEST(MatchingRead, ATableBeforeWhatPointsToItIsMissed) {
  const Bytes file = program(true);
  EXPECT_EQ(read_image_names(whole(file)).imports.size(), 2u);
  EXPECT_FALSE(read_passing(file, 4096).complete);
}

// Data that look like Go type descriptors everywhere would have the read
// keep all of them: past its bound the file is read whole instead.
TEST(MatchingRead, MoreGoMethodTablesThanItsBoundAreReadWhole) {
  EXPECT_TRUE(read_passing(program(false, 200), 4096).complete);
  EXPECT_FALSE(read_passing(program(false, 300), 4096).complete);
}

}  // namespace matching_read_test
}  // namespace kelbrin::analysis
