// The platform layer against running test clients: the native build and the
// Windows Wow.exe under Wine. Both are started as children, so the pid held
// is the Linux pid we launched (under Wine the client prints Wine's own pid).
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "json/reader.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "support/client_start.h"
#include "support/wine_prefix.h"

namespace kelbrin::platform {
namespace {

// First-line wait for a client; Wine's first start in a prefix is slow.
constexpr int client_start_timeout_ms = 120000;
// Applies to one answer line from a client that is already running, so it is much shorter than the
// wait for a start.
constexpr int client_answer_timeout_ms = 20000;

// wine_windows_path launches Wow.exe by its Windows path (Z:\...\Wow.exe).
enum class ClientKind { native, wine, wine_windows_path };

// GoogleTest appends this text to the test name and accepts only letters, digits and underscores
// there, and each value needs a name of its own.
std::string kind_name(const ::testing::TestParamInfo<ClientKind>& info) {
  switch (info.param) {
    case ClientKind::native: return "Native";
    case ClientKind::wine: return "Wine";
    case ClientKind::wine_windows_path: return "WineWindowsPath";
  }
  return "Unknown";
}

// The sizes are compared first because std::equal is given no end for the second range. The casts
// are needed because tolower is undefined for negative char values.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The client executable names a client listing keeps (compared with ASCII
// case folding); both test clients carry one of them.
constexpr std::string_view client_names[] = {
    "wow.exe",         "wowb.exe",          "wowt.exe",           "wowclassic.exe",
    "wowclassicb.exe", "wowclassict.exe",   "wowclassicera.exe",  "wowclassictest.exe",
    "wowclassicera_b.exe", "wowclassicera_test.exe"};

// The whole name has to match: "WoW.exe" passes, "wow.exe.bak" does not.
bool is_client_name(std::string_view name) {
  return std::any_of(std::begin(client_names), std::end(client_names),
                     [&](std::string_view n) { return ascii_iequal(name, n); });
}

// Cuts at the last separator of either kind, so Linux and Windows paths both work:
// "Z:\\games\\Wow.exe" gives "Wow.exe". Without a separator the whole text is the name.
std::string_view file_name(std::string_view path) {
  std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// A running test client together with the JSON line it printed at its start, which tells where its
// known data lies in memory.
struct Client {
  ChildProcess child;
  json::Value info;
  std::string expected_name;

  // Looks up an address that the client printed as a hexadecimal string. A missing or malformed
  // entry fails the test but returns 0, so the test runs on.
  std::uint64_t address(std::string_view key) const {
    const json::Value* v = info.find(key);
    if (v == nullptr || !v->is_string() || !v->as_string().starts_with("0x")) {
      ADD_FAILURE() << "client line has no address " << key;
      return 0;
    }
    std::uint64_t out = 0;
    const std::string& s = v->as_string();
    // from_chars takes no "0x" prefix even in base 16, so parsing starts two characters in:
    // "0x1F40" gives 8000.
    std::from_chars(s.data() + 2, s.data() + s.size(), out, 16);
    return out;
  }

  // Sends one line and waits for one line, so each answer must be taken before the next command is
  // sent. Failures come back as text in angle brackets, which cannot equal any of the JSON answers
  // the tests expect.
  std::string command(std::string_view text) {
    auto written = child.write_stdin(std::string(text) + "\n");
    if (!written) return "<write failed: " + written.error().message + ">";
    auto line = child.read_line(ChildStream::stdout_stream, client_answer_timeout_ms);
    if (!line || !*line) return "<no answer>";
    return **line;
  }
};

// Starts a fresh client for each test, so a test that mutates or ends its client cannot affect
// another.
class LiveClient : public ::testing::TestWithParam<ClientKind> {
 protected:
  void SetUp() override {
    ChildOptions options;
    // No code here reads the client's stderr, and a pipe that nobody empties could fill up and
    // stall it.
    options.pipe_stderr = false;
    if (GetParam() == ClientKind::native) {
      auto path = environment_variable("KELBRIN_NATIVE_CLIENT");
      // A skip or a failure in SetUp leaves client_ empty and the test body is not run; TearDown
      // still is, which is why it checks.
      if (!path) GTEST_SKIP() << "KELBRIN_NATIVE_CLIENT is not set (run through ctest)";
      options.program = *path;
    } else {
      auto wine = environment_variable("KELBRIN_WINE");
      auto exe = environment_variable("KELBRIN_WOW_EXE");
      if (!wine || !exe || wine->empty() || exe->empty())
        GTEST_SKIP() << "wine64 or the mingw-w64 build of Wow.exe is missing on this machine";
      // An empty answer means that the session is ready; otherwise it is the reason, shown as the
      // failure.
      if (std::string why = kelbrin::testing::ensure_wine_session(*wine); !why.empty()) FAIL() << why;
      options.program = *wine;
      std::string launched = *exe;
      if (GetParam() == ClientKind::wine_windows_path) {
        // Turns "/a/Wow.exe" into "Z:\\a\\Wow.exe"; Wine maps drive Z: to the root of the Linux
        // file system by default.
        std::replace(launched.begin(), launched.end(), '/', '\\');
        launched = "Z:" + launched;
      }
      options.arguments = {launched};
      options.extra_environment = kelbrin::testing::wine_environment();
    }
    // Under Wine the program started is wine itself, so the name to look for comes from the first
    // argument, the Windows executable.
    std::string expected_name(file_name(GetParam() == ClientKind::native ? options.program : options.arguments[0]));
    // The native client gets a single attempt, while a Wine start may be repeated.
    auto started = kelbrin::testing::start_client(options, client_start_timeout_ms,
                                         GetParam() == ClientKind::native ? 1 : kelbrin::testing::wine_client_start_attempts);
    ASSERT_TRUE(started) << started.error();
    auto info = json::parse_json(started->first_line);
    ASSERT_TRUE(info) << info.error().message << " in " << started->first_line;
    // Set last, once the client has started and its first line has parsed, so a filled client_
    // means that both parts can be used.
    client_.emplace(Client{std::move(started->child), std::move(*info), std::move(expected_name)});
  }

  // The answer to "exit" is ignored on purpose: the client may have failed in the test. Waiting
  // afterwards collects the child, so that it does not stay behind as a zombie.
  void TearDown() override {
    if (client_) {
      client_->command("exit");
      (void)client_->child.wait();
    }
  }

  ProcessHandle open_client() {
    auto handle = ProcessHandle::open(client_->child.pid());
    EXPECT_TRUE(handle) << handle.error().message;
    return std::move(*handle);
  }

  // A short read is recorded as a failure, and the bytes not reached stay zero. The result has the
  // requested size either way, so callers can index it.
  std::vector<std::byte> read_exact(const ProcessHandle& h, std::uint64_t address, std::size_t size) {
    std::vector<std::byte> out(size);
    ReadOutcome r = h.read(address, out);
    EXPECT_EQ(r.bytes_read, size) << "at 0x" << std::hex << address;
    EXPECT_FALSE(r.error);
    return out;
  }

  // The bytes are copied into a T, as a byte buffer may not simply be read as another type. T must
  // be trivially copyable.
  template <class T>
  T read_value(const ProcessHandle& h, std::uint64_t address) {
    auto bytes = read_exact(h, address, sizeof(T));
    T v{};
    std::memcpy(&v, bytes.data(), sizeof v);
    return v;
  }

  std::optional<Client> client_;
};

TEST_P(LiveClient, ListedByExecutableNameAndOpened) {
  auto processes = list_processes();
  ASSERT_TRUE(processes) << processes.error().message;
  // Found by pid and not by name, since other clients could be running at the same time.
  auto it = std::find_if(processes->begin(), processes->end(),
                         [&](const ProcessEntry& e) { return e.pid == client_->child.pid(); });
  ASSERT_NE(it, processes->end());
  EXPECT_EQ(it->name, client_->expected_name);
  EXPECT_TRUE(is_client_name(it->name)) << it->name;
  auto listed_path = query_process_image_path(client_->child.pid());
  ASSERT_TRUE(listed_path);
  // The listed name must match exactly, but the file name within the path may differ in letter
  // case.
  EXPECT_TRUE(ascii_iequal(file_name(*listed_path), client_->expected_name)) << *listed_path;

  ProcessHandle h = open_client();
  EXPECT_EQ(h.pid(), client_->child.pid());
  auto path = h.image_path();
  ASSERT_TRUE(path);
  // The lookup by pid and the one through an open handle have to agree, so that callers can use
  // either.
  EXPECT_EQ(*path, *listed_path);
  auto created = h.creation_time();
  ASSERT_TRUE(created);
  EXPECT_GT(*created, 116444736000000000ull);
  EXPECT_EQ(h.creation_time(), created);
  EXPECT_EQ(h.is_alive(), true);
}

TEST_P(LiveClient, ReadsKnownBytes) {
  ProcessHandle h = open_client();
  // The expected text comes from the client's own start line. One byte more is read to check the
  // terminator behind it.
  const std::string marker = client_->info.find("markerText")->as_string();
  auto bytes = read_exact(h, client_->address("marker"), marker.size() + 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), marker.size()), marker);
  EXPECT_EQ(bytes.back(), std::byte{0});

  // The values sit at fixed offsets from this address: 0, 8, 16 and 40. The test and the clients
  // have to agree on that layout.
  std::uint64_t scalars = client_->address("scalars");
  EXPECT_EQ(read_value<std::uint8_t>(h, scalars), 0xAB);
  EXPECT_EQ(read_value<std::uint32_t>(h, scalars + 8), 0xDEADBEEFu);
  EXPECT_EQ(read_value<std::uint64_t>(h, scalars + 16), 0x1122334455667788ull);
  EXPECT_EQ(read_value<double>(h, scalars + 40), 3.25);

  // root -> first node -> second node's value
  auto first = read_value<std::uint64_t>(h, client_->address("chainRoot"));
  // A node keeps its next pointer at offset 8 and its value at offset 16, so the address reached
  // by following pointers must equal the one the client printed for the value.
  auto second = read_value<std::uint64_t>(h, first + 8);
  EXPECT_EQ(second + 16, client_->address("chainValue"));
  EXPECT_EQ(read_value<std::uint32_t>(h, second + 16), 0xC0FFEEu);

  // The keyed table: count, entry size, then a pointer to {key, value} pairs.
  std::uint64_t table = client_->address("table");
  EXPECT_EQ(read_value<std::uint32_t>(h, table), 6u);
  EXPECT_EQ(read_value<std::uint32_t>(h, table + 4), 8u);
  auto entries = read_value<std::uint64_t>(h, table + 8);
  // Entry 2 starts 16 bytes in and is read as one 64-bit number. In little-endian order the key 11
  // is the low half and the value 110 the high half.
  EXPECT_EQ(read_value<std::uint64_t>(h, entries + 2 * 8), (std::uint64_t{110} << 32) | 11);

  // The tagged list: {tag, value, next} nodes ending in a null pointer.
  std::vector<std::int32_t> values;
  // The limit of ten ends the walk even if a wrong pointer leads round in a circle; a list that
  // long then fails the comparison below.
  for (auto node = read_value<std::uint64_t>(h, client_->address("list")); node != 0 && values.size() < 10;
       node = read_value<std::uint64_t>(h, node + 8)) {
    EXPECT_EQ(read_value<std::uint32_t>(h, node), 0x4C495354u);
    values.push_back(read_value<std::int32_t>(h, node + 4));
  }
  EXPECT_EQ(values, (std::vector<std::int32_t>{10, 20, 30, 40}));

  // The same text as UTF-8 and as UTF-16LE.
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e, Welt \xE2\x9C\x93";
  auto text = read_exact(h, client_->address("utf8"), utf8.size() + 1);
  EXPECT_EQ(std::memcmp(text.data(), utf8.data(), utf8.size() + 1), 0);
  // Each character fits in one 16-bit unit. The closing 0 is part of the array, so the terminator
  // is compared too.
  const std::uint16_t utf16[] = {'G', 'r', 0xFC, 0xDF, 'e', ',', ' ', 'W', 'e', 'l', 't', ' ', 0x2713, 0};
  auto wide = read_exact(h, client_->address("utf16"), sizeof utf16);
  EXPECT_EQ(std::memcmp(wide.data(), utf16, sizeof utf16), 0);

  // A read that runs from the readable page into the PROT_NONE / NOACCESS
  // page stops at the page border with the bytes before it.
  std::uint64_t page = client_->address("readablePage");
  std::vector<std::byte> out(300, std::byte{0xEE});
  // Starts 100 bytes before the page border and asks for 300, so 200 of them lie in the page that
  // cannot be read.
  ReadOutcome partial = h.read(page + 4096 - 100, out);
  EXPECT_EQ(partial.bytes_read, 100u);
  ASSERT_TRUE(partial.error);
  EXPECT_EQ(partial.error->code, "READ_PROCESS_MEMORY_FAILED");
  // The Linux layer's own text for the errno it met, not the Windows record's.
  EXPECT_EQ(partial.error->message, "Bad address (os error 14)");
  EXPECT_TRUE(partial.error->details.find("win32"));
  // The page holds its own offset modulo 251 in each byte. The read began at offset 3996, so the
  // first byte must be 231, and byte 20 is 0 again.
  for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(std::to_integer<unsigned>(out[i]), (3996 + i) % 251) << i;

  ReadOutcome none = h.read(client_->address("noAccessPage"), out);
  EXPECT_EQ(none.bytes_read, 0u);
  EXPECT_TRUE(none.error);

  // After "mutate" the same addresses hold the new values.
  EXPECT_EQ(client_->command("mutate"), "{\"mutated\":1}");
  EXPECT_EQ(read_value<std::uint32_t>(h, scalars + 8), 0xDEADBEF0u);
  EXPECT_EQ(read_value<std::uint32_t>(h, client_->address("chainValue")), 0xC0FFEFu);
}

TEST_P(LiveClient, WalksRegionsAndModules) {
  ProcessHandle h = open_client();
  auto modules = h.modules();
  ASSERT_TRUE(modules) << modules.error().message;
  ASSERT_FALSE(modules->empty());
  // The main executable has to come first in the list.
  const ModuleEntry& main = modules->front();
  EXPECT_TRUE(ascii_iequal(main.name, client_->expected_name)) << main.name;
  EXPECT_EQ(main.path, *h.image_path());
  std::uint64_t marker = client_->address("marker");
  EXPECT_LE(main.base, marker);
  EXPECT_LT(marker, main.base + main.size);

  // Looking up one module by its base must give the same data as the full list does.
  auto at_base = h.module_at_allocation_base(main.base);
  ASSERT_TRUE(at_base) << at_base.error().message;
  EXPECT_EQ(at_base->base, main.base);
  EXPECT_EQ(at_base->size, main.size);
  EXPECT_EQ(at_base->path, main.path);
  // This page belongs to no loaded file, so the lookup has to fail and not return a module without
  // a name.
  auto not_a_module = h.module_at_allocation_base(client_->address("readablePage"));
  ASSERT_FALSE(not_a_module);
  EXPECT_EQ(not_a_module.error().code, "MODULE_IDENTITY_FAILED");

  auto in_image = h.query_region(marker);
  ASSERT_TRUE(in_image);
  EXPECT_EQ(in_image->type, mem_type::image);
  EXPECT_EQ(in_image->allocation_base, main.base);
  // The region starts at the page that holds the queried address, not at the start of the image:
  // an address ending in 0x1234 gives a base ending in 0x1000. The start of the image is in
  // allocation_base.
  EXPECT_EQ(in_image->base, marker & ~0xFFFull);

  auto readable = h.query_region(client_->address("readablePage"));
  ASSERT_TRUE(readable);
  EXPECT_EQ(readable->base, client_->address("readablePage"));
  EXPECT_EQ(readable->state, mem_state::commit);
  EXPECT_EQ(readable->protect, page_protection::readwrite);
  EXPECT_EQ(readable->size, 4096u);  // the next page has another protection
  auto blocked = h.query_region(client_->address("noAccessPage"));
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->base, client_->address("noAccessPage"));
  // Either form is accepted for a page without access, since the clients do not all have to report
  // it alike.
  EXPECT_TRUE(blocked->protect == page_protection::noaccess || blocked->protect == 0);

  // The whole map, entry by entry, from the first address Windows reports.
  std::uint64_t cursor = 0x10000;
  std::size_t entries = 0;
  bool saw_marker = false;
  std::optional<RegionInfo> free_region;
  // Each region must start exactly where the one before ended, so the walk proves that the map has
  // neither gaps nor overlaps. A size above zero guarantees progress, and the entry limit ends a
  // walk that would take too long.
  while (cursor < user_address_limit) {
    auto r = h.query_region(cursor);
    ASSERT_TRUE(r) << "at 0x" << std::hex << cursor;
    ASSERT_EQ(r->base, cursor);
    ASSERT_GT(r->size, 0u);
    saw_marker |= r->base <= marker && marker < r->base + r->size;
    if (r->state == mem_state::free) {
      EXPECT_EQ(r->type, 0u);
      EXPECT_EQ(r->allocation_base, 0u);
      // Keeps the first free region at or above 4 GiB for the read and the map comparison below.
      if (!free_region && r->base >= 0x100000000ull) free_region = *r;
    }
    cursor = r->base + r->size;
    ASSERT_LT(++entries, 100000u);
  }
  // The last region has to end exactly at the limit and not run past it.
  EXPECT_EQ(cursor, user_address_limit);
  EXPECT_TRUE(saw_marker);
  // Free memory reads nothing.
  ASSERT_TRUE(free_region);
  std::vector<std::byte> out(16);
  ReadOutcome none = h.read(free_region->base, out);
  EXPECT_EQ(none.bytes_read, 0u);
  EXPECT_TRUE(none.error);
  // The limit is exclusive: the address itself is already outside and gives an error, not another
  // free region.
  auto beyond = h.query_region(user_address_limit);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().code, "REGION_QUERY_FAILED");

  // One view of the map answers as single queries do (the client is idle).
  auto map = h.region_map();
  ASSERT_TRUE(map) << map.error().message;
  // One address each from the image, the readable page, the blocked page and free memory, so each
  // kind of region is compared.
  for (std::uint64_t at : {marker, client_->address("readablePage"), client_->address("noAccessPage"),
                           free_region->base}) {
    SCOPED_TRACE(at);
    auto single = h.query_region(at);
    auto viewed = map->query(at);
    ASSERT_TRUE(single && viewed);
    EXPECT_EQ(*viewed, *single);
  }
  auto beyond_map = map->query(user_address_limit);
  ASSERT_FALSE(beyond_map);
  EXPECT_EQ(beyond_map.error().code, "REGION_QUERY_FAILED");
}

TEST_P(LiveClient, SeesTheProcessEnd) {
  // Opened while the client still runs, because the test is about what an existing handle reports
  // after the end.
  ProcessHandle h = open_client();
  auto created = h.creation_time();
  ASSERT_TRUE(created);
  EXPECT_EQ(client_->command("exit"), "{\"exiting\":true}");
  // The wait comes before the checks; without it they would race with a client that is still
  // shutting down.
  auto exit = client_->child.wait();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
  EXPECT_EQ(h.is_alive(), false);
  // The creation time must stay available and unchanged after the end, so a holder can still tell
  // this process from a later one with the same pid.
  EXPECT_EQ(h.creation_time(), created);
  std::vector<std::byte> out(16);
  ReadOutcome r = h.read(client_->address("marker"), out);
  EXPECT_EQ(r.bytes_read, 0u);
  EXPECT_TRUE(r.error);
  EXPECT_FALSE(h.modules());
  // The child has been waited for already. Emptying client_ keeps TearDown from sending a command
  // to it and waiting again.
  client_.reset();
}

// Runs each LiveClient test once for each kind of client, with kind_name supplying the last part
// of the test name.
INSTANTIATE_TEST_SUITE_P(Clients, LiveClient, ::testing::Values(ClientKind::native, ClientKind::wine,
                                                             ClientKind::wine_windows_path),
                         kind_name);

// Pid 0 is refused with an error of its own, apart from the one for a process that is not there.
TEST(Process, OpeningPidZeroFailsFirst) {
  auto h = ProcessHandle::open(0);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), new_error("INVALID_PID", "PID must be positive"));
  // 2147483632 is far above the highest pid Linux can assign, so no running process can have it.
  auto none = ProcessHandle::open(0x7FFFFFF0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "PROCESS_OPEN_FAILED");
  EXPECT_EQ(none.error().message, "process 2147483632 not found (os error 3)");
  EXPECT_EQ(none.error().details.find("win32")->as_u64(), 3u);
}

}  // namespace
}  // namespace kelbrin::platform
