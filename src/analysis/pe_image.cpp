#include "analysis/pe_image.h"
#include "core/utf8_path.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "analysis/bounded_file_read.h"
#include "analysis/coverage.h"
#include "analysis/timed_hash.h"
#include "core/text.h"
#include "json/writer.h"

namespace kelbrin::analysis {
namespace {

std::unexpected<Error> pe_error(std::string_view message) {
  return fail(error_code::pe_invalid, std::string(message));
}

template <class T>
Result<T> read_le(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
    return pe_error(pe_message::truncated);
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value |= static_cast<T>(static_cast<T>(bytes[offset + i]) << (8 * i));
  }
  return value;
}

// Offsets from e_lfanew (the PE signature) of the fields read.
constexpr std::uint64_t dos_lfanew_offset = 0x3C;
constexpr std::uint64_t machine_offset = 0x04;
constexpr std::uint64_t section_count_offset = 0x06;
constexpr std::uint64_t optional_size_offset = 0x14;
constexpr std::uint64_t optional_header_offset = 0x18;
constexpr std::uint64_t image_base_offset = 0x30;
constexpr std::uint64_t size_of_image_offset = 0x50;
constexpr std::uint64_t size_of_headers_offset = 0x54;
constexpr std::uint64_t rva_and_sizes_offset = 0x84;
constexpr std::uint64_t reloc_directory_offset = 0xB0;
constexpr std::uint64_t section_header_bytes = 40;
constexpr std::uint16_t machine_amd64 = 0x8664;
constexpr std::uint16_t magic_pe32_plus = 0x20B;
constexpr std::uint32_t reloc_directory_index = 5;
constexpr std::uint64_t data_directories_offset = 0x88;
constexpr std::uint32_t pdata_entry_bytes = 12;
constexpr std::uint16_t reloc_type_absolute = 0;
constexpr std::uint16_t reloc_type_dir64 = 10;

std::string section_name(std::span<const std::uint8_t> raw) {
  std::string name =
      to_valid_utf8(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  while (!name.empty() && name.back() == '\0') name.pop_back();
  return name;
}

Result<void> read_relocations(AnalysisImage& image, std::uint32_t table_rva,
                              std::uint32_t table_size) {
  KELBRIN_TRY(const Bytes table, read_rva_range(image, table_rva, table_size));
  const std::span<const std::uint8_t> view(table);
  std::uint64_t pos = 0;
  while (pos < table.size()) {
    KELBRIN_TRY(const std::uint32_t page, read_pe_u32(view, pos));
    KELBRIN_TRY(const std::uint32_t block_size, read_pe_u32(view, pos + 4));
    if (block_size < 8 || block_size % 2 != 0 || pos + block_size > table.size()) {
      return fail(error_code::pe_reloc_invalid, std::string(pe_message::reloc_block));
    }
    for (std::uint64_t at = pos + 8; at < pos + block_size; at += 2) {
      const std::uint16_t entry = static_cast<std::uint16_t>(table[at] | (table[at + 1] << 8));
      const std::uint16_t type = entry >> 12;
      if (type == reloc_type_absolute) continue;
      if (type != reloc_type_dir64) {
        return fail(error_code::pe_reloc_unsupported, std::string(pe_message::reloc_type));
      }
      const std::uint64_t slot = std::uint64_t{page} + (entry & 0xFFF);
      if (slot > std::numeric_limits<std::uint32_t>::max()) {
        return fail(error_code::pe_reloc_invalid, std::string(pe_message::reloc_overflow));
      }
      image.relocation_slots.push_back(static_cast<std::uint32_t>(slot));
    }
    pos += block_size;
  }
  return {};
}

// Whether [at, at + length) lies in one of the sorted, merged ranges.
bool holds(const std::vector<platform::FileRange>& held, std::uint64_t at, std::uint64_t length) {
  if (length == 0) return true;
  auto after = std::ranges::upper_bound(held, at, {}, &platform::FileRange::end);
  return after != held.end() && after->begin <= at && at + length <= after->end;
}

}  // namespace

namespace {

// Where the section table lies in a file's first bytes, with the header
// fields the ranges a read holds are chosen by.
struct SectionTable {
  std::uint64_t offset = 0;
  std::uint16_t count = 0;
  std::uint32_t size_of_headers = 0;
  std::optional<RvaRange> relocations;  // the base relocation directory
};

// None when the table does not lie in `head` or its headers cannot be read.
std::optional<SectionTable> section_table_in(std::span<const std::uint8_t> head) {
  const auto u16 = [&](std::uint64_t at) { return read_pe_u16(head, at); };
  const auto u32 = [&](std::uint64_t at) { return read_pe_u32(head, at); };
  auto lfanew = u32(dos_lfanew_offset);
  if (head.size() < 2 || head[0] != 0x4D || head[1] != 0x5A || !lfanew) return std::nullopt;
  auto count = u16(*lfanew + section_count_offset);
  auto optional_size = u16(*lfanew + optional_size_offset);
  auto headers = u32(*lfanew + size_of_headers_offset);
  if (!count || !optional_size || !headers || *optional_size < min_optional_header_bytes) {
    return std::nullopt;
  }
  SectionTable table;
  if (*optional_size >= relocation_optional_header_bytes) {
    auto directories = u32(*lfanew + rva_and_sizes_offset);
    auto rva = u32(*lfanew + reloc_directory_offset);
    auto size = u32(*lfanew + reloc_directory_offset + 4);
    if (!directories || !rva || !size) return std::nullopt;
    if (*directories > reloc_directory_index && *size != 0) {
      table.relocations = RvaRange{*rva, static_cast<std::uint32_t>(
                                             std::min<std::uint64_t>(std::uint64_t{*rva} + *size, 0xFFFFFFFFull))};
    }
  }
  table.offset = std::uint64_t{*lfanew} + optional_header_offset + *optional_size;
  table.count = *count;
  table.size_of_headers = *headers;
  if (table.offset + section_header_bytes * table.count > head.size()) return std::nullopt;
  return table;
}

// The headers and the raw bytes of the sections the base relocations lie
// in, and with `code` those of the executable sections and of ".pdata".
std::optional<std::vector<platform::FileRange>> held_file_ranges(std::span<const std::uint8_t> head, bool code) {
  const std::optional<SectionTable> table = section_table_in(head);
  if (!table) return std::nullopt;
  const auto u32 = [&](std::uint64_t at) { return *read_pe_u32(head, at); };
  std::vector<platform::FileRange> held{
      {0, std::max<std::uint64_t>(table->size_of_headers, table->offset + section_header_bytes * table->count)}};
  for (std::uint16_t i = 0; i < table->count; ++i) {
    const std::uint64_t at = table->offset + section_header_bytes * i;
    const std::uint32_t virtual_size = u32(at + 8);
    const std::uint32_t virtual_address = u32(at + 12);
    const std::uint32_t raw_size = u32(at + 16);
    const std::uint32_t raw_offset = u32(at + 20);
    const std::uint32_t characteristics = u32(at + 36);
    const std::uint64_t end = std::uint64_t{virtual_address} + std::max(virtual_size, raw_size);
    const bool executable = (characteristics & section_execute_bit) != 0;
    const bool exceptions = section_name(head.subspan(at, 8)) == exception_section_name;
    const bool relocated =
        table->relocations && table->relocations->start < end && virtual_address < table->relocations->end;
    if ((code && (executable || exceptions)) || relocated) {
      held.push_back({raw_offset, std::uint64_t{raw_offset} + raw_size});
    }
  }
  return held;
}

}  // namespace

std::optional<std::vector<platform::FileRange>> code_analysis_file_ranges(
    std::span<const std::uint8_t> head) {
  return held_file_ranges(head, true);
}

std::optional<std::vector<platform::FileRange>> parse_file_ranges(std::span<const std::uint8_t> head) {
  return held_file_ranges(head, false);
}

std::optional<std::vector<PeSectionPlacement>> pe_section_placements(std::span<const std::uint8_t> head) {
  const std::optional<SectionTable> table = section_table_in(head);
  if (!table) return std::nullopt;
  const auto u32 = [&](std::uint64_t at) { return *read_pe_u32(head, at); };
  std::vector<PeSectionPlacement> placed;
  for (std::uint16_t i = 0; i < table->count; ++i) {
    const std::uint64_t at = table->offset + section_header_bytes * i;
    const std::uint32_t virtual_size = u32(at + 8);
    const std::uint32_t raw_size = u32(at + 16);
    // As `parse_pe64` sizes them; an empty section is no section.
    const std::uint32_t size = virtual_size != 0 ? virtual_size : raw_size;
    if (size == 0) continue;
    placed.push_back({section_name(head.subspan(at, 8)), u32(at + 12), size, u32(at + 20), raw_size, u32(at + 36)});
  }
  std::ranges::stable_sort(placed, {}, &PeSectionPlacement::rva);
  return placed;
}

std::optional<RvaRange> pe_head_directory(std::span<const std::uint8_t> head, std::uint32_t index) {
  const auto u16 = [&](std::uint64_t at) { return read_pe_u16(head, at); };
  const auto u32 = [&](std::uint64_t at) { return read_pe_u32(head, at); };
  const auto lfanew = u32(dos_lfanew_offset);
  if (!lfanew) return std::nullopt;
  const auto optional_size = u16(*lfanew + optional_size_offset);
  if (!optional_size || *optional_size < relocation_optional_header_bytes) return std::nullopt;
  const auto rva_and_sizes = u32(*lfanew + rva_and_sizes_offset);
  if (!rva_and_sizes || *rva_and_sizes <= index) return std::nullopt;
  const std::uint64_t at = *lfanew + data_directories_offset + std::uint64_t{index} * 8;
  const auto rva = u32(at);
  const auto size = u32(at + 4);
  // As the parse keeps them.
  if (!rva || !size || *rva == 0 || *size == 0 || std::uint64_t{*rva} + *size > 0xFFFFFFFFull) return std::nullopt;
  return RvaRange{*rva, *rva + *size};
}

std::optional<std::uint64_t> pe_head_image_base(std::span<const std::uint8_t> head) {
  const auto lfanew = read_pe_u32(head, dos_lfanew_offset);
  if (!lfanew) return std::nullopt;
  const auto base = read_pe_u64(head, *lfanew + image_base_offset);
  if (!base) return std::nullopt;
  return *base;
}

Result<std::uint16_t> read_pe_u16(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  if (offset > std::numeric_limits<std::uint64_t>::max() - 2)
    return pe_error(pe_message::offset_overflow);
  return read_le<std::uint16_t>(bytes, offset);
}

Result<std::uint32_t> read_pe_u32(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  if (offset > std::numeric_limits<std::uint64_t>::max() - 4)
    return pe_error(pe_message::offset_overflow);
  return read_le<std::uint32_t>(bytes, offset);
}

Result<std::uint64_t> read_pe_u64(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  return read_le<std::uint64_t>(bytes, offset);
}

Result<AnalysisImage> parse_pe64(std::span<const std::uint8_t> bytes,
                                 const std::filesystem::path& path, BuildIdentity identity,
                                 std::optional<std::string> file_sha256,
                                 std::shared_ptr<const void> owner, PeFunctions functions,
                                 const std::vector<platform::FileRange>* held) {
  const std::uint64_t length = bytes.size();
  if (length < 2) return pe_error(pe_message::truncated);
  if (bytes[0] != 0x4D || bytes[1] != 0x5A) return pe_error(pe_message::dos_magic);
  if (length <= dos_lfanew_offset + 3) return pe_error(pe_message::truncated);
  KELBRIN_TRY(const std::uint64_t lfanew, read_pe_u32(bytes, dos_lfanew_offset));
  if (lfanew + 4 > length) return pe_error(pe_message::truncated);
  if (bytes[lfanew] != 0x50 || bytes[lfanew + 1] != 0x45 || bytes[lfanew + 2] != 0 ||
      bytes[lfanew + 3] != 0) {
    return pe_error(pe_message::x64_required);
  }
  KELBRIN_TRY(const std::uint16_t machine, read_pe_u16(bytes, lfanew + machine_offset));
  if (machine != machine_amd64) return pe_error(pe_message::x64_required);
  KELBRIN_TRY(const std::uint16_t section_count, read_pe_u16(bytes, lfanew + section_count_offset));
  KELBRIN_TRY(const std::uint16_t optional_size, read_pe_u16(bytes, lfanew + optional_size_offset));
  if (section_count == 0 || section_count > max_pe_sections ||
      optional_size < min_optional_header_bytes) {
    return pe_error(pe_message::bad_headers);
  }
  KELBRIN_TRY(const std::uint16_t magic, read_pe_u16(bytes, lfanew + optional_header_offset));
  if (magic != magic_pe32_plus) return pe_error(pe_message::bad_headers);
  const std::uint64_t table_offset = lfanew + optional_header_offset + optional_size;
  if (table_offset + section_header_bytes * section_count > length)
    return pe_error(pe_message::truncated);

  KELBRIN_TRY(const std::uint64_t image_base, read_pe_u64(bytes, lfanew + image_base_offset));
  KELBRIN_TRY(const std::uint32_t size_of_image, read_pe_u32(bytes, lfanew + size_of_image_offset));
  KELBRIN_TRY(const std::uint32_t size_of_headers,
              read_pe_u32(bytes, lfanew + size_of_headers_offset));
  if (size_of_headers > size_of_image || size_of_headers > length)
    return pe_error(pe_message::headers_exceed);

  AnalysisImage image;
  image.sections.reserve(section_count);
  for (std::uint16_t i = 0; i < section_count; ++i) {
    const std::uint64_t at = table_offset + section_header_bytes * i;
    KELBRIN_TRY(const std::uint32_t virtual_size, read_pe_u32(bytes, at + 8));
    KELBRIN_TRY(const std::uint32_t virtual_address, read_pe_u32(bytes, at + 12));
    KELBRIN_TRY(const std::uint32_t raw_size, read_pe_u32(bytes, at + 16));
    KELBRIN_TRY(const std::uint32_t raw_offset, read_pe_u32(bytes, at + 20));
    KELBRIN_TRY(const std::uint32_t characteristics, read_pe_u32(bytes, at + 36));
    const std::uint32_t size = virtual_size != 0 ? virtual_size : raw_size;
    if (size == 0) continue;
    const std::uint64_t section_end = std::uint64_t{virtual_address} + size;
    if (size > max_section_bytes || section_end > std::numeric_limits<std::uint32_t>::max() ||
        section_end > size_of_image) {
      return pe_error(pe_message::section_exceeds);
    }
    // RVAs below SizeOfHeaders are the header bytes (the address conversions
    // map them to themselves); a section there would give them a second meaning.
    if (virtual_address < size_of_headers) return pe_error(pe_message::section_in_headers);
    if (std::uint64_t{raw_offset} + raw_size > length) return pe_error(pe_message::truncated);

    AnalysisSection section;
    section.name = section_name(bytes.subspan(at, 8));
    section.rva = virtual_address;
    section.size = size;
    const std::uint32_t supplied = std::min(size, raw_size);
    const auto raw = bytes.subspan(raw_offset, supplied);
    if (held != nullptr && !holds(*held, raw_offset, supplied)) {
      // Hashed with the file but not held: the section's bytes are unknown.
      section.set_zero_padded_bytes({});
    } else if (owner && supplied == size) {
      section.view_bytes(owner, raw);
    } else {
      // The file's bytes, then zeros to the section's size that take no
      // memory until written.
      section.set_zero_padded_bytes(raw);
    }
    if (raw_size != 0 && (held == nullptr || holds(*held, raw_offset, supplied)))
      section.known_ranges.push_back({virtual_address, virtual_address + supplied});
    section.file = path;
    section.raw_offset = raw_offset;
    section.raw_size = raw_size;
    section.characteristics = characteristics;
    section.executable = (characteristics & section_execute_bit) != 0;
    section.readonly = characteristics_readonly(characteristics);
    image.sections.push_back(std::move(section));
  }

  const std::string file_digest = file_sha256 ? std::move(*file_sha256) : sha256_hex_timed(bytes);
  image.image_base = image_base;
  image.file_length = length;
  image.size_of_image = size_of_image;
  image.size_of_headers = size_of_headers;
  image.identity = std::move(identity);
  image.module_identity.name =
      path.has_filename() ? to_valid_utf8(path_utf8(path.filename())) : std::string();
  image.module_identity.sha256 = file_digest;
  image.sources.push_back(AnalysisSource{std::string(source_kind_disk), std::nullopt,
                                         json::hex_address(image_base), nullptr, false});
  image.input_closure.push_back({path, file_digest});
  image.section_table_complete = true;

  KELBRIN_CHECK(check_section_set(image.sections));
  if (functions == PeFunctions::derive) KELBRIN_CHECK(derive_pdata_functions(image));

  if (optional_size >= relocation_optional_header_bytes) {
    KELBRIN_TRY(const std::uint32_t rva_and_sizes,
                read_pe_u32(bytes, lfanew + rva_and_sizes_offset));
    KELBRIN_TRY(const std::uint32_t reloc_rva, read_pe_u32(bytes, lfanew + reloc_directory_offset));
    KELBRIN_TRY(const std::uint32_t reloc_size,
                read_pe_u32(bytes, lfanew + reloc_directory_offset + 4));
    if (rva_and_sizes > reloc_directory_index && reloc_size != 0) {
      KELBRIN_CHECK(read_relocations(image, reloc_rva, reloc_size));
    }
    // Kept unread: their names are read when a look-alike needs a tie.
    const auto directory = [&](std::uint32_t index) -> Result<std::optional<RvaRange>> {
      if (rva_and_sizes <= index) return std::optional<RvaRange>();
      const std::uint64_t at = lfanew + data_directories_offset + std::uint64_t{index} * 8;
      KELBRIN_TRY(const std::uint32_t rva, read_pe_u32(bytes, at));
      KELBRIN_TRY(const std::uint32_t size, read_pe_u32(bytes, at + 4));
      if (rva == 0 || size == 0 || std::uint64_t{rva} + size > 0xFFFFFFFFull) return std::optional<RvaRange>();
      return std::optional<RvaRange>(RvaRange{rva, rva + size});
    };
    KELBRIN_TRY(image.export_directory, directory(export_directory_index));
    KELBRIN_TRY(image.import_directory, directory(import_directory_index));
  }
  return image;
}

Result<void> check_section_set(std::vector<AnalysisSection>& sections) {
  std::ranges::stable_sort(sections, {}, &AnalysisSection::rva);
  std::uint64_t total = 0;
  for (const AnalysisSection& s : sections) total += s.size;
  if (total > max_total_section_bytes) {
    return fail(error_code::input_limit, std::string(pe_message::sections_limit));
  }
  for (std::size_t i = 1; i < sections.size(); ++i) {
    const AnalysisSection& cur = sections[i - 1];
    const AnalysisSection& next = sections[i];
    if (next.rva < cur.end() || next.name == cur.name) {
      return fail(error_code::input_overlap, std::string(pe_message::overlap));
    }
  }
  return {};
}

Result<void> derive_pdata_functions(AnalysisImage& input) {
  input.pdata_functions.clear();
  const auto pdata = std::ranges::find_if(
      input.sections, [](const AnalysisSection& s) { return s.name == exception_section_name; });
  if (pdata == input.sections.end() || pdata->bytes().size() < pdata_entry_bytes) return {};
  const std::span<const std::uint8_t> bytes = pdata->bytes();
  std::vector<PdataFunction> functions;
  functions.reserve(bytes.size() / pdata_entry_bytes);
  // Entries come in address order: the known ranges are passed with a
  // cursor, and the section that held the last function is asked first.
  // Where no two sections overlap, a section that holds the whole function
  // is the only one it meets; otherwise every section is asked.
  const std::vector<RvaRange> known = normalize_ranges(pdata->known_ranges);
  std::size_t next_known = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
  for (const AnalysisSection& s : input.sections) extents.emplace_back(s.rva, s.end());
  std::ranges::sort(extents);
  bool apart = true;
  for (std::size_t i = 1; i < extents.size(); ++i) apart = apart && extents[i].first >= extents[i - 1].second;
  const AnalysisSection* holder = nullptr;
  const auto u32_at = [&](std::uint64_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  };
  for (std::uint64_t k = 0; (k + 1) * pdata_entry_bytes <= bytes.size(); ++k) {
    const std::uint64_t r = pdata->rva + k * pdata_entry_bytes;
    while (next_known < known.size() && known[next_known].end < r + pdata_entry_bytes) ++next_known;
    if (next_known == known.size() || known[next_known].start > r) continue;
    const std::uint64_t at = k * pdata_entry_bytes;
    const PdataFunction f{u32_at(at), u32_at(at + 4), u32_at(at + 8)};
    if (f.begin == 0 && f.end == 0 && f.unwind == 0) continue;
    if (f.begin >= f.end) {
      return fail(error_code::pdata_invalid, std::string(pe_message::pdata_conflict));
    }
    const bool held = apart && holder != nullptr && holder->rva <= f.begin && f.end <= holder->end();
    if (!held) {
      for (const AnalysisSection& s : input.sections) {
        const bool intersects = s.rva < f.end && f.begin < s.end();
        if (!intersects) continue;
        if (f.begin < s.rva || f.end > s.end() || !s.executable) {
          return fail(error_code::pdata_invalid, std::string(pe_message::pdata_conflict));
        }
        holder = &s;
      }
    }
    functions.push_back(f);
  }
  // Linkers write the table sorted (the loader searches it by halves).
  if (!std::ranges::is_sorted(functions, {}, &PdataFunction::begin)) {
    std::ranges::stable_sort(functions, {}, &PdataFunction::begin);
  }
  for (std::size_t i = 1; i < functions.size(); ++i) {
    if (functions[i].begin < functions[i - 1].end) {
      return fail(error_code::pdata_invalid, std::string(pe_message::pdata_overlap));
    }
  }
  input.pdata_functions = std::move(functions);
  return {};
}

}  // namespace kelbrin::analysis
