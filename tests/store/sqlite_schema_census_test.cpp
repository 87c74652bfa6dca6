// Counting a database's schema from its pages: databases written by the
// library itself (one page, and schema trees of several levels), the
// bounds at N and N+1, and damaged pages that the walk must refuse.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "store/sqlite_db.h"
#include "store/sqlite_schema_census.h"
#include "store_test_support.h"

namespace kelbrin::store {
namespace {

using testing::TempHome;

constexpr SchemaCensusBounds unbounded{UINT64_MAX, UINT64_MAX};

// A database of two tables and `views` views written straight into the
// schema table, with the given page size; its bytes.
std::string database_bytes(const TempHome& home, int page_size, int views) {
  const std::string path =
      home.path() + "/db" + std::to_string(page_size) + "-" + std::to_string(views);
  {
    auto db = SqlConnection::open(path);
    EXPECT_TRUE(db);
    const std::string script =
        "PRAGMA page_size=" + std::to_string(page_size) +
        "; CREATE TABLE config(x); CREATE TABLE results(a, b); PRAGMA writable_schema=ON;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
        std::to_string(views) +
        ") INSERT INTO sqlite_master(type,name,tbl_name,rootpage,sql) "
        "SELECT 'view','v'||i,'v'||i,0,'CREATE VIEW v'||i||' AS SELECT 1' FROM n;";
    auto done = db->execute_batch(script);
    EXPECT_TRUE(done) << (done ? "" : done.error().error.message);
  }
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) bytes[at + i] = static_cast<char>(v & 0xff);
}

TEST(SqliteSchemaCensus, CountsWhatTheLibraryWrote) {
  TempHome home;
  struct Case {
    int page_size;
    int views;
  };
  // One leaf page; a tree of several levels (512-byte pages); the largest
  // page size, written 1 in the header.
  for (const Case c : {Case{4096, 1}, Case{512, 3000}, Case{65536, 3000}}) {
    const std::string bytes = database_bytes(home, c.page_size, c.views);
    const SchemaCensus census = count_schema(bytes, unbounded);
    EXPECT_EQ(census.verdict, SchemaVerdict::within) << c.page_size;
    const std::uint64_t objects = 2 + static_cast<std::uint64_t>(c.views);
    EXPECT_EQ(census.objects, objects) << c.page_size;
    EXPECT_GT(census.record_bytes, 40 * objects) << c.page_size;

    // Each bound holds at its count and stops one below it.
    EXPECT_EQ(count_schema(bytes, {objects, UINT64_MAX}).verdict, SchemaVerdict::within);
    EXPECT_EQ(count_schema(bytes, {objects - 1, UINT64_MAX}).verdict,
              SchemaVerdict::too_many_objects);
    EXPECT_EQ(count_schema(bytes, {UINT64_MAX, census.record_bytes}).verdict,
              SchemaVerdict::within);
    EXPECT_EQ(count_schema(bytes, {UINT64_MAX, census.record_bytes - 1}).verdict,
              SchemaVerdict::too_many_bytes);
  }
}

TEST(SqliteSchemaCensus, RefusesPagesTheLibraryNeverWrites) {
  TempHome home;
  const std::string tree = database_bytes(home, 512, 3000);
  ASSERT_EQ(static_cast<std::uint8_t>(tree[100]), 5) << "page 1 is an interior page";
  const std::uint32_t pages = static_cast<std::uint32_t>(tree.size() / 512);
  const std::uint32_t right_child = u32_at(tree, 108);
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    SchemaVerdict verdict;
  };
  const std::vector<Case> cases = {
      {"index page at the root", [](std::string& b) { b[100] = 10; }, SchemaVerdict::malformed},
      {"child page 0", [](std::string& b) { put_u32(b, 108, 0); }, SchemaVerdict::malformed},
      {"child past the image", [&](std::string& b) { put_u32(b, 108, pages + 1); },
       SchemaVerdict::malformed},
      {"child is the root", [](std::string& b) { put_u32(b, 108, 1); }, SchemaVerdict::malformed},
      {"cell count past the page", [](std::string& b) { b[103] = 0x7f; }, SchemaVerdict::malformed},
      {"cell outside its page",
       [&](std::string& b) {
         const std::size_t child = std::size_t{right_child - 1} * 512;
         const std::size_t first_cell = child + (b[child] == 5 ? 12 : 8);
         b[first_cell] = static_cast<char>(0xff);  // its first cell's offset
         b[first_cell + 1] = static_cast<char>(0xff);
       },
       SchemaVerdict::malformed},
      // The image cut inside the tree: a child lies past its end.
      {"cut image", [](std::string& b) { b.resize(b.size() / 2); }, SchemaVerdict::malformed},
      // Headers the library refuses before reading any schema.
      {"page size not a power of two", [](std::string& b) { b[16] = 3; },
       SchemaVerdict::header_unreadable},
      {"usable part under 480 bytes", [](std::string& b) { b[20] = 40; },
       SchemaVerdict::header_unreadable},
      {"shorter than the header", [](std::string& b) { b.resize(16); },
       SchemaVerdict::header_unreadable},
  };
  for (const Case& c : cases) {
    std::string bytes = tree;
    c.damage(bytes);
    EXPECT_EQ(count_schema(bytes, unbounded).verdict, c.verdict) << c.what;
  }
}

}  // namespace
}  // namespace kelbrin::store
