// The texts a function references: C strings read to their NUL, and the
// strings of Go and Rust programs, which carry no NUL, read by the count a
// constant moved beside the address gives.
#include "analysis/literal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instruction_test_image.h"

namespace kelbrin::analysis {
namespace {

using testing::hex_bytes;

constexpr std::uint32_t code_rva = 0x1000, data_rva = 0x2000;

// .data: "hello, world" with its NUL at 0x2000, then Go's pool of strings
// without NULs from 0x2010 ("runtime: bad pointer" and "gcstoptheworld"
// back to back, more after them than a C string holds), then a control
// byte inside a run at 0x2300, then a pool at 0x2400 whose NUL lies further
// on than a read passing the file keeps of a run.
Bytes data_bytes() {
  Bytes data(0x800, 0);
  const auto put = [&](std::uint32_t at, std::string_view text) {
    std::copy(text.begin(), text.end(), data.begin() + static_cast<std::ptrdiff_t>(at - data_rva));
  };
  put(0x2000, "hello, world");
  put(0x2010, "runtime: bad pointergcstoptheworld" + std::string(max_literal_text_bytes, 'x'));
  put(0x2300, "abcd\x01" "efgh");
  put(0x2400, "far from its end" + std::string(max_counted_text_run_bytes, 'y'));
  return data;
}

// A `lea` reaching `to` at the start of `code`, its disp32 patched in.
std::vector<std::string> texts_of(std::string code, std::uint32_t to) {
  Bytes bytes = hex_bytes(code);
  // lea r, [rip+disp32] is REX.W 8D modrm disp32: the displacement at 3.
  const auto disp = static_cast<std::uint32_t>(to - (code_rva + 7));
  for (int k = 0; k < 4; ++k) bytes[3 + k] = static_cast<std::uint8_t>(disp >> (8 * k));
  const auto end = static_cast<std::uint32_t>(code_rva + bytes.size());
  const AnalysisImage image = testing::make_test_image(
      {{".text", code_rva, bytes, true, std::nullopt}, {".data", data_rva, data_bytes(), false, std::nullopt}},
      {{code_rva, end, 0x3000}});
  const auto facts = decode_instruction_facts(bytes, code_rva, 100);
  EXPECT_TRUE(facts) << display_error(facts.error());
  return facts ? literal_texts(image, *facts) : std::vector<std::string>{};
}

TEST(LiteralText, AStringWithoutANulIsReadByTheCountMovedBesideIt) {
  struct Case {
    const char* what;
    const char* code;  // starting with a lea whose displacement is patched
    std::uint32_t to;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"Go: lea rax; mov ebx,20", "48 8d 05 00 00 00 00 bb 14 00 00 00 c3", 0x2010, {"runtime: bad pointer"}},
      {"Go, the second string of the pool", "48 8d 05 00 00 00 00 bb 0e 00 00 00 c3", 0x2024, {"gcstoptheworld"}},
      {"Rust: lea rdx; mov r8d,14 after another move", "48 8d 15 00 00 00 00 48 89 c1 41 b8 0e 00 00 00 c3", 0x2024,
       {"gcstoptheworld"}},
      {"the count stored to memory", "48 8d 05 00 00 00 00 48 c7 40 08 14 00 00 00 c3", 0x2010,
       {"runtime: bad pointer"}},
      {"a C string is read to its NUL, whatever follows", "48 8d 05 00 00 00 00 bb 05 00 00 00 c3", 0x2000,
       {"hello, world"}},
      {"a call before the count", "48 8d 05 00 00 00 00 e8 00 00 00 00 bb 14 00 00 00 c3", 0x2010, {}},
      {"the count past three instructions", "48 8d 05 00 00 00 00 90 90 90 bb 14 00 00 00 c3", 0x2010, {}},
      {"a count too short for a text", "48 8d 05 00 00 00 00 bb 03 00 00 00 c3", 0x2010, {}},
      {"a count past the longest text", "48 8d 05 00 00 00 00 bb 01 01 00 00 c3", 0x2010, {}},
      {"a byte that is no text within the count", "48 8d 05 00 00 00 00 bb 09 00 00 00 c3", 0x2300, {}},
      {"a load, not an address", "48 8b 05 00 00 00 00 bb 14 00 00 00 c3", 0x2010, {}},
      {"a run whose NUL lies too far on", "48 8d 05 00 00 00 00 bb 10 00 00 00 c3", 0x2400, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texts_of(c.code, c.to), c.texts) << c.what;
  }
}

}  // namespace
}  // namespace kelbrin::analysis
