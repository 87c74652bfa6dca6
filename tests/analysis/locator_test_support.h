// Shared helpers of the locator tests: JSON from text, the committed
// versioned fixture programs as analysis inputs with their nm symbol
// tables, and resolutions written as JSON for whole-document comparison.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "analysis/input_integrity.h"
#include "analysis/locator/locator_loader.h"
#include "analysis/locator/locator_resolver.h"
#include "analysis/timed_hash.h"
#include "json/reader.h"
#include "json/writer.h"
#include "pe_test_support.h"

namespace kelbrin::analysis::testing {

/// A well-formed SHA-256 text for identities whose hash no check compares.
inline const std::string sample_sha256(64, 'a');

inline json::Value parse(std::string_view text) {
  auto v = json::parse_json_text(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

/// A method from a locator document; fails the test when it does not load.
inline LocatorMethod load(std::string_view text) {
  auto m = load_locator(parse(text));
  EXPECT_TRUE(m.has_value()) << (m ? "" : display_error(m.error())) << "\n" << text;
  return m ? std::move(*m) : LocatorMethod{};
}

/// A committed fixture PE opened as its identified module image; both
/// versions of a program carry one module name, as builds of a client do.
inline AnalysisImage fixture_input(InputFileSystem& files, const std::string& name,
                                   const std::string& module_name = "Fixture.exe") {
  const auto path = pe_fixture_path(name);
  const std::string sha = sha256_hex_timed(read_whole_file(path));
  auto image = open_identified_module_image(files, path, {"Fixture", name, std::string(64, 'c')},
                                            module_name, sha);
  EXPECT_TRUE(image.has_value()) << (image ? "" : display_error(image.error()));
  return image ? std::move(*image) : AnalysisImage{};
}

/// Symbol name -> RVA from a ".symbols" file that nm wrote (image base 0x140000000).
inline std::map<std::string, std::uint32_t> fixture_symbols(const std::string& name) {
  std::ifstream in(pe_fixture_path(name));
  std::map<std::string, std::uint32_t> out;
  std::string address, symbol;
  while (in >> address >> symbol) {
    out[symbol] = static_cast<std::uint32_t>(std::stoull(address, nullptr, 16) - 0x140000000ull);
  }
  return out;
}

/// A method anchored at the call at `site` of the source, captured
/// answering `callee` (the call's branch target).
inline LocatorMethod call_method(std::uint32_t site, std::uint32_t callee) {
  LocatorMethod method = load(
      R"({"schema":"kelbrin.locator.v2","id":"c","version":1,)"
      R"("output":{"kind":"module_rva","width":64,"signed":false},"steps":[)"
      R"({"kind":"bytes","id":"match","domain":{"kind":"executable"},"pattern":"e8"},)"
      R"({"kind":"extract","id":"output","input":"match","operand":"branch"}]})");
  method.source = LocatorSource{{}, {}, site, rva_text(callee)};
  return method;
}

/// A complete answer: the instruction at `rva` (a call's, on the target),
/// answering `value` (the function it reaches).
inline LocatorResolution answered(std::uint32_t rva, std::uint32_t value) {
  LocatorResolution r;
  r.complete = true;
  r.value = LocatedValue{"module_rva", rva_text(value), 64, false, rva, std::nullopt};
  r.values = {*r.value};
  r.steps.emplace_back();
  r.steps.back().id = "output";
  return r;
}

/// "CODE@step" for every issue, in order.
inline std::vector<std::string> issue_codes(const std::vector<LocatorIssue>& issues) {
  std::vector<std::string> out;
  for (const LocatorIssue& i : issues) out.push_back(i.code + "@" + i.step);
  return out;
}

}  // namespace kelbrin::analysis::testing
