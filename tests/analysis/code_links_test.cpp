// Links of a function's code: stores of computed values with what
// computes them, one key per link whatever its registers and schedule.
#include "analysis/code_links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "analysis/x86_test_bytes.h"

namespace kelbrin::analysis {
namespace {

using testing::hex_bytes;

// Links found in code: gcc -O2's table of sixteen function pointers stored
// in pairs through xmm registers, its loads scheduled up to two links early
// and the registers rotating; a table whose first links store through
// other registers off the frame pointer and the rest off the stack
// pointer; and stores that are no link or not one computation.
TEST(CodeLinks, LinksOfStoredValues) {
  struct Case {
    const char* what;
    std::string code;
    std::size_t links;  // in all
    std::size_t keys;   // distinct
    std::size_t members;
  };
  const std::vector<Case> cases = {
      {"pairs of pointers packed into xmm registers",
      "48 8d 05 09 ff ff ff 48 8d 15 f2 fe ff ff 66 48 0f 6e c8 66 48 0f 6e c2 "
      "48 8d 05 11 ff ff ff 66 0f 6c c1 48 8d 0d f6 fe ff ff 66 48 0f 6e d0 0f "
      "11 05 00 00 00 00 66 48 0f 6e c1 48 8d 05 0e ff ff ff 48 8d 15 f7 fe ff "
      "ff 66 0f 6c c2 66 48 0f 6e d8 48 8d 0d 07 ff ff ff 0f 11 05 10 00 00 00 "
      "66 48 0f 6e c2 48 8d 05 04 ff ff ff 48 8d 15 0d ff ff ff 66 0f 6c c3 66 "
      "48 0f 6e e0 48 8d 05 0d ff ff ff 0f 11 05 20 00 00 00 66 48 0f 6e c1 66 "
      "48 0f 6e e8 48 8d 0d 05 ff ff ff 66 0f 6c c4 48 8d 05 0a ff ff ff 0f 11 "
      "05 30 00 00 00 66 48 0f 6e c2 66 48 0f 6e c8 48 8d 15 02 ff ff ff 66 0f "
      "6c c5 48 8d 05 07 ff ff ff 0f 11 05 40 00 00 00 66 48 0f 6e c1 66 48 0f "
      "6e d0 48 8d 0d ff fe ff ff 66 0f 6c c1 48 8d 05 04 ff ff ff 0f 11 05 50 "
      "00 00 00 66 48 0f 6e c2 66 48 0f 6e d8 66 0f 6c c2 0f 11 05 60 00 00 00 "
      "66 48 0f 6e c1 66 0f 6c c3 0f 11 05 70 00 00 00 c3 ",
       8, 1, 6},
      // lea rdx,[rip+X]; mov [rbp+0x10],rdx (twice), then lea rcx,[rip+X];
      // mov [rsp+N],rcx (three times)
      {"frame and stack pointer forms",
       "48 8d 15 00 00 00 00 48 89 55 10 48 8d 15 00 00 00 00 48 89 55 18 "
       "48 8d 0d 00 00 00 00 48 89 4c 24 20 48 8d 0d 00 00 00 00 48 89 4c 24 28 "
       "48 8d 0d 00 00 00 00 48 89 4c 24 30 c3",
       5, 1, 2},
      // mov [rsp+8],rcx; mov [rsp+16],rdx; mov [rsp+24],r8: stores of
      // arguments, computed by nothing here
      {"spills are no links", "48 89 4c 24 08 48 89 54 24 10 4c 89 44 24 18 c3", 0, 0, 0},
      // mov rax,[rcx]; mov [rdx],rax; lea rax,[rip+X]; mov [rdx+8],rax
      {"a load and a lea stored are two computations",
       "48 8b 01 48 89 02 48 8d 05 00 00 00 00 48 89 42 08 c3", 2, 2, 2},
      // lea rax,[rip+X]; call f; mov [rdx],rax: the call writes rax
      {"a call ends the walk back", "48 8d 05 00 00 00 00 e8 00 00 00 00 48 89 02 c3", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto code = decode_instructions(hex_bytes(c.code), 0x1000, 1000);
    ASSERT_TRUE(code.has_value());
    const std::vector<CodeLink> links = code_links(*code);
    EXPECT_EQ(links.size(), c.links);
    std::set<std::uint64_t> keys;
    for (const CodeLink& l : links) {
      keys.insert(l.key);
      if (c.keys == 1) {
        EXPECT_EQ(l.members.size(), c.members);
      }
      EXPECT_EQ(l.members.back(), *std::ranges::max_element(l.members));  // the store last
    }
    EXPECT_EQ(keys.size(), c.keys);
  }
  // Every lea of the xmm table lies in one of its links.
  auto code = decode_instructions(hex_bytes(cases[0].code), 0x1000, 1000);
  ASSERT_TRUE(code.has_value());
  const std::vector<CodeLink> links = code_links(*code);
  for (std::size_t i = 0; i < code->size(); ++i) {
    if ((*code)[i].mnemonic != "Lea") continue;
    EXPECT_TRUE(std::ranges::any_of(links, [&](const CodeLink& l) { return std::ranges::find(l.members, i) != l.members.end(); }))
        << i;
  }
}

}  // namespace
}  // namespace kelbrin::analysis
