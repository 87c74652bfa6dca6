// Pointer search and pointer chains over an in-memory address space.
#include "runtime/scan/pointer_search.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "memory_test_support.h"
#include "runtime/scan/pointer_chain.h"
#include "scan_fake_memory.h"

namespace kelbrin::runtime::scan {
namespace {

using testing::FakeMemory;
using testing::le64;
using testing::make_session;

using runtime::testing::parse;

FakeMemory pointer_memory() {
  std::string bytes(0x20000, '\0');
  bytes.replace(0x0008, 8, le64(0x1000));
  bytes.replace(0x0010, 8, le64(0x1010));
  bytes.replace(0x0020, 8, le64(0x0ff0));
  bytes.replace(0xfffc, 8, le64(0x1000));          // 8-aligned from 0x10004
  bytes.replace(0x0108, 8, le64(0x800000001000));  // non-canonical
  return FakeMemory().area(0x10000, bytes);
}

TEST(PointerSearch, FindsSlotsPointingAtOrBelowTheTarget) {
  struct Case {
    std::uint64_t start, target, max_offset;
    std::vector<std::string> matches;
  };
  const Case cases[] = {
      {0x10000, 0x1000, 0, {"0x10008"}},
      {0x10000, 0x1010, 0x10, {"0x10008", "0x10010"}},
      {0x10000, 0x1010, 0xf, {"0x10010"}},
      {0x10000, 0x1010, 0x20, {"0x10008", "0x10010", "0x10020"}},
      {0x10004, 0x1000, 0, {"0x1fffc"}},  // slots 0x10004, 0x1000c, ...: 0x10008 is not one
      {0x10000, 0, 0x100, {}},
      {0x10000, 0x800000001000, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start + c.target + c.max_offset);
    auto s = make_session(pointer_memory());
    Result<FindResult> got =
        search_pointers(s->source, c.start, 0x30000, c.target, c.max_offset, 100);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->matches, c.matches);
    EXPECT_FALSE(got->truncated);
  }
  auto s = make_session(pointer_memory());
  Result<FindResult> got = search_pointers(s->source, 0x10000, 0x30000, 0x1000, 0, 100);
  EXPECT_EQ(got->matchedData.at("0x10008"), "0010000000000000");
  for (const auto& [address, size] : s->memory->reads) EXPECT_LE(size, 65536u);
}

TEST(PointerSearch, FindsAPointerAcrossTouchingRegionsOnce) {
  std::string first(0x104, '\0');
  first.replace(0x100, 4, le64(0x2000).substr(0, 4));
  std::string second(0x100, '\0');
  second.replace(0, 4, le64(0x2000).substr(4, 4));
  auto s = make_session(FakeMemory().area(0x10000, first).area(0x10104, second));
  Result<FindResult> got = search_pointers(s->source, 0x10000, 0x10204, 0x2000, 0, 100);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->matches, std::vector<std::string>{"0x10100"});
}

TEST(PointerSearch, ChecksItsBoundsInOrder) {
  auto s = make_session(pointer_memory());
  Result<FindResult> got = search_pointers(s->source, 0x20000, 0x10000, 1, 16777217, 1);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "POINTER_LIMIT");
  EXPECT_EQ(got.error().message, "pointer offset exceeds 16 MiB");
  EXPECT_EQ(search_pointers(s->source, 0x20000, 0x10000, 1, 16777216, 1).error().code,
            "SCAN_INVALID");
  EXPECT_EQ(search_pointers(s->source, 0x10000, 0x20000, 1, 0, 0).error().code, "SCAN_INVALID");
  EXPECT_TRUE(s->memory->reads.empty());
}

TEST(PointerSearch, LimitAndRequestForms) {
  auto s = make_session(pointer_memory());
  Result<json::Value> got = run_pointer_search_operation(
      s->source,
      parse(
          R"({"start":"0x10000","end":"0x10100","target":"0x1010","maxOffset":16,"maxResults":1})"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got->find("matches"), parse(R"(["0x10008"])"));
  EXPECT_EQ(*got->find("truncated"), json::Value(true));
  EXPECT_EQ(*got->find("nextAddress"), json::Value("0x10010"));

  Result<json::Value> missing =
      run_pointer_search_operation(s->source, parse(R"({"start":1,"end":2})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "INTEGER_INVALID");
  EXPECT_EQ(missing.error().message, "expected unsigned integer or exact string");
}

FakeMemory chain_memory() {
  std::string bytes(0x100, '\0');
  bytes.replace(0x00, 8, le64(0x1040));  // 0x1000 -> 0x1040
  bytes.replace(0x48, 8, le64(0x1080));  // 0x1040 + 8 -> 0x1080
  bytes.replace(0x80, 8, le64(0x1080));  // 0x1080 -> itself
  bytes.replace(0x90, 8, le64(0x7FFFFFFFFFFF));
  bytes.replace(0x98, 8, le64(0x800000000000));
  bytes.replace(0xf8, 4, std::string(4, '\x10'));  // an 8-byte read here runs off the area
  return FakeMemory().area(0x1000, bytes);
}

TEST(PointerChain, FollowsOffsetsAndRefusesBadHops) {
  struct Case {
    std::uint64_t base;
    std::vector<std::int64_t> offsets;
    std::vector<std::string> chain;  // empty: error
    const char* code = nullptr;
  };
  const Case cases[] = {
      {0x1000, {}, {"0x1000"}},
      {0x1000, {0, 8}, {"0x1000", "0x1040", "0x1080"}},
      {0x1080, {0}, {"0x1080", "0x1080"}},
      {0x1080, {0, 0}, {}, "POINTER_CYCLE"},
      {0x1000, {0x90}, {"0x1000", "0x7fffffffffff"}},
      {0x1000, {0x98}, {}, "POINTER_INVALID"},
      {0x1000, {0x20}, {}, "POINTER_INVALID"},  // holds 0
      {0x1010, {-0x10}, {"0x1010", "0x1040"}},
      {0x10, {-32}, {}, "ADDRESS_OVERFLOW"},
      {0xFFFFFFFFFFFFFFF8, {8}, {}, "ADDRESS_OVERFLOW"},
      {0x1000, {0xfc}, {}, "PARTIAL_READ"},
      {0x1000, std::vector<std::int64_t>(65, 0), {}, "CHAIN_LIMIT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    auto s = make_session(chain_memory());
    Result<std::vector<std::string>> got = follow_pointer_chain(s->source, c.base, c.offsets);
    if (c.code == nullptr) {
      ASSERT_TRUE(got) << got.error().code;
      EXPECT_EQ(*got, c.chain);
      EXPECT_EQ(s->session.iterations(), c.offsets.size());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code, c.code);
    }
    const std::string code = c.code != nullptr ? c.code : "";
    if (code == "CHAIN_LIMIT") {
      EXPECT_TRUE(s->memory->reads.empty());
    }
    if (code == "PARTIAL_READ") {
      EXPECT_TRUE(got.error().details.is_object());
    }
  }
}

TEST(PointerChain, ReadsItsRequest) {
  auto s = make_session(chain_memory());
  Result<json::Value> got =
      run_pointer_chain_operation(s->source, parse(R"({"address":"0x1000","offsets":[0,8]})"));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, parse(R"(["0x1000","0x1040","0x1080"])"));
  const char* bad[] = {R"({"address":"0x1000"})", R"({"address":"0x1000","offsets":[1.5]})",
                       R"({"address":"0x1000","offsets":["8"]})",
                       R"({"address":"0x1000","offsets":[9223372036854775808]})"};
  for (const char* request : bad) {
    Result<json::Value> refused = run_pointer_chain_operation(s->source, parse(request));
    ASSERT_FALSE(refused) << request;
    EXPECT_EQ(refused.error().code, "JSON_INVALID") << request;
  }
}

}  // namespace
}  // namespace kelbrin::runtime::scan
