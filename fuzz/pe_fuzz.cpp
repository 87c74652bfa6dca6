// libFuzzer target for the PE64 parser and the address conversions.
//
// A file either fails with one of the parser's codes or parses to an image
// that keeps its invariants: sections sorted, disjoint and exactly their
// size, pdata functions inside executable sections and disjoint; and every
// RVA it reports maps to a file offset and back consistently: the file
// byte at the offset is the image's byte at the RVA, the offset maps back
// to an RVA holding that byte (the same RVA unless two sections' raw ranges
// overlap, where the first one's decides and its padding maps nowhere), and
// disk VAs round-trip. Below SizeOfHeaders an RVA and a file offset denote
// the same header byte, and no section begins there.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "analysis/address_conversion.h"
#include "analysis/pe_image.h"
#include "fuzz_check.h"

namespace {

namespace analysis = kelbrin::analysis;
using kelbrin::fuzz::check;

// The image's byte at `rva`: below SizeOfHeaders the header byte (the
// conversions map headers to themselves); else a section's.
bool image_byte(const analysis::AnalysisImage& image, std::span<const std::uint8_t> file,
                std::uint32_t rva, std::uint8_t& out) {
  if (image.size_of_headers && rva < *image.size_of_headers) {
    if (rva >= file.size()) return false;
    out = file[rva];
    return true;
  }
  for (const auto& s : image.sections) {
    if (s.rva <= rva && rva < s.end()) {
      out = s.bytes()[rva - s.rva];
      return true;
    }
  }
  return false;
}

std::size_t raw_owners(const analysis::AnalysisImage& image, std::uint64_t offset) {
  return static_cast<std::size_t>(std::ranges::count_if(image.sections, [&](const auto& s) {
    return s.raw_offset && s.raw_size && *s.raw_offset <= offset &&
           offset < std::uint64_t{*s.raw_offset} + *s.raw_size;
  }));
}

void check_rva(const analysis::AnalysisImage& image, std::span<const std::uint8_t> file,
               std::uint32_t rva) {
  std::uint8_t at_rva = 0;
  check(image_byte(image, file, rva, at_rva), "a sampled RVA has no byte");
  auto offset = analysis::rva_to_file_offset(image, rva);
  if (offset) {
    check(*offset < file.size(), "an RVA maps past the file");
    check(file[*offset] == at_rva, "the file byte differs from the image byte");
    // Where raw ranges overlap, the first section's decides, and its file
    // padding has no RVA; an offset only one section claims maps back.
    auto back = analysis::file_offset_to_rva(image, *offset);
    const bool header = image.size_of_headers && *offset < *image.size_of_headers;
    if (header || raw_owners(image, *offset) <= 1) {
      check(back.has_value(), "a mapped offset does not map back");
      std::uint8_t at_back = 0;
      check(image_byte(image, file, *back, at_back) && at_back == at_rva,
            "an offset maps back to another byte");
      if (!header) check(*back == rva, "an offset maps back to another RVA");
    } else if (back) {
      std::uint8_t at_back = 0;
      check(image_byte(image, file, *back, at_back) && at_back == at_rva,
            "an offset maps back to another byte");
    }
  }
  auto va = analysis::rva_to_disk_va(image.image_base, rva);
  if (va) {
    auto again = analysis::disk_va_to_rva(image.image_base, *va);
    check(again && *again == rva, "a disk VA does not map back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  auto image = analysis::parse_pe64(file, "fuzz.dll", {"Fuzz", "Fuzz@1", std::string(64, 'a')},
                                    std::string(64, 'b'));
  if (!image) {
    check(!image.error().code.empty() && !image.error().message.empty(), "an error without a text");
    return 0;
  }
  const auto& sections = image->sections;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto& s = sections[i];
    check(s.bytes().size() == s.size && s.size != 0, "a section is not its size");
    check(!image->size_of_headers || *image->size_of_headers <= s.rva,
          "a section begins inside the headers");
    if (i > 0) check(sections[i - 1].end() <= s.rva, "sections overlap or are unsorted");
    for (const auto& k : s.known_ranges) {
      check(s.rva <= k.start && k.start < k.end && k.end <= s.end(), "a known range is outside");
    }
    // The first and last bytes, the last the file supplies and the middle.
    const std::uint32_t supplied = s.raw_size ? std::min(*s.raw_size, s.size) : 0;
    std::vector<std::uint32_t> samples{s.rva, static_cast<std::uint32_t>(s.end() - 1),
                                       s.rva + s.size / 2};
    if (supplied != 0) samples.push_back(s.rva + supplied - 1);
    if (supplied < s.size) samples.push_back(s.rva + supplied);
    for (std::uint32_t rva : samples) check_rva(*image, file, rva);
  }
  const auto& functions = image->pdata_functions;
  for (std::size_t i = 0; i < functions.size(); ++i) {
    const auto& f = functions[i];
    check(f.begin < f.end, "an empty function");
    if (i > 0) check(functions[i - 1].end <= f.begin, "functions overlap");
    for (const auto& s : sections) {
      if (s.rva < f.end && f.begin < s.end()) {
        check(s.executable && s.rva <= f.begin && f.end <= s.end(), "a function leaves its section");
      }
    }
  }
  return 0;
}
