// Analysis inputs assembled in memory for the code-search tests: sections
// with given bytes, known ranges and flags, and .pdata functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/timed_hash.h"
#include "analysis/x86_test_bytes.h"

namespace kelbrin::analysis::testing {

struct TestSection {
  std::string name;
  std::uint32_t rva = 0;
  Bytes bytes;
  bool executable = false;
  std::optional<std::vector<RvaRange>> known;  // default: the whole section
};

/// Unknown bytes are zeroed, as every producer of inputs keeps them.
inline AnalysisImage make_test_image(std::vector<TestSection> sections,
                                     std::vector<PdataFunction> functions,
                                     bool section_table_complete = true) {
  AnalysisImage image;
  image.identity = {"Game", "build-1", std::string(64, 'a')};
  image.module_identity = {"Game.exe", std::string(64, 'b')};
  image.section_table_complete = section_table_complete;
  image.sources = {AnalysisSource{"disk", std::nullopt, std::nullopt, nullptr, false}};
  for (TestSection& t : sections) {
    AnalysisSection s;
    s.name = t.name;
    s.rva = t.rva;
    s.size = static_cast<std::uint32_t>(t.bytes.size());
    s.executable = t.executable;
    s.characteristics = t.executable ? 0x60000020u : 0x40000040u;
    s.known_ranges =
        t.known.value_or(std::vector<RvaRange>{{s.rva, static_cast<std::uint32_t>(s.end())}});
    Bytes bytes(t.bytes.size(), 0);
    for (const RvaRange& r : s.known_ranges) {
      for (std::uint32_t a = r.start; a < r.end; ++a) bytes[a - s.rva] = t.bytes[a - s.rva];
    }
    s.set_bytes(std::move(bytes));
    image.sections.push_back(std::move(s));
  }
  image.pdata_functions = std::move(functions);
  return image;
}

// The code fixture of the index, window and cross-reference tests:
//   f1 [0x1000, 0x1008)  push rbp; mov rbp, rsp; pop rbp; ret; int3; int3
//   f2 [0x1008, 0x1013)  call 0x1000; call 0x1000; ret
//   f3 [0x1013, 0x101b)  mov rax, [rip -> 0x2000]; ret
// .text is exactly [0x1000, 0x101b); .data [0x2000, 0x2010) is not code.
inline constexpr std::uint32_t f1 = 0x1000, f2 = 0x1008, f3 = 0x1013, text_end = 0x101b;

inline Bytes fixture_code() {
  return hex_bytes("55 4889e5 5d c3 cc cc  e8f3ffffff e8eeffffff c3  488b05e60f0000 c3");
}

inline std::vector<PdataFunction> fixture_functions() {
  return {{f1, f2, 0x3000}, {f2, f3, 0x3008}, {f3, text_end, 0x3010}};
}

inline AnalysisImage fixture_image(std::optional<std::vector<RvaRange>> text_known = std::nullopt,
                                   bool section_table_complete = true) {
  return make_test_image({{".text", 0x1000, fixture_code(), true, std::move(text_known)},
                          {".data", 0x2000, Bytes(16, 0x41), false, std::nullopt}},
                         fixture_functions(), section_table_complete);
}

}  // namespace kelbrin::analysis::testing
