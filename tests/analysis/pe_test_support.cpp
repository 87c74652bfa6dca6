/*
 * Builds PE images byte by byte, serves files from memory and turns a parsed disk image into a
 * pretend runtime capture, so that tests need no real binaries or processes. sample_pe_layout
 * describes a small image whose parts refer to one another, and build_pe lays such a description
 * out as file bytes with the little-endian put helpers. MemoryFiles keeps one map of entries,
 * where each new entry takes the next version number, which stamp then reports. runtime_capture_of
 * starts from an image that is already parsed and rebases its pointers through rewrite_bytes.
 */
#include "pe_test_support.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <system_error>

#include "analysis/timed_hash.h"
#include "json/writer.h"

namespace kelbrin::analysis::testing {

// Writes the low byte first whatever the host's byte order, as PE fields need. Neither this nor
// its wider siblings grow the buffer, so the caller must have sized it to cover the whole field.
void put_u16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  for (std::size_t i = 0; i < 2; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put_u64(Bytes& bytes, std::size_t at, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint64_t get_u64(const Bytes& bytes, std::size_t at) {
  std::uint64_t v = 0;
  // The byte is widened before the shift; as a plain int it could not be shifted by 32 bits or
  // more.
  for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{bytes[at + i]} << (8 * i);
  return v;
}

namespace {
constexpr std::uint32_t file_alignment = 0x200;
// Rounds up to a multiple of a, which must not be zero: with 0x200, 0x40 gives 0x200, 0x201 gives
// 0x400 and 0 stays 0. The sum is done in 64 bits and only the result is narrowed.
std::uint32_t align_up(std::uint64_t v, std::uint32_t a) {
  return static_cast<std::uint32_t>((v + a - 1) / a * a);
}
}  // namespace

// Writes the headers first and then appends each section's bytes at the current end of the file.
// The optional fields of the layout override the derived header values, which lets a test describe
// an image that contradicts itself.
Bytes build_pe(const PeLayout& layout) {
  constexpr std::size_t lfanew = 0x40;
  const std::size_t table = lfanew + 24 + layout.optional_header_size;
  const std::uint32_t headers = layout.size_of_headers.value_or(0x400);
  // The section table takes 40 bytes a row. With a 240 byte optional header and six sections it
  // ends at 0x238, which rounds up to 0x400; a larger size_of_headers pushes the first section's
  // data further out.
  Bytes out(
      std::max<std::size_t>(align_up(table + 40 * layout.sections.size(), file_alignment), headers),
      0);
  out[0] = 'M';
  out[1] = 'Z';
  put_u32(out, 0x3C, lfanew);
  out[lfanew] = 'P';
  out[lfanew + 1] = 'E';
  put_u16(out, lfanew + 4, layout.machine);
  put_u16(out, lfanew + 6, static_cast<std::uint16_t>(layout.sections.size()));
  put_u16(out, lfanew + 0x14, layout.optional_header_size);
  put_u16(out, lfanew + 0x18, layout.magic);
  put_u64(out, lfanew + 0x30, layout.image_base);
  // The image covers at least the first page, and the furthest section end decides the rest. In
  // the sample layout .bss ends at 0x6000 + 0x2000, so the size comes out as 0x8000.
  std::uint64_t image_end = 0x1000;
  for (const PeSectionSpec& s : layout.sections) {
    image_end = std::max<std::uint64_t>(
        image_end,
        std::uint64_t{s.rva} + std::max<std::uint32_t>(s.virtual_size, s.raw_size.value_or(0)));
  }
  put_u32(out, lfanew + 0x50, layout.size_of_image.value_or(align_up(image_end, 0x1000)));
  put_u32(out, lfanew + 0x54, headers);
  if (layout.optional_header_size >= 0x88) put_u32(out, lfanew + 0x84, layout.rva_and_sizes);
  // The relocation directory entry takes bytes 152 to 159 of the optional header, so a shorter
  // header has no room for it and the write would land in the section table.
  if (layout.optional_header_size >= 160) {
    put_u32(out, lfanew + 0xB0, layout.relocation_directory.start);
    put_u32(out, lfanew + 0xB4, layout.relocation_directory.end - layout.relocation_directory.start);
  }
  for (std::size_t i = 0; i < layout.sections.size(); ++i) {
    const PeSectionSpec& s = layout.sections[i];
    const std::size_t at = table + 40 * i;
    for (std::size_t k = 0; k < s.name.size() && k < 8; ++k)
      out[at + k] = static_cast<std::uint8_t>(s.name[k]);
    // A derived size is padded to the file alignment, so 0x40 bytes are listed as 0x200. An
    // explicit size is written as given, even if it is smaller than the data.
    const std::uint32_t raw_size =
        s.raw_size.value_or(s.raw.empty() ? 0 : align_up(s.raw.size(), file_alignment));
    std::uint32_t raw_offset = 0;
    if (raw_size != 0 || !s.raw.empty()) {
      raw_offset = static_cast<std::uint32_t>(out.size());
      // Room is made for the larger of the listed size and the real data, with zeros as filler, so
      // the copy below fits even when the listed size is too small.
      out.resize(out.size() + std::max<std::size_t>(raw_size, s.raw.size()), 0);
      std::copy(s.raw.begin(), s.raw.end(), out.begin() + raw_offset);
    }
    put_u32(out, at + 8, s.virtual_size);
    put_u32(out, at + 12, s.rva);
    put_u32(out, at + 16, raw_size);
    // An explicit offset changes only the header field; the data stays where it was appended.
    put_u32(out, at + 20, s.raw_offset.value_or(raw_offset));
    put_u32(out, at + 36, s.characteristics);
  }
  return out;
}

Bytes pdata_bytes(const std::vector<PdataFunction>& functions) {
  Bytes out(functions.size() * 12, 0);
  for (std::size_t i = 0; i < functions.size(); ++i) {
    put_u32(out, 12 * i, functions[i].begin);
    put_u32(out, 12 * i + 4, functions[i].end);
    put_u32(out, 12 * i + 8, functions[i].unwind);
  }
  return out;
}

// The size field counts the 8 byte block header too, so three entries give 14. Each entry holds
// its type in the top 4 bits and the offset into the page in the low 12.
Bytes relocation_block(std::uint32_t page, const std::vector<std::uint16_t>& entries) {
  Bytes out(8 + 2 * entries.size(), 0);
  put_u32(out, 0, page);
  put_u32(out, 4, static_cast<std::uint32_t>(out.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) put_u16(out, 8 + 2 * i, entries[i]);
  return out;
}

// The tables must stay in step with the bytes: the relocation entries 0xA010 and 0xA020 are DIR64
// slots at 0x2010 and 0x2020, exactly where .rdata holds its two absolute addresses. The two
// .pdata functions together cover .text, 0x1000 to 0x1040, and their unwind fields point at the
// last 16 bytes of .rdata. Move one and the others must follow.
PeLayout sample_pe_layout() {
  PeLayout layout;
  Bytes text(0x40, 0xCC);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>(0x90 + (i % 7));
  Bytes rdata(0x40, 0);
  put_u64(rdata, 0x10, layout.image_base + 0x1000);
  put_u64(rdata, 0x20, layout.image_base + 0x3008);
  for (std::size_t i = 0x30; i < 0x40; ++i) rdata[i] = static_cast<std::uint8_t>(i);
  Bytes data(0x20, 0x5A);
  Bytes reloc = relocation_block(0x2000, {0xA010, 0xA020, 0x0000});
  layout.relocation_directory = {0x5000, static_cast<std::uint32_t>(0x5000 + reloc.size())};
  layout.sections = {
      {".text", 0x1000, 0x40, text, std::nullopt, std::nullopt, code_characteristics},
      {".rdata", 0x2000, 0x40, rdata, std::nullopt, std::nullopt, rdata_characteristics},
      {".data", 0x3000, 0x1000, data, std::nullopt, std::nullopt, data_characteristics},
      {".pdata", 0x4000, 24, pdata_bytes({{0x1000, 0x1010, 0x2030}, {0x1010, 0x1040, 0x2038}}),
       std::nullopt, std::nullopt, rdata_characteristics},
      {".reloc", 0x5000, static_cast<std::uint32_t>(reloc.size()), reloc, std::nullopt,
       std::nullopt, rdata_characteristics},
      {".bss", 0x6000, 0x2000, {}, 0, 0, data_characteristics},
  };
  return layout;
}

// Replacing a file gives it a new version even if the bytes are equal, and drops any faked length.
// The path is stored as given while lookups normalise theirs, so pass it in normal form.
void MemoryFiles::put(const std::filesystem::path& path, Bytes bytes) {
  files_[path] = Entry{std::move(bytes), next_version_++, std::nullopt, false};
}
void MemoryFiles::put_text(const std::filesystem::path& path, const std::string& text) {
  put(path, Bytes(text.begin(), text.end()));
}
void MemoryFiles::remove(const std::filesystem::path& path) { files_.erase(path); }
void MemoryFiles::make_directory(const std::filesystem::path& path) {
  files_[path] = Entry{{}, next_version_++, std::nullopt, true};
}
// Changes only what stamp reports; read_prefix still returns the real bytes. The path must have
// been put before, or at() throws.
void MemoryFiles::fake_length(const std::filesystem::path& path, std::uint64_t length) {
  files_.at(path).reported_length = length;
}

// Works on the path's text alone, without links or a working directory. Parent folders are not
// implied by the files in them: they are found only after make_directory.
Result<std::filesystem::path> MemoryFiles::canonical_path(const std::filesystem::path& path) {
  const std::filesystem::path normal = path.lexically_normal();
  if (!files_.contains(normal)) return fail(error_from_os(2, "No such file or directory"));
  return normal;
}
Result<FileStamp> MemoryFiles::stamp(const std::filesystem::path& path) {
  const auto it = files_.find(path.lexically_normal());
  if (it == files_.end()) return fail(error_from_os(2, "No such file or directory"));
  return FileStamp{it->second.reported_length.value_or(it->second.bytes.size()), it->second.version,
                   0, 0};
}
bool MemoryFiles::is_regular_file(const std::filesystem::path& path) {
  const auto it = files_.find(path.lexically_normal());
  return it != files_.end() && !it->second.directory;
}
Result<Bytes> MemoryFiles::read_prefix(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Counted before the lookup, so failed reads count as well.
  ++reads;
  const auto it = files_.find(path.lexically_normal());
  if (it == files_.end()) return fail(error_from_os(2, "No such file or directory"));
  if (it->second.directory) return fail(error_from_os(21, "Is a directory"));
  const Bytes& b = it->second.bytes;
  return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(
                                          std::min<std::uint64_t>(max_bytes, b.size())));
}

Bytes held_bytes(const AnalysisSection& section) {
  return Bytes(section.bytes().begin(), section.bytes().end());
}

// The edit runs on a copy and may resize it; if it throws, the section keeps its old bytes.
void rewrite_bytes(AnalysisSection& section, const std::function<void(Bytes&)>& edit) {
  Bytes bytes = held_bytes(section);
  edit(bytes);
  section.set_bytes(std::move(bytes));
}

std::filesystem::path pe_fixture_path(const std::string& name) {
  return std::filesystem::path(KELBRIN_SOURCE_DIR) / "tests" / "fixtures" / "pe" / name;
}

// Opening at the end makes tellg give the size. For a file that can't be opened it gives -1, which
// is raised to 0, so the result is empty rather than an error.
Bytes read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes out(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return out;
}

// The random numbers keep tests that run side by side out of each other's folders. The caller
// removes the folder.
std::filesystem::path make_temp_folder(const std::string& tag) {
  std::random_device rd;
  const auto folder = std::filesystem::path(KELBRIN_BINARY_DIR) / "test-tmp" /
                      (tag + "-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(folder);
  return folder;
}

BuildIdentity sample_identity() {
  return BuildIdentity{"Kelbrin Test", "build-1", std::string(64, 'a')};
}

// The disk image must have an image base. Without module_base the capture has no base and its
// pointers keep their disk values; an empty names list takes every section. Relocation slots and
// pdata functions are not carried over.
AnalysisImage runtime_capture_of(const AnalysisImage& disk,
                                 std::optional<std::uint64_t> module_base,
                                 const std::vector<std::string>& names) {
  AnalysisImage runtime;
  runtime.identity = disk.identity;
  runtime.module_identity = disk.module_identity;
  runtime.image_base = module_base;
  AnalysisSource source;
  source.kind = "runtime";
  source.capture_id = "cap-1";
  source.process_instance = json::make_object({{"pid", 4242}});
  if (module_base) source.module_base = json::hex_address(*module_base);
  runtime.sources.push_back(source);
  // Unsigned wrap-around makes this work for a lower base too. From 0x140000000 to 0x150000000 the
  // delta is 0x10000000, and a slot holding 0x140001000 becomes 0x150001000.
  const std::uint64_t delta = module_base.value_or(*disk.image_base) - *disk.image_base;
  for (const AnalysisSection& s : disk.sections) {
    if (!names.empty() && std::ranges::find(names, s.name) == names.end()) continue;
    AnalysisSection copy = s;
    copy.raw_offset.reset();
    copy.raw_size.reset();
    rewrite_bytes(copy, [&](Bytes& bytes) {
      for (const std::uint32_t slot : disk.relocation_slots) {
        // Only slots whose 8 bytes lie wholly in this section are rebased. The sum is 64 bits wide
        // so that a slot near the top of the 32-bit range can't wrap and pass.
        if (slot >= copy.rva && std::uint64_t{slot} + 8 <= copy.end()) {
          const std::size_t at = slot - copy.rva;
          put_u64(bytes, at, get_u64(bytes, at) + delta);
        }
      }
    });
    runtime.sections.push_back(std::move(copy));
  }
  return runtime;
}

}  // namespace kelbrin::analysis::testing
