// libFuzzer target for locator evaluation over a PE.
//
// The input is a 2-byte little-endian length n, n bytes of a locator
// document, then a PE file. When both load, resolving the method gives an
// error or a resolution that is the same on a second run, with decoding
// memoised or not; whose every module RVA value lies inside a section of
// the image; and that writes as a document.
#include <cstdint>
#include <string>

#include "analysis/locator/locator_loader.h"
#include "analysis/locator/locator_resolver.h"
#include "analysis/pe_image.h"
#include "core/sha256.h"
#include "fuzz_check.h"
#include "json/reader.h"
#include "memory_files.h"

namespace {

namespace analysis = kelbrin::analysis;
using kelbrin::fuzz::check;

bool inside_sections(const analysis::AnalysisImage& image, std::uint32_t rva) {
  for (const auto& s : image.sections) {
    if (s.rva <= rva && rva < s.end()) return true;
  }
  return false;
}

void check_values(const analysis::AnalysisImage& image,
                  const std::vector<analysis::LocatedValue>& values) {
  for (const auto& v : values) {
    if (v.kind != "module_rva") continue;
    check(inside_sections(image, v.rva), "a located RVA lies outside the image's sections");
    if (v.function_rva) check(inside_sections(image, *v.function_rva), "a function RVA lies outside");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t n = data[0] | (std::size_t{data[1]} << 8);
  if (size - 2 < n) return 0;
  auto document = kelbrin::json::parse_json_bytes(kelbrin::fuzz::text_of(data + 2, n));
  if (!document) return 0;
  auto method = analysis::load_locator(*document);
  if (!method) return 0;
  const std::span<const std::uint8_t> pe(data + 2 + n, size - 2 - n);
  const std::string sha = kelbrin::sha256_hex(kelbrin::fuzz::text_of(pe.data(), pe.size()));
  auto image = analysis::parse_pe64(pe, "fuzz.dll", {"Fuzz", "Fuzz@1", sha}, sha);
  if (!image) return 0;
  kelbrin::fuzz::MemoryFiles files;
  files.put("fuzz.dll", analysis::Bytes(pe.begin(), pe.end()));

  analysis::LocatorResolver first_run(files, *image);
  auto first = first_run.resolve(*method);
  analysis::LocatorResolver second_run(files, *image, analysis::ResolveOptions{false, nullptr});
  auto second = second_run.resolve(*method);
  check(first.has_value() == second.has_value(), "a second resolution differs in failure");
  if (!first) {
    check(first.error() == second.error(), "a second resolution fails differently");
    return 0;
  }
  check(*first == *second, "a second resolution differs");
  check_values(*image, first->values);
  for (const auto& step : first->steps) check_values(*image, step.values);
  check(first->complete == (first->value.has_value()), "complete without a value");
  check(analysis::locator_resolution_to_value(*first).has_value(), "a resolution does not write");
  return 0;
}
