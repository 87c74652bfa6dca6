// The names a function reaches: imports through their slots (directly or
// through a stub), exported functions called or jumped to; and directories
// that are not what they claim, read within their bounds.
#include "analysis/image_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "analysis/locator/step_context.h"
#include "analysis/pe_image.h"
#include "pe_test_support.h"

namespace kelbrin::analysis {
namespace {

constexpr std::uint64_t program_base = 0x140000000;

std::map<std::string, std::uint32_t> symbols(const std::string& listing) {
  std::ifstream in(testing::pe_fixture_path(listing));
  std::map<std::string, std::uint32_t> out;
  std::string address, name;
  while (in >> address >> name) out[name] = static_cast<std::uint32_t>(std::stoull(address, nullptr, 16) - program_base);
  return out;
}

AnalysisImage program_b() {
  auto image = parse_pe64(testing::read_whole_file(testing::pe_fixture_path("lookalike_o2_b.exe")),
                          "/f/lookalike_o2_b.exe", testing::sample_identity());
  EXPECT_TRUE(image) << display_error(image.error());
  return image ? std::move(*image) : AnalysisImage{};
}

std::vector<std::string> reached_by(const AnalysisImage& image, const ImageNames& names, std::uint32_t rva) {
  const PdataFunction* f = containing_function(image, rva);
  if (f == nullptr) return {};
  const AnalysisSection* s = containing_section(image, f->begin);
  auto facts = decode_instruction_facts(s->bytes().subspan(f->begin - s->rva, f->end - f->begin), f->begin, 100);
  EXPECT_TRUE(facts);
  return facts ? reached_names(image, names, *facts) : std::vector<std::string>{};
}

std::string marked(char mark, const std::string& name) { return std::string(1, mark) + name; }

TEST(ImageNames, ImportsAndExportsAFunctionReaches) {
  const AnalysisImage image = program_b();
  const std::map<std::string, std::uint32_t> at = symbols("lookalike_o2_b.symbols");
  const ImageNames names = read_image_names(image);
  ASSERT_EQ(names.exports.size(), 4u);
  for (const std::string element : {"fire", "steam", "ice", "earth"}) {
    SCOPED_TRACE(element);
    EXPECT_EQ(reached_by(image, names, at.at("use_" + element)),
              std::vector<std::string>{marked(exported_name_mark, "sink_" + element)});
  }
  const std::map<std::string, std::string> imports = {{"fire", "GetTickCount"},
                                                      {"steam", "GetLastError"},
                                                      {"ice", "GetCurrentThreadId"},
                                                      {"earth", "GetCurrentProcessId"}};
  for (const auto& [element, import] : imports) {
    SCOPED_TRACE(element);
    EXPECT_EQ(reached_by(image, names, at.at("call_" + element)),
              std::vector<std::string>{marked(imported_name_mark, "kernel32.dll!" + import)});
  }
  // A function that reaches neither: the loggers' shared callee.
  EXPECT_TRUE(reached_by(image, names, at.at("log_fire")).empty());
  // An input without its directories (a capture) names nothing.
  AnalysisImage bare = program_b();
  bare.import_directory.reset();
  bare.export_directory.reset();
  const ImageNames none = read_image_names(bare);
  EXPECT_TRUE(none.imports.empty() && none.exports.empty());
}

TEST(ImageNames, DirectoriesOverOtherBytesAreReadWithinTheirBounds) {
  const AnalysisImage image = program_b();
  std::vector<RvaRange> places;
  for (const AnalysisSection& s : image.sections) {
    places.push_back({s.rva, static_cast<std::uint32_t>(s.end())});
    places.push_back({static_cast<std::uint32_t>(s.end() - 8), static_cast<std::uint32_t>(s.end() + 64)});
  }
  places.push_back({0xFFFFFF00u, 0xFFFFFFFFu});
  for (const RvaRange& place : places) {
    SCOPED_TRACE(place.start);
    AnalysisImage odd = program_b();
    odd.import_directory = place;
    odd.export_directory = place;
    const ImageNames names = read_image_names(odd);
    EXPECT_LE(names.imports.size(), max_import_slots);
    EXPECT_LE(names.exports.size(), max_export_names);
    for (const auto& [rva, name] : names.imports) {
      EXPECT_LE(name.size(), 2 * max_image_name_bytes + 2);
    }
  }
}

}  // namespace
}  // namespace kelbrin::analysis
