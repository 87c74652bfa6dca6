#include "analysis/address_conversion.h"

#include <limits>

#include "core/unsigned_integer.h"
#include "json/writer.h"

namespace kelbrin::analysis {

Result<std::uint32_t> file_offset_to_rva(const AnalysisImage& input, std::uint64_t offset) {
  if (input.size_of_headers && offset < *input.size_of_headers)
    return static_cast<std::uint32_t>(offset);
  for (const AnalysisSection& s : input.sections) {
    if (!s.raw_offset || !s.raw_size) continue;
    if (*s.raw_offset <= offset && offset < std::uint64_t{*s.raw_offset} + *s.raw_size) {
      const std::uint64_t delta = offset - *s.raw_offset;
      if (delta >= s.size) {
        return fail(error_code::pe_raw_padding, "file padding has no virtual section RVA");
      }
      return static_cast<std::uint32_t>(s.rva + delta);
    }
  }
  return fail(error_code::file_offset_unmapped, "file offset outside raw sections");
}

Result<std::uint64_t> rva_to_file_offset(const AnalysisImage& input, std::uint32_t rva) {
  if (input.size_of_headers && rva < *input.size_of_headers) return std::uint64_t{rva};
  for (const AnalysisSection& s : input.sections) {
    if (!(s.rva <= rva && rva < s.end())) continue;
    if (!s.raw_offset || !s.raw_size || rva - s.rva >= *s.raw_size) {
      return fail(error_code::pe_virtual_padding, "RVA has no raw disk bytes");
    }
    return std::uint64_t{*s.raw_offset} + (rva - s.rva);
  }
  return fail(error_code::rva_not_captured, "RVA outside sections");
}

Result<std::uint64_t> rva_to_disk_va(std::optional<std::uint64_t> image_base, std::uint32_t rva) {
  if (!image_base) return fail(error_code::image_base_missing, "input has no image base");
  if (*image_base > std::numeric_limits<std::uint64_t>::max() - rva) {
    return fail(error_code::address_overflow, "VA overflow");
  }
  return *image_base + rva;
}

Result<std::uint32_t> disk_va_to_rva(std::optional<std::uint64_t> image_base, std::uint64_t va) {
  if (!image_base) return fail(error_code::image_base_missing, "input has no image base");
  if (va < *image_base) return fail(error_code::address_invalid, "VA before image base");
  const std::uint64_t rva = va - *image_base;
  if (rva > std::numeric_limits<std::uint32_t>::max()) {
    return fail(error_code::address_invalid, "VA exceeds RVA range");
  }
  return static_cast<std::uint32_t>(rva);
}

Result<std::string> runtime_va_text(std::uint32_t rva, std::uint64_t module_base) {
  if (module_base > std::numeric_limits<std::uint64_t>::max() - rva) {
    return fail(error_code::address_overflow, "runtime VA overflow");
  }
  return json::hex_address(module_base + rva);
}

Result<std::uint64_t> parse_module_base(std::string_view text) { return parse_unsigned_text(text); }

}  // namespace kelbrin::analysis
