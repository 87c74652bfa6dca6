// The scans against the running native test client, each checked against
// an independent reading of the same memory through /proc/PID/maps and
// /proc/PID/mem done here.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/hex.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "runtime/memory/live_process_source.h"
#include "runtime/scan/find_operation.h"
#include "runtime/scan/memory_snapshot.h"
#include "runtime/scan/pointer_chain.h"
#include "runtime/scan/pointer_search.h"
#include "runtime/scan/value_scan.h"

namespace kelbrin::runtime::scan {
namespace {

// Runs the scan operations on a live child process and compares their results with bytes read
// straight from /proc. The fixture starts the client, takes the addresses of its test data from
// the JSON line the client prints first, and opens a memory session on its pid. read_maps and
// read_oracle rebuild the readable memory as contiguous pieces, which oracle_find searches by
// brute force. Tests that change the client's data do so through mutate, between two scans. The
// timeout bounds each wait for a line from the client.
constexpr int client_timeout_ms = 20000;

// One mapping; end is exclusive, and path is empty for an anonymous mapping.
struct MapsLine {
  std::uint64_t start, end;
  bool readable;
  std::string path;
};

// The prefix is cut because std::from_chars in base 16 does not accept it: it would stop at the x
// and give 0. Text without hex digits also leaves 0.
std::uint64_t hex_number(std::string_view text) {
  if (text.starts_with("0x")) text.remove_prefix(2);
  std::uint64_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v, 16);
  return v;
}

std::vector<MapsLine> read_maps(std::uint32_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::vector<MapsLine> lines;
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    std::string range, perms, offset, dev, inode, path;
    in >> range >> perms >> offset >> dev >> inode;
    // The path is the rest of the line, not one word, so a name with spaces stays whole. With
    // nothing after the inode, getline fails and path stays empty.
    std::getline(in >> std::ws, path);
    const std::size_t dash = range.find('-');
    lines.push_back({hex_number(range.substr(0, dash)), hex_number(range.substr(dash + 1)),
                     perms[0] == 'r', path});
  }
  return lines;
}

/// The bytes of [start, end) that /proc/PID/mem gives, per readable mapping.
std::vector<std::pair<std::uint64_t, std::string>> read_oracle(std::uint32_t pid,
                                                               std::uint64_t start,
                                                               std::uint64_t end) {
  std::vector<std::pair<std::uint64_t, std::string>> pieces;
  std::ifstream mem("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
  for (const MapsLine& m : read_maps(pid)) {
    // Clipping keeps each piece inside [start, end), so oracle_find can subtract start from an
    // address without wrapping below zero.
    const std::uint64_t from = std::max(m.start, start);
    const std::uint64_t to = std::min(m.end, end);
    if (!m.readable || from >= to) continue;
    std::string bytes(to - from, '\0');
    // A read that ended early leaves the stream's fail bit set, and with it set the seek and read
    // for the next mapping would do nothing.
    mem.clear();
    mem.seekg(static_cast<std::streamoff>(from));
    mem.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Keeps just the bytes the kernel gave. After a short read the piece ends early, so the next
    // mapping does not join it and no false match can form over the hole.
    bytes.resize(static_cast<std::size_t>(mem.gcount()));
    // Touching readable mappings join, as the walk joins touching regions.
    if (!pieces.empty() && pieces.back().first + pieces.back().second.size() == from) {
      pieces.back().second += bytes;
    } else {
      pieces.emplace_back(from, std::move(bytes));
    }
  }
  return pieces;
}

// Searches each piece on its own, so a hit cannot span a hole. Slots count from start, not from
// address 0: with start 0x1004 and alignment 8, 0x100c passes and 0x1008 does not. Writing the
// bound as i + needle.size() avoids the wrap that a subtraction would cause in a piece shorter
// than the needle.
std::vector<std::string> oracle_find(
    const std::vector<std::pair<std::uint64_t, std::string>>& pieces, std::string_view needle,
    std::uint64_t start, std::uint64_t alignment) {
  std::vector<std::string> hits;
  for (const auto& [base, bytes] : pieces) {
    for (std::size_t i = 0; i + needle.size() <= bytes.size(); ++i) {
      if ((base + i - start) % alignment == 0 &&
          std::memcmp(bytes.data() + i, needle.data(), needle.size()) == 0) {
        hits.push_back(json::hex_address(base + i));
      }
    }
  }
  return hits;
}

class ScanLive : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<std::string> path = platform::environment_variable("KELBRIN_NATIVE_CLIENT");
    if (!path) path = std::string(KELBRIN_BINARY_DIR) + "/tests/WowClassic.exe";
    if (!std::filesystem::exists(*path))
      GTEST_SKIP() << "the native test client is not built: " << *path;
    platform::ChildOptions options;
    options.program = *path;
    options.pipe_stderr = false;
    auto child = platform::ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error().message;
    auto line = child->read_line(platform::ChildStream::stdout_stream, client_timeout_ms);
    // Two checks: the read itself succeeded, and it produced a line.
    ASSERT_TRUE(line && *line);
    auto info = json::parse_json_text(**line);
    ASSERT_TRUE(info);
    info_ = *info;
    child_.emplace(std::move(*child));
    pid_ = child_->pid();
    auto source = open_live_process_source(pid_);
    ASSERT_TRUE(source) << source.error().message;
    SessionLimits limits;
    // The tests compare complete hit lists with the oracle's, so the session's own result limit
    // must not cut a list short.
    limits.maxResults = 100000;
    session_.emplace(std::move(*source), limits);
    scan_source_.emplace(*session_);
  }
  // Also runs after a skip or a failed start, when child_ is still empty. Otherwise it asks the
  // client to exit and waits, so no process outlives its test.
  void TearDown() override {
    if (child_) {
      (void)child_->write_stdin("exit\n");
      (void)child_->wait();
    }
  }
  std::uint64_t address(std::string_view key) const {
    return hex_number(info_.find(key)->as_string());
  }
  // Returns after the client has answered with a line, so the next scan does not race the request.
  // It returns void because ASSERT macros need that.
  void mutate() {
    ASSERT_TRUE(child_->write_stdin("mutate\n"));
    auto line = child_->read_line(platform::ChildStream::stdout_stream, client_timeout_ms);
    ASSERT_TRUE(line && *line);
  }
  /// The span of the client executable's own mappings.
  std::pair<std::uint64_t, std::uint64_t> image_range() const {
    // Starting from the inverted range means that, with no matching mapping, lo stays above hi and
    // the callers' ASSERT_LT fails instead of scanning nothing.
    std::uint64_t lo = ~std::uint64_t{0}, hi = 0;
    for (const MapsLine& m : read_maps(pid_)) {
      if (m.path.ends_with("WowClassic.exe")) {
        lo = std::min(lo, m.start);
        hi = std::max(hi, m.end);
      }
    }
    return {lo, hi};
  }

  json::Value info_;
  std::optional<platform::ChildProcess> child_;
  std::uint32_t pid_ = 0;
  std::optional<MemorySession> session_;
  // Built on *session_, so it is declared after it and destroyed before it.
  std::optional<SessionScanSource> scan_source_;
};

TEST_F(ScanLive, FindAgreesWithProcMem) {
  const auto [start, end] = image_range();
  ASSERT_LT(start, end);
  // The added zero byte makes this needle match just where the text is terminated.
  const std::string marker = info_.find("markerText")->as_string() + std::string(1, '\0');
  const auto pieces = read_oracle(pid_, start, end);
  struct Case {
    std::string needle;
    std::uint64_t alignment;
  };
  // The explicit length fixes the needle at four bytes. Searching it at alignment 4 and again at 1
  // checks that the filter drops the same slots as the oracle's.
  std::string scalars_bytes = pieces.empty() ? std::string() : std::string("\xef\xbe\xad\xde", 4);
  const Case cases[] = {
      {marker, 1}, {scalars_bytes, 4}, {scalars_bytes, 1}, {"\x54\x53\x49\x4c", 8}};
  for (const Case& c : cases) {
    json::Object request;
    request.set("op", "scan");
    request.set("pattern", [&] {
      std::string text;
      // Builds the pattern as text, one hex pair and a space per byte, so the request goes through
      // the operation's own parsing.
      for (char b : c.needle) text += hex_encode(std::string(1, b)) + " ";
      return text;
    }());
    request.set("start", json::hex_address(start));
    request.set("end", json::hex_address(end));
    request.set("alignment", c.alignment);
    request.set("maxResults", 100000);
    Result<json::Value> got = run_find_operation(*scan_source_, json::Value(request));
    ASSERT_TRUE(got) << got.error().message;
    std::vector<std::string> matches;
    for (const json::Value& m : got->find("matches")->as_array()) matches.push_back(m.as_string());
    EXPECT_EQ(matches, oracle_find(pieces, c.needle, start, c.alignment)) << hex_encode(c.needle);
    EXPECT_FALSE(matches.empty());
  }
  const std::string want = json::hex_address(address("marker"));
  // Asks by text instead of by pattern, and checks that the address the client reported for its
  // marker is among the hits.
  Result<json::Value> marker_hit = run_find_operation(
      *scan_source_,
      json::Value(json::Object::from_unsorted({{"op", "find"},
                                               {"text", info_.find("markerText")->as_string()},
                                               {"start", json::hex_address(start)},
                                               {"end", json::hex_address(end)}})));
  ASSERT_TRUE(marker_hit);
  bool found = false;
  for (const json::Value& m : marker_hit->find("matches")->as_array())
    found = found || m.as_string() == want;
  EXPECT_TRUE(found);
}

TEST_F(ScanLive, PointerSearchAndChainAgreeWithProcMem) {
  const auto [start, end] = image_range();
  const std::uint64_t root = address("chainRoot");
  const auto pieces = read_oracle(pid_, start, end);
  // chain_root holds &chain_first; every 8-aligned slot holding it is a hit.
  std::string root_bytes;
  for (const auto& [base, bytes] : pieces) {
    // The whole 8-byte slot must lie in one piece; otherwise root_bytes stays empty and the size
    // check below stops the test before the memcpy.
    if (root >= base && root + 8 <= base + bytes.size()) root_bytes = bytes.substr(root - base, 8);
  }
  ASSERT_EQ(root_bytes.size(), 8u);
  std::uint64_t first = 0;
  std::memcpy(&first, root_bytes.data(), 8);
  // The search and the oracle both count slots from this address, so rounding it down to 8 makes
  // their hits fall on 8-aligned addresses.
  const std::uint64_t aligned_start = start & ~std::uint64_t{7};
  Result<FindResult> got = search_pointers(*scan_source_, aligned_start, end, first, 0, 100000);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->matches, oracle_find(pieces, root_bytes, aligned_start, 8));
  // The root slot itself must be a hit. Equal lists alone would not show that, as both could leave
  // it out.
  EXPECT_NE(std::find(got->matches.begin(), got->matches.end(), json::hex_address(root)),
            got->matches.end());

  // Three offsets give four entries: entry 1 is the pointer read from root, and entry 3 is what
  // the last hop reads.
  const std::int64_t offsets[] = {0, 8, 16};
  Result<std::vector<std::string>> chain = follow_pointer_chain(*scan_source_, root, offsets);
  // root -> chain_first -> chain_second -> its `value` (not a pointer): the
  // last hop reads 0xC0FFEE, a canonical value.
  ASSERT_TRUE(chain) << chain.error().message;
  ASSERT_EQ(chain->size(), 4u);
  EXPECT_EQ((*chain)[1], json::hex_address(first));
  EXPECT_EQ((*chain)[3], "0xc0ffee");
}

TEST_F(ScanLive, ValueScanFollowsAMutation) {
  const std::uint64_t scalars = address("scalars");
  // u8 i8 u16 i16, padding, then u32 at +8; the f64 at +40 doubles too, so
  // the scan stops before it.
  const std::uint64_t u32_slot = scalars + 8;
  Result<ValueScan> first = start_value_scan(*scan_source_, scalars, scalars + 40, "u32", 1024);
  ASSERT_TRUE(first) << first.error().message;
  mutate();
  Result<ValueScan> next =
      refine_value_scan(*scan_source_, *first, Refinement{RefineKind::increased, {}});
  ASSERT_TRUE(next) << next.error().message;
  // Exactly one slot may have grown when read as u32. Its bytes f0 be ad de are 0xDEADBEF0 in
  // little-endian order, the value the equal refinement then looks for.
  ASSERT_EQ(next->values.size(), 1u);
  EXPECT_EQ(next->values[0].address, json::hex_address(u32_slot));
  EXPECT_EQ(next->values[0].dataHex, "f0beadde");
  Result<ValueScan> equal = refine_value_scan(
      *scan_source_, *next, Refinement{RefineKind::equal, json::Value(0xDEADBEF0u)});
  ASSERT_TRUE(equal);
  EXPECT_EQ(equal->values.size(), 1u);
}

TEST_F(ScanLive, SnapshotSeesTheNoAccessPageAsAGap) {
  const std::uint64_t page = address("readablePage");
  // Two pages in 4096-byte chunks give one coverage entry per page, so the page without access
  // shows as an incomplete second entry while the capture still succeeds.
  Result<Snapshot> before = capture_memory_snapshot(*scan_source_, page, page + 8192, 4096);
  ASSERT_TRUE(before) << before.error().message;
  ASSERT_EQ(before->coverage.size(), 2u);
  EXPECT_TRUE(before->coverage[0].complete);
  EXPECT_FALSE(before->coverage[1].complete);
  EXPECT_TRUE(validate_memory_snapshot(*before));
  // The oracle is asked for the first page alone, and must return it as a single piece.
  const auto pieces = read_oracle(pid_, page, page + 4096);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(before->reads[0].dataHex, hex_encode(pieces[0].second));

  const std::uint64_t scalars = address("scalars");
  // 48 bytes in chunks of 16 make three chunks. Both captures use the same bounds and chunk size,
  // with the mutation between them, so a difference comes from the client's data.
  Result<Snapshot> a = capture_memory_snapshot(*scan_source_, scalars, scalars + 48, 16);
  mutate();
  Result<Snapshot> b = capture_memory_snapshot(*scan_source_, scalars, scalars + 48, 16);
  ASSERT_TRUE(a && b);
  Result<SnapshotComparison> diff = compare_memory_snapshots(*a, *b, 100);
  ASSERT_TRUE(diff) << diff.error().message;
  ASSERT_FALSE(diff->differences.empty());
  // The u32 at +8 and the i32 after it change: one run from +8.
  EXPECT_EQ(diff->differences[0].address, json::hex_address(scalars + 8));
}

}  // namespace
}  // namespace kelbrin::runtime::scan
