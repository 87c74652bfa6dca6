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
#include "instruction_test_image.h"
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
  if (!facts) return {};
  SearchBudget budget;
  auto reached = reached_names(image, names, *facts, budget);
  EXPECT_TRUE(reached) << display_error(reached.error());
  return reached ? *reached : std::vector<std::string>{};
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

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// One function of `calls` instructions that all reach one address, which
// carries `aliases` names: through one import slot that as many import
// descriptors (libraries) name, or as one exported function that as many
// export names give.
AnalysisImage many_names_on_one_address(bool imports, std::uint32_t aliases, std::uint32_t calls) {
  constexpr std::uint32_t text = 0x1000, data = 0x100000;
  const std::uint32_t target = text + 6 * calls + 1;  // a `ret` after the caller's own
  Bytes code(6 * calls + 2, 0xc3);
  Bytes table(0x40 + 40 * std::size_t{aliases}, 0);
  std::uint32_t slot = 0;
  if (imports) {
    const std::uint32_t lookup = data + 20 * (aliases + 1), hint = lookup + 32, names = hint + 8;
    slot = lookup + 16;
    table.resize(names - data + 16 * std::size_t{aliases}, 0);
    put32(table, lookup - data, hint);
    put32(table, slot - data, hint);
    std::ranges::copy(std::string_view("Fn"), table.begin() + (hint + 2 - data));
    for (std::uint32_t i = 0; i < aliases; ++i) {
      put32(table, 20 * i, lookup);
      put32(table, 20 * i + 12, names + 16 * i);
      put32(table, 20 * i + 16, slot);
      const std::string library = "lib" + std::to_string(i) + ".dll";
      std::ranges::copy(library, table.begin() + (names + 16 * i - data));
    }
  } else {
    const std::uint32_t functions = data + 40, name_table = functions + 4, ordinals = name_table + 4 * aliases;
    const std::uint32_t names = ordinals + 2 * aliases;
    table.resize(names - data + 16 * std::size_t{aliases}, 0);
    put32(table, 0x14, 1);
    put32(table, 0x18, aliases);
    put32(table, 0x1C, functions);
    put32(table, 0x20, name_table);
    put32(table, 0x24, ordinals);
    put32(table, functions - data, target);
    for (std::uint32_t i = 0; i < aliases; ++i) {
      put32(table, name_table - data + 4 * i, names + 16 * i);
      const std::string name = "alias" + std::to_string(i);
      std::ranges::copy(name, table.begin() + (names + 16 * i - data));
    }
  }
  for (std::uint32_t i = 0; i < calls; ++i) {
    const std::uint32_t at = text + 6 * i;
    // call [rip+slot], or call target (and a nop, to keep six bytes)
    const Bytes one = imports ? testing::hex_bytes("ff 15 00 00 00 00") : testing::hex_bytes("e8 00 00 00 00 90");
    std::ranges::copy(one, code.begin() + 6 * i);
    put32(code, 6 * i + 2 - (imports ? 0 : 1), (imports ? slot : target) - (at + (imports ? 6 : 5)));
  }
  AnalysisImage image = testing::make_test_image(
      {{".text", text, code, true, std::nullopt}, {".data", data, table, false, std::nullopt}},
      {{text, target, 0}, {target, target + 1, 0}});
  (imports ? image.import_directory : image.export_directory) =
      RvaRange{data, imports ? data + 20 * (aliases + 1) : data + 40};
  return image;
}

// Many instructions reaching one address of many names: each name is
// found and charged once, so the work grows with the distinct names, not
// with the instructions times the aliases (4,096 x 3,000 and 20,000 x 1,000
// names pushed before); a budget too small for them says it ran out of names.
TEST(ImageNames, AnAddressOfManyNamesIsLookedUpOnce) {
  struct Case {
    bool imports;
    std::uint32_t aliases, calls;
    std::string first;
  };
  for (const Case& c : {Case{true, 4096, 3000, marked(imported_name_mark, "lib0.dll!Fn")},
                        Case{false, 20000, 1000, marked(exported_name_mark, "alias0")}}) {
    SCOPED_TRACE(c.imports ? "imports" : "exports");
    const AnalysisImage image = many_names_on_one_address(c.imports, c.aliases, c.calls);
    const ImageNames names = read_image_names(image);
    ASSERT_EQ((c.imports ? names.imports : names.exports).size(), c.aliases);
    const PdataFunction& caller = image.pdata_functions.front();
    auto facts = decode_instruction_facts(image.sections.front().bytes().first(caller.end - caller.begin),
                                          caller.begin, c.calls + 1);
    ASSERT_TRUE(facts);
    SearchBudget budget{.limit = max_command_analysis, .kind = &analysis_budget_kind};
    auto reached = reached_names(image, names, *facts, budget);
    ASSERT_TRUE(reached) << display_error(reached.error());
    EXPECT_EQ(reached->size(), c.aliases);
    EXPECT_EQ(reached->front(), c.first);
    EXPECT_EQ(budget.by_cost[static_cast<std::size_t>(Cost::names)], c.aliases);

    SearchBudget small{.limit = c.aliases - 1, .kind = &analysis_budget_kind};
    auto refused = reached_names(image, names, *facts, small);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "ANALYSIS_LIMIT");
    ASSERT_NE(refused.error().details.find("member"), nullptr);
    EXPECT_EQ(refused.error().details.find("member")->as_string(), "names");
    EXPECT_TRUE(refused.error().message.ends_with("; it ran out on names")) << refused.error().message;
  }
}

// A call through a `jmp [slot]` stub names the slot's import. Stubs read
// while the code is known name it once the code has gone (a read that lets
// the code go as it decodes); unread, nothing does.
TEST(ImageNames, StubsReadBeforeTheCodeGoesNameTheirImports) {
  AnalysisImage image = many_names_on_one_address(true, 1, 2);
  constexpr std::uint32_t caller = 0x1000, stub = 0x1006;
  AnalysisSection& text = image.sections.front();
  const std::uint32_t slot = caller + 6 + (text.bytes()[2] | text.bytes()[3] << 8 | text.bytes()[4] << 16 | text.bytes()[5] << 24);
  Bytes code(text.bytes().begin(), text.bytes().end());
  const Bytes call = testing::hex_bytes("e8 01 00 00 00 c3 ff 25");  // call stub; ret; jmp [rip+slot]
  std::ranges::copy(call, code.begin());
  put32(code, stub - caller + 2, slot - (stub + 6));  // the slot the first call read
  text.set_bytes(std::move(code));
  image.pdata_functions.front().end = stub;  // the stub has no entry of its own

  const std::vector<std::string> named{marked(imported_name_mark, "lib0.dll!Fn")};
  const ImageNames names = read_image_names(image);
  EXPECT_EQ(reached_by(image, names, caller), named);
  ImageNames with_stubs = names;
  read_import_stubs(image, with_stubs);
  EXPECT_EQ(with_stubs.stubs, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{stub, slot}}));
  for (AnalysisSection& s : image.sections) {
    if (s.executable) s.known_ranges.clear();
  }
  EXPECT_EQ(reached_by(image, with_stubs, caller), named);
  EXPECT_TRUE(reached_by(image, names, caller).empty());
}

}  // namespace
}  // namespace kelbrin::analysis
