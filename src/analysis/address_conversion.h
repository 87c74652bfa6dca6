// One module location in four coordinates: RVA, offset in the PE file,
// disk VA (ImageBase + RVA) and runtime VA (module base + RVA). Each
// conversion reports a coordinate without a counterpart (file padding,
// virtual padding, outside the sections or the 32-bit RVA space) as an
// error instead of inventing one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/analysis_image.h"
#include "core/error.h"

namespace kelbrin::analysis {

namespace error_code {
inline constexpr std::string_view pe_raw_padding = "PE_RAW_PADDING";
inline constexpr std::string_view file_offset_unmapped = "FILE_OFFSET_UNMAPPED";
inline constexpr std::string_view pe_virtual_padding = "PE_VIRTUAL_PADDING";
inline constexpr std::string_view rva_not_captured = "RVA_NOT_CAPTURED";
inline constexpr std::string_view image_base_missing = "IMAGE_BASE_MISSING";
inline constexpr std::string_view address_overflow = "ADDRESS_OVERFLOW";
inline constexpr std::string_view address_invalid = "ADDRESS_INVALID";
}  // namespace error_code

Result<std::uint32_t> file_offset_to_rva(const AnalysisImage& input, std::uint64_t offset);
Result<std::uint64_t> rva_to_file_offset(const AnalysisImage& input, std::uint32_t rva);
Result<std::uint64_t> rva_to_disk_va(std::optional<std::uint64_t> image_base, std::uint32_t rva);
Result<std::uint32_t> disk_va_to_rva(std::optional<std::uint64_t> image_base, std::uint64_t va);
/// "0x…" of module base + RVA.
Result<std::string> runtime_va_text(std::uint32_t rva, std::uint64_t module_base);
/// A module base text: decimal, or 0x/0X hexadecimal, each with an optional
/// "+", at most 2^64 - 1; else INTEGER_INVALID "invalid unsigned integer: <text>".
Result<std::uint64_t> parse_module_base(std::string_view text);

}  // namespace kelbrin::analysis
