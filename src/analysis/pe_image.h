// Windows x64 PE files as analysis inputs.
//
// `parse_pe64` reads the fixed PE/COFF fields it needs (headers, the
// section table, the exception table and the DIR64 base relocations) and
// nothing else: no imports, exports, resources, debug data or long section
// names. All fields are little-endian. The section-set check and the pdata
// derivation are shared by every producer of analysis inputs and run again
// whenever the section set changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "analysis/analysis_image.h"
#include "core/error.h"
#include "platform/file_image.h"

namespace kelbrin::analysis {

/// Most sections a PE may declare (the loader's own ceiling).
inline constexpr std::uint16_t max_pe_sections = 96;
/// Largest single section extent, in bytes (256 MiB).
inline constexpr std::uint32_t max_section_bytes = 256u * 1024 * 1024;
/// Largest sum of section extents of one input, in bytes (512 MiB).
inline constexpr std::uint64_t max_total_section_bytes = 512ull * 1024 * 1024;
/// Smallest optional header holding every field through SizeOfHeaders.
inline constexpr std::uint16_t min_optional_header_bytes = 112;
/// Smallest optional header holding data directory 5 (base relocations).
inline constexpr std::uint16_t relocation_optional_header_bytes = 160;
static_assert(max_total_section_bytes >= 2ull * max_section_bytes);

namespace error_code {
inline constexpr std::string_view pe_invalid = "PE_INVALID";
inline constexpr std::string_view input_overlap = "INPUT_OVERLAP";
inline constexpr std::string_view pdata_invalid = "PDATA_INVALID";
inline constexpr std::string_view pe_reloc_invalid = "PE_RELOC_INVALID";
inline constexpr std::string_view pe_reloc_unsupported = "PE_RELOC_UNSUPPORTED";
}  // namespace error_code

namespace pe_message {
inline constexpr std::string_view truncated = "truncated PE";
inline constexpr std::string_view offset_overflow = "offset overflow";
inline constexpr std::string_view dos_magic = "DOS magic";
inline constexpr std::string_view x64_required = "Windows x64 PE required";
inline constexpr std::string_view bad_headers = "invalid PE64 optional/section headers";
inline constexpr std::string_view headers_exceed = "headers exceed image/file";
inline constexpr std::string_view section_exceeds = "section exceeds image";
inline constexpr std::string_view section_in_headers = "section overlaps headers";
inline constexpr std::string_view sections_limit = "sections exceed 512 MiB";
inline constexpr std::string_view overlap = "section domains overlap";
inline constexpr std::string_view pdata_conflict =
    "function range conflicts with supplied sections";
inline constexpr std::string_view pdata_overlap = "overlapping functions";
inline constexpr std::string_view reloc_block = "invalid relocation block";
inline constexpr std::string_view reloc_overflow = "relocation overflow";
inline constexpr std::string_view reloc_type = "non-DIR64 relocation";
}  // namespace pe_message

Result<std::uint16_t> read_pe_u16(std::span<const std::uint8_t> bytes, std::uint64_t offset);
Result<std::uint32_t> read_pe_u32(std::span<const std::uint8_t> bytes, std::uint64_t offset);
Result<std::uint64_t> read_pe_u64(std::span<const std::uint8_t> bytes, std::uint64_t offset);

/// Whether a parse derives the functions the exception table lists (and
/// checks that table): a caller whose answer never uses them skips it.
enum class PeFunctions : std::uint8_t { derive, skip };

/// Which bytes of a module file an input holds: all of them, or only what
/// code analysis reads (`code_analysis_file_ranges`; the rest is hashed,
/// not held, and its sections have no known bytes).
enum class PeBytes : std::uint8_t { whole, code };

/// The PE file's bytes as an analysis input. `path` is recorded as given
/// (sections' `file`, the one input-closure entry); `identity` is moved in
/// unchecked. `file_sha256`, when the caller already digested exactly these
/// bytes, is used instead of digesting the file again. `owner`, when given,
/// keeps `bytes` alive and unchanged: a section the file supplies whole
/// (raw size at least its size) then views `bytes` instead of copying them.
/// Without it every section owns a copy. `held`, when given, names the
/// file ranges `bytes` holds (sorted, merged): a section whose bytes lie
/// outside them gets no known bytes.
Result<AnalysisImage> parse_pe64(std::span<const std::uint8_t> bytes,
                                 const std::filesystem::path& path, BuildIdentity identity,
                                 std::optional<std::string> file_sha256 = std::nullopt,
                                 std::shared_ptr<const void> owner = nullptr,
                                 PeFunctions functions = PeFunctions::derive,
                                 const std::vector<platform::FileRange>* held = nullptr);

/// The name of the section holding the exception table.
inline constexpr std::string_view exception_section_name = ".pdata";

/// The file ranges code analysis reads, from the file's first bytes: the
/// headers and the raw bytes of the executable sections, of ".pdata" and
/// of the sections the base relocations lie in. None when the headers do
/// not lie in `head` or cannot be read (then the whole file is needed,
/// and the parse says what is wrong).
std::optional<std::vector<platform::FileRange>> code_analysis_file_ranges(
    std::span<const std::uint8_t> head);

/// The file ranges `parse_pe64` reads besides the sections' bytes, from
/// the file's first bytes: the headers and the raw bytes of the sections
/// the base relocations lie in. None as `code_analysis_file_ranges`.
std::optional<std::vector<platform::FileRange>> parse_file_ranges(std::span<const std::uint8_t> head);

/// A section as the section table places it, sized as `parse_pe64` sizes
/// it: its bytes are the file's [raw_offset, raw_offset + min(size,
/// raw_size)).
struct PeSectionPlacement {
  std::string name;
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
  std::uint32_t raw_offset = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t characteristics = 0;
};

/// The sections `parse_pe64` makes of a file whose first bytes are `head`,
/// in its order, before their bytes are read; none where the section table
/// does not lie in `head`. Not checked: the parse refuses what is wrong.
std::optional<std::vector<PeSectionPlacement>> pe_section_placements(std::span<const std::uint8_t> head);

/// Places of the data directories `pe_head_directory` reads.
inline constexpr std::uint32_t export_directory_index = 0;
inline constexpr std::uint32_t import_directory_index = 1;

/// The data directory `index` as
/// `parse_pe64` keeps it, from the file's first bytes; none where it keeps
/// none or the headers do not lie in `head`.
std::optional<RvaRange> pe_head_directory(std::span<const std::uint8_t> head, std::uint32_t index);

/// The image base the optional header names, from the file's first bytes;
/// none where the headers do not lie in `head`.
std::optional<std::uint64_t> pe_head_image_base(std::span<const std::uint8_t> head);

/// Sorts the sections by rva (stable) and checks the total size, overlaps
/// and neighbouring names.
Result<void> check_section_set(std::vector<AnalysisSection>& sections);

/// Replaces the input's pdata functions with those of its first ".pdata"
/// section whose entries are wholly known.
Result<void> derive_pdata_functions(AnalysisImage& input);

}  // namespace kelbrin::analysis
