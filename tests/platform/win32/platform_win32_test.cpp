// The Windows platform layer, run under Wine: process listing, opening with
// read rights, reads and region queries on the Windows test client, the
// mutation lock, hard links, replacement and the job-bound child.
//
// Usage: platform_win32_test <folder of this program and Wow.exe> <scratch folder>
// Helper modes, started by the cases themselves:
//   --hold-lock <path>        takes the lock, prints "held", waits to be killed
//   --hold-temporary <folder> writes "partial" to a new marked temporary
//                             there, prints its path, waits to be killed
//   --spawn-sleeper <folder>  starts Wow.exe, prints its pid, ends abruptly
//   --echo-arguments <a>...   prints each argument's UTF-8 bytes in hex
//   --echo-binary             copies standard input to standard output through
//                             the binary standard streams
//   --spawn-detached <folder> tries to start Wow.exe outside its job (prints
//                             "breakaway refused" or "breakaway allowed"),
//                             starts it detached, prints its pid, waits
//   --ignore-input            never reads its standard input, waits
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "check.h"
#include "json/reader.h"
#include "platform/byte_search.h"
#include "platform/child_process.h"
#include "platform/child_process_win32_internal.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/mapped_file.h"
#include "platform/os_error.h"
#include "platform/marked_temporary.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/standard_streams.h"
#include "platform/wide_string_win32_internal.h"

namespace kelbrin::platform {
namespace {

using namespace std::chrono_literals;

constexpr int answer_timeout_ms = 60000;

std::string bin_dir;
std::string scratch_dir;
std::string self_path;

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

std::string read_text(const std::string& path) {
  auto text = read_whole_file(path, 1 << 20);
  return text ? *text : "<" + text.error().message + ">";
}

bool write_new(const std::string& path, std::string_view text) {
  auto file = File::create_new(path);
  return file && file->write_all(bytes_of(text)) && file->start_write_back(0, text.size()) && file->flush() &&
         file->close();
}

std::string fresh_dir(const char* name) {
  std::string dir = join_path(scratch_dir, name);
  (void)create_directories(dir);
  if (auto entries = list_directory(dir)) {
    for (auto& e : *entries) (void)remove_file(join_path(dir, e.name));
  }
  return dir;
}

std::string line_of(ChildProcess& child) {
  auto line = child.read_line(ChildStream::stdout_stream, answer_timeout_ms);
  if (!line) return "<" + line.error().message + ">";
  return line->value_or("<end>");
}

struct Client {
  ChildProcess child;
  json::Value info;
  std::uint64_t address(std::string_view key) const {
    const json::Value* v = info.find(key);
    if (v == nullptr || !v->is_string()) return 0;
    std::uint64_t out = 0;
    const std::string& s = v->as_string();
    std::from_chars(s.data() + 2, s.data() + s.size(), out, 16);
    return out;
  }
};

std::optional<Client> start_client() {
  ChildOptions options;
  options.program = join_path(bin_dir, "Wow.exe");
  auto child = ChildProcess::spawn(options);
  if (!child) {
    std::printf("  cannot start Wow.exe: %s\n", child.error().message.c_str());
    return std::nullopt;
  }
  auto info = json::parse_json(line_of(*child));
  if (!info) return std::nullopt;
  return Client{std::move(*child), std::move(*info)};
}

bool gone_within(std::uint32_t pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto h = ProcessHandle::open(pid);
    if (!h) return true;
    auto alive = h->is_alive();
    if (alive && !*alive) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

void paths() {
  struct Case {
    const char* path;
    const char* root;
    std::vector<std::string> components;
    std::optional<std::string> parent;
    const char* name;
    bool absolute;
  };
  const Case cases[] = {
      {"C:\\a\\b.json", "C:\\", {"a", "b.json"}, "C:\\a", "b.json", true},
      {"C:/a/b", "C:\\", {"a", "b"}, "C:/a", "b", true},
      {"//server/share/x", "\\\\server\\share\\", {"x"}, "//server/share/", "x", true},
      {"C:\\", "C:\\", {}, std::nullopt, "", true},
      {"C:a", "C:", {"a"}, "C:", "a", false},
      {"\\a\\b", "\\", {"a", "b"}, "\\a", "b", false},
      {"\\\\server\\share\\x", "\\\\server\\share\\", {"x"}, "\\\\server\\share\\", "x", true},
      {"\\\\?\\C:\\x\\y", "\\\\?\\C:\\", {"x", "y"}, "\\\\?\\C:\\x", "y", true},
      {"a\\.\\b", "", {"a", "b"}, "a\\.", "b", false},
      {"name", "", {"name"}, std::nullopt, "name", false},
  };
  for (const auto& c : cases) {
    PathParts parts = split_path(c.path);
    CHECK_EQ(parts.root, std::string(c.root));
    CHECK(parts.components == c.components);
    CHECK(parent_path(c.path) == c.parent);
    CHECK_EQ(path_file_name(c.path), std::string_view(c.name));
    CHECK_EQ(is_absolute_path(c.path), c.absolute);
  }
  CHECK_EQ(join_path("C:\\a", "b"), std::string("C:\\a\\b"));
  CHECK_EQ(join_path("C:\\a\\", "b"), std::string("C:\\a\\b"));
  CHECK_EQ(join_path("C:\\a", "D:\\b"), std::string("D:\\b"));
  // A path rooted without a drive is on the base's drive or share.
  CHECK_EQ(join_path("Z:\\tmp\\w", "/tmp/h"), std::string("Z:/tmp/h"));
  CHECK_EQ(join_path("C:\\a", "\\b"), std::string("C:\\b"));
  CHECK_EQ(join_path("\\\\server\\share\\a", "\\b"), std::string("\\\\server\\share\\b"));
  CHECK_EQ(join_path("\\\\?\\C:\\a", "\\b"), std::string("\\\\?\\C:\\b"));
  CHECK_EQ(path_separator(), '\\');
}

void wide_strings() {
  struct Case {
    std::wstring wide;
    std::string utf8;
  };
  const Case cases[] = {
      {L"plain", "plain"},
      {std::wstring{0x00FC, 0x2713}, "\xC3\xBC\xE2\x9C\x93"},
      {std::wstring{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},  // a surrogate pair
  };
  for (const auto& c : cases) {
    CHECK(from_wide(c.wide) == c.utf8);
    CHECK(to_wide(c.utf8) == c.wide);
  }
  // Unpaired surrogates and malformed UTF-8 become U+FFFD, never a failure.
  CHECK(from_wide(std::wstring{L'a', 0xD800, L'b'}) == "a\xEF\xBF\xBD" "b");
  CHECK(from_wide(std::wstring{0xDC00}) == "\xEF\xBF\xBD");
  CHECK(to_wide("a\xFF" "b") == (std::wstring{L'a', 0xFFFD, L'b'}));
  CHECK(to_wide("\xC0\x80") == (std::wstring{0xFFFD, 0xFFFD}));  // overlong NUL
  CHECK(to_wide("\xED\xA0\x80").size() == 3);                  // encoded surrogate
}

void services() {
  auto uuid = random_uuid_v4();
  REQUIRE(uuid);
  CHECK_EQ(uuid->size(), std::size_t{36});
  CHECK_EQ((*uuid)[14], '4');
  auto other = random_uuid_v4();
  CHECK(other && *other != *uuid);
  CHECK(unix_time_millis() > 1600000000000ull);
  std::uint64_t a = monotonic_nanos();
  CHECK(monotonic_nanos() >= a);
  auto path_upper = environment_variable("PATH");
  CHECK(path_upper.has_value());
  CHECK(environment_variable("path") == path_upper);  // names ignore case here
  CHECK(!environment_variable("KELBRIN_SURELY_UNSET_VARIABLE").has_value());
  bool found = false;
  for (auto& e : environment_snapshot()) found |= ascii_iequal(e.name, "PATH");
  CHECK(found);
  auto cwd = current_directory();
  CHECK(cwd && is_absolute_path(*cwd));
}

// The search without memmem: first, repeated and overlapping candidates, a
// match at the very end, a key longer than the buffer, bytes past a NUL.
void byte_search() {
  struct Case {
    std::string haystack, needle;
  };
  const Case cases[] = {
      {"abcabd", "abd"}, {"aaaab", "aab"}, {"xyz", "xyz"}, {"xyz", "xyzw"}, {"xyzxyz", "z"},
      {std::string("a\0b\0bc", 6), std::string("\0bc", 3)}, {"abcdef", "abx"}, {"abababac", "abac"},
  };
  for (const Case& c : cases) {
    const void* found = find_bytes(c.haystack.data(), c.haystack.size(), c.needle.data(), c.needle.size());
    const std::size_t expected = c.haystack.find(c.needle);
    const std::size_t got = found == nullptr ? std::string::npos
                                             : static_cast<std::size_t>(static_cast<const char*>(found) -
                                                                        c.haystack.data());
    CHECK_EQ(got, expected);
  }
}

// The root of the scratch folder's drive is a plain folder, never a link
// (Wine's Z: root, a link to /, says reparse point).
void drive_root_is_not_a_link() {
  const std::string root = scratch_dir.substr(0, 2) + "\\";
  auto attributes = file_attributes(root, LinkMode::no_follow);
  REQUIRE(attributes && attributes->has_value());
  CHECK(!(*attributes)->is_link);
  CHECK((*attributes)->kind == FileKind::directory);
}

// The scratch folder's volume (Wine's drive over the build folder, which
// Wine names NTFS) keeps fine times; a drive that does not exist, FAT's 2 s.
void file_time_resolutions() {
  const std::string file = join_path(fresh_dir("times"), "f");
  REQUIRE(write_new(file, "x"));
  std::printf("  time resolution of %s: %llu\n", file.c_str(),
              static_cast<unsigned long long>(file_time_resolution(file)));
  CHECK_EQ(file_time_resolution(file), std::uint64_t{1});
  CHECK_EQ(file_time_resolution("Q:\\no such drive\\f"), coarse_file_time_resolution);
}

// A replace or a removal while another handle holds the file open (a
// reader of the store in another process; on Windows also a scanner or an
// indexer) is refused for as long as the handle stays: each is tried again
// until it goes.
void busy_files_are_waited_out() {
  std::string dir = fresh_dir("busy");
  const std::string target = join_path(dir, "target"), tmp = join_path(dir, "tmp");
  REQUIRE(write_new(target, "old"));
  REQUIRE(write_new(tmp, "new"));
  // Opens `path` with `share` and closes it after a moment, on a thread.
  auto held = [](const std::string& path, DWORD share) {
    HANDLE h = ::CreateFileW(to_wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    return std::pair{h != INVALID_HANDLE_VALUE, std::thread([h] {
                       ::Sleep(150);
                       if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
                     })};
  };
  auto [reading, reader] = held(target, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  CHECK(reading);
  CHECK(replace_file(tmp, target));
  reader.join();
  CHECK_EQ(read_text(target), std::string("new"));

  // A handle that never shares deletion keeps the removal out until it goes.
  auto [holding, holder] = held(target, FILE_SHARE_READ);
  CHECK(holding);
  CHECK(remove_file(target));
  holder.join();
  auto gone = file_attributes(target, LinkMode::no_follow);
  CHECK(gone && !gone->has_value());

  // A handle that stays: the refusal says the file is in use, and which.
  REQUIRE(write_new(target, "old"));
  REQUIRE(write_new(tmp, "new"));
  HANDLE kept = ::CreateFileW(to_wide(target).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  CHECK(kept != INVALID_HANDLE_VALUE);
  for (Result<void> refused : {replace_file(tmp, target), remove_file(target)}) {
    CHECK(!refused);
    if (refused) continue;
    CHECK(refused.error().message.find("in use by another program") != std::string::npos);
    const json::Value* path = refused.error().details.find("path");
    CHECK(path != nullptr && path->is_string() && path->as_string() == target);
  }
  ::CloseHandle(kept);
  CHECK_EQ(read_text(target), std::string("old"));
}

// A file another handle holds without sharing is told as in use, naming
// it; one shared for reading and writing, and a missing one, are not.
void held_files_are_told_in_use() {
  std::string dir = fresh_dir("in-use");
  const std::string target = join_path(dir, "index.sqlite");
  CHECK(!file_in_use_error(target));
  REQUIRE(write_new(target, "db"));
  CHECK(!file_in_use_error(target));
  for (DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ}}) {
    HANDLE kept = ::CreateFileW(to_wide(target).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(kept != INVALID_HANDLE_VALUE);
    std::optional<Error> in_use = file_in_use_error(target);
    CHECK(in_use.has_value());
    if (in_use) {
      CHECK_EQ(in_use->code, std::string("IO_ERROR"));
      CHECK(in_use->message.starts_with(file_in_use_message));
      const json::Value* path = in_use->details.find("path");
      CHECK(path != nullptr && path->is_string() && path->as_string() == target);
    }
    ::CloseHandle(kept);
  }
  HANDLE shared = ::CreateFileW(to_wide(target).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  CHECK(shared != INVALID_HANDLE_VALUE);
  CHECK(!file_in_use_error(target));
  ::CloseHandle(shared);
}

void files_and_links() {
  std::string dir = fresh_dir("files");
  std::string tmp = join_path(dir, "tmp"), target = join_path(dir, "target");
  REQUIRE(write_new(target, "old"));
  REQUIRE(write_new(tmp, "new"));
  CHECK(!File::create_new(target));  // create-new never opens an existing name
  auto linked = link_new(tmp, target);
  CHECK(!linked);
  if (!linked) CHECK_EQ(linked.error().code, std::string("IO_ERROR"));
  CHECK_EQ(read_text(target), std::string("old"));
  CHECK(link_new(tmp, join_path(dir, "published")));
  CHECK_EQ(read_text(join_path(dir, "published")), std::string("new"));
  CHECK(replace_file(tmp, target));
  CHECK_EQ(read_text(target), std::string("new"));
  auto gone = file_attributes(tmp, LinkMode::no_follow);
  CHECK(gone && !gone->has_value());

  // Wide-character names come back as the same UTF-8.
  const std::string unicode = "gr\xC3\xBC\xC3\x9F" "e-\xE2\x9C\x93.txt";
  CHECK(write_new(join_path(dir, unicode), "u"));
  auto entries = list_directory(dir);
  REQUIRE(entries);
  CHECK(std::any_of(entries->begin(), entries->end(), [&](auto& e) { return e.name == unicode; }));
  auto attributes = file_attributes(join_path(dir, unicode), LinkMode::follow);
  CHECK(attributes && attributes->has_value() && (*attributes)->size == 1);
  auto folder = file_attributes(dir, LinkMode::no_follow);
  CHECK(folder && folder->has_value() && (*folder)->kind == FileKind::directory && !(*folder)->is_link);
  CHECK(names_regular_file(target));
  CHECK(!names_regular_file(dir));
  CHECK(!names_regular_file(tmp));
  CHECK(!names_regular_file(""));
  // A symbolic link is a name surrogate, never a regular file (where this
  // system lets an unprivileged process make one).
  const std::string link = join_path(dir, "target-link");
  if (::CreateSymbolicLinkW(to_wide(link).c_str(), to_wide(target).c_str(),
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    CHECK(!names_regular_file(link));
  }

  auto file = File::open_read(target);
  REQUIRE(file);
  auto id = file->identity();
  CHECK(id && id->size == 3);
  auto canonical = file->final_path();
  CHECK(canonical && ascii_iequal(path_file_name(*canonical), "target"));
  CHECK(canonical && is_absolute_path(*canonical));

  // A mapped view shows the file's bytes and outlives the handle.
  auto mapped = [&]() -> Result<MappedFile> {
    KELBRIN_TRY(File opened, File::open_read(target));
    return MappedFile::map_read(opened, 3, target);
  }();
  REQUIRE(mapped);
  CHECK_EQ(std::string(reinterpret_cast<const char*>(mapped->bytes().data()), mapped->bytes().size()),
           std::string("new"));
  CHECK(!MappedFile::map_read(*file, 0, "empty"));
}

void lock_waits_for_killed_holder() {
  std::string dir = fresh_dir("lock");
  std::string path = join_path(dir, "mutation.lock");
  ChildOptions options;
  options.program = self_path;
  options.arguments = {"--hold-lock", path};
  auto holder = ChildProcess::spawn(options);
  REQUIRE(holder);
  CHECK_EQ(line_of(*holder), std::string("held"));
  // A bounded wait of either kind meets the holder, named by its process id.
  for (LockShare share : {LockShare::exclusive, LockShare::shared}) {
    auto waited = FileLock::acquire_within(path, share, 200);
    REQUIRE(waited);
    CHECK(waited->busy && !waited->lock);
  }
  CHECK(FileLock::exclusive_holder(path) == std::optional<std::uint32_t>(holder->pid()));
  std::atomic<bool> acquired{false};
  std::thread second([&] {
    auto lock = FileLock::acquire(path);
    acquired = lock.has_value();
  });
  std::this_thread::sleep_for(300ms);
  CHECK(!acquired);
  CHECK(holder->kill());
  (void)holder->wait();
  second.join();
  CHECK(acquired);
  // The record of the last holder names no one while none holds the file,
  // nor while readers share it.
  CHECK(!FileLock::exclusive_holder(path));
  auto shared = FileLock::acquire_shared(path);
  REQUIRE(shared && *shared);
  CHECK(!FileLock::exclusive_holder(path));
  shared->reset();
  {
    auto own = FileLock::acquire(path);
    REQUIRE(own);
    CHECK(FileLock::exclusive_holder(path) == std::optional<std::uint32_t>(::GetCurrentProcessId()));
  }
}

void lock_is_not_reentrant() {
  std::string path = join_path(fresh_dir("lock2"), "mutation.lock");
  std::optional<Result<FileLock>> first(FileLock::acquire(path));
  REQUIRE(*first);
  std::atomic<bool> acquired{false};
  std::thread second([&] { acquired = FileLock::acquire(path).has_value(); });
  std::this_thread::sleep_for(300ms);
  CHECK(!acquired);
  first.reset();
  second.join();
  CHECK(acquired);
}

// A temporary another process writes: marked, yet readable by every
// handle; no sweep takes it until its writer is killed.
void marked_temporary_of_another_process() {
  std::string dir = fresh_dir("marked");
  ChildOptions options;
  options.program = self_path;
  options.arguments = {"--hold-temporary", dir};
  auto writer = ChildProcess::spawn(options);
  REQUIRE(writer);
  const std::string path = line_of(*writer);
  CHECK(path.starts_with(dir));
  CHECK_EQ(read_text(path), std::string("partial"));
  for (bool remove : {false, true}) {
    auto swept = sweep_unmarked_file(path, remove);
    REQUIRE(swept);
    CHECK(!swept->has_value());
  }
  CHECK_EQ(read_text(path), std::string("partial"));
  CHECK(writer->kill());
  (void)writer->wait();
  auto counted = sweep_unmarked_file(path, false);
  REQUIRE(counted);
  CHECK(*counted == std::optional<std::uint64_t>(7));
  auto removed = sweep_unmarked_file(path, true);
  REQUIRE(removed);
  CHECK(*removed == std::optional<std::uint64_t>(7));
  auto gone = file_attributes(path, LinkMode::no_follow);
  CHECK(gone && !gone->has_value());
}

// A marked temporary is published while its writer still holds it: linked
// and removed, or moved over a target, like any other file.
void marked_temporary_is_published_while_held() {
  std::string dir = fresh_dir("marked2");
  auto linked = create_marked_temporary(dir, ".a.json-", ".tmp");
  REQUIRE(linked);
  CHECK(linked->file.write_all(bytes_of("one")) && linked->file.flush());
  auto held = sweep_unmarked_file(linked->path, true);
  CHECK(held && !held->has_value());
  CHECK(link_new(linked->path, join_path(dir, "a.json")));
  CHECK(remove_file(linked->path));
  CHECK(linked->file.close());
  CHECK_EQ(read_text(join_path(dir, "a.json")), std::string("one"));

  REQUIRE(write_new(join_path(dir, "b.json"), "old"));
  auto moved = create_marked_temporary(dir, ".b.json-", ".tmp");
  REQUIRE(moved);
  CHECK(moved->file.write_all(bytes_of("new")) && moved->file.flush());
  CHECK(replace_file(moved->path, join_path(dir, "b.json")));
  CHECK(moved->file.close());
  CHECK_EQ(read_text(join_path(dir, "b.json")), std::string("new"));
  auto entries = list_directory(dir);
  REQUIRE(entries);
  CHECK_EQ(entries->size(), std::size_t{2});
}

// Starts the test client with creation flags `flags`, inheriting nothing.
bool start_wow(const std::string& path, DWORD flags, PROCESS_INFORMATION& info) {
  std::wstring program = to_wide(path);
  std::wstring line = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  return ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                          &startup, &info) != 0;
}

void job_ends_child_with_parent() {
  ChildOptions options;
  options.program = self_path;
  options.arguments = {"--spawn-sleeper", bin_dir};
  auto middle = ChildProcess::spawn(options);
  REQUIRE(middle);
  std::string line = line_of(*middle);
  std::uint32_t sleeper = 0;
  std::from_chars(line.data(), line.data() + line.size(), sleeper);
  REQUIRE(sleeper != 0);
  (void)middle->wait();  // it ends without closing anything itself
  CHECK(gone_within(sleeper, 10s));
}

// A child whose job placement fails never runs: it is terminated before
// its first instruction and the placement error comes back.
void failed_job_placement_ends_child() {
  PROCESS_INFORMATION info{};
  REQUIRE(start_wow(join_path(bin_dir, "Wow.exe"), CREATE_SUSPENDED | CREATE_NO_WINDOW, info));
  JobAssigner refuse = [](HANDLE) -> Result<HANDLE> {
    return fail(new_error("CHILD_JOB_ASSIGN_FAILED", "Windows read-only API failed"));
  };
  auto placed = place_suspended_child(info.hProcess, info.hThread, refuse);
  CHECK(!placed);
  CHECK(!placed && placed.error().code == "CHILD_JOB_ASSIGN_FAILED");
  CHECK_EQ(::WaitForSingleObject(info.hProcess, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 0;
  CHECK(::GetExitCodeProcess(info.hProcess, &code) && code == 1);
  ::CloseHandle(info.hProcess);
}

// Arguments outside the ANSI code page reach the program whole, as UTF-8;
// quoting and spaces split as the system splits them.
void unicode_arguments() {
  const std::vector<std::string> sent = {"na\xc3\xafve \xe2\x9c\x93", "\xce\xa3\xcf\x83", "plain", "a \"quoted\" b"};
  ChildOptions options;
  options.program = self_path;
  options.arguments = {"--echo-arguments"};
  options.arguments.insert(options.arguments.end(), sent.begin(), sent.end());
  auto child = ChildProcess::spawn(options);
  REQUIRE(child);
  for (const std::string& argument : sent) {
    std::string hex;
    for (unsigned char c : argument) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", c);
      hex += pair;
    }
    CHECK_EQ(line_of(*child), hex);
  }
  (void)child->wait();
}

// Bytes that text mode would change (CR LF, Ctrl-Z) pass both ways unchanged.
void binary_standard_streams() {
  ChildOptions options;
  options.program = self_path;
  options.arguments = {"--echo-binary"};
  auto child = ChildProcess::spawn(options);
  REQUIRE(child);
  const std::string sent("a\r\nb\x1a\nc\r\0d\n", 10);
  REQUIRE(child->write_stdin(sent));
  child->close_stdin();
  std::string got;
  std::byte buffer[256];
  for (;;) {
    auto n = child->read(ChildStream::stdout_stream, buffer);
    REQUIRE(n);
    if (*n == 0) break;
    got.append(reinterpret_cast<const char*>(buffer), *n);
  }
  CHECK_EQ(got, "binary\n" + sent);
  (void)child->wait();
}

// The job lets nothing break away: a grandchild that asks to leave it is
// refused, and one started detached ends with the child. (Kill on close is
// what JobEndsChildWithParent shows.)
void job_keeps_detached_descendants() {
  ChildOptions options;
  options.program = self_path;
  options.arguments = {"--spawn-detached", bin_dir};
  auto middle = ChildProcess::spawn(options);
  REQUIRE(middle);
  CHECK_EQ(line_of(*middle), std::string("breakaway refused"));
  std::string line = line_of(*middle);
  std::uint32_t detached = 0;
  std::from_chars(line.data(), line.data() + line.size(), detached);
  REQUIRE(detached != 0);
  CHECK(middle->end_and_wait());
  CHECK(gone_within(detached, 10s));
}

// A write the child never takes gives up at its deadline.
void write_ends_at_its_deadline() {
  ChildOptions options;
  options.program = self_path;
  options.arguments = {"--ignore-input"};
  auto child = ChildProcess::spawn(options);
  REQUIRE(child);
  CHECK_EQ(line_of(*child), std::string("ignoring"));
  const std::string bytes(4 << 20, 'x');
  auto written = child->write_stdin(bytes, monotonic_nanos() + 500'000'000);
  CHECK(!written && written.error().code == "CHILD_TIMEOUT");
  (void)child->end_and_wait();
}

void live_client() {
  auto client = start_client();
  REQUIRE(client);
  const std::uint32_t pid = client->child.pid();
  CHECK_EQ(client->info.find("pid")->as_u64(), std::uint64_t{pid});

  auto processes = list_processes();
  REQUIRE(processes);
  auto listed = std::find_if(processes->begin(), processes->end(), [&](auto& e) { return e.pid == pid; });
  REQUIRE(listed != processes->end());
  CHECK(ascii_iequal(listed->name, "Wow.exe"));
  auto path = query_process_image_path(pid);
  CHECK(path && ascii_iequal(path_file_name(*path), "Wow.exe"));

  auto h = ProcessHandle::open(pid);
  REQUIRE(h);
  auto image_path = h->image_path();
  CHECK(image_path && path && *image_path == *path);
  auto created = h->creation_time();
  CHECK(created && *created > 116444736000000000ull);
  CHECK(h->is_alive() == Result<bool>(true));

  const std::string marker = client->info.find("markerText")->as_string();
  std::vector<std::byte> out(marker.size());
  ReadOutcome r = h->read(client->address("marker"), out);
  CHECK_EQ(r.bytes_read, marker.size());
  CHECK(!r.error);
  CHECK(std::memcmp(out.data(), marker.data(), marker.size()) == 0);
  std::uint32_t u32 = 0;
  r = h->read(client->address("scalars") + 8, std::as_writable_bytes(std::span(&u32, 1)));
  CHECK_EQ(u32, 0xDEADBEEFu);

  // A read of the readable page and the NOACCESS page after it. Windows
  // copies the first 100 bytes and fails; Wine's ReadProcessMemory ignores
  // page protections (it reads through /proc/PID/mem) and copies them all.
  std::uint64_t page = client->address("readablePage");
  std::vector<std::byte> across(300);
  ReadOutcome partial = h->read(page + 4096 - 100, across);
  std::printf("  read into the NOACCESS page: %zu of 300 bytes\n", partial.bytes_read);
  CHECK(partial.bytes_read == 100 || partial.bytes_read == 300);
  CHECK((partial.bytes_read < 300) == partial.error.has_value());
  for (std::size_t i = 0; i < std::min<std::size_t>(partial.bytes_read, 100); ++i)
    CHECK_EQ(std::to_integer<unsigned>(across[i]), (3996 + i) % 251);
  auto readable = h->query_region(page);
  REQUIRE(readable);
  CHECK_EQ(readable->base, page);
  CHECK_EQ(readable->state, mem_state::commit);
  CHECK_EQ(readable->protect, page_protection::readwrite);
  auto noaccess = h->query_region(client->address("noAccessPage"));
  REQUIRE(noaccess);
  CHECK_EQ(noaccess->protect, page_protection::noaccess);
  auto map = h->region_map();
  REQUIRE(map);
  auto viewed = map->query(page);
  REQUIRE(viewed);
  CHECK(*viewed == *readable);

  auto modules = h->modules();
  REQUIRE(modules && !modules->empty());
  const ModuleEntry& main = modules->front();
  CHECK(ascii_iequal(main.name, "Wow.exe"));
  std::uint64_t marker_at = client->address("marker");
  CHECK(main.base <= marker_at && marker_at < main.base + main.size);
  auto image = h->query_region(marker_at);
  REQUIRE(image);
  CHECK_EQ(image->type, mem_type::image);
  CHECK_EQ(image->allocation_base, main.base);
  auto at_base = h->module_at_allocation_base(main.base);
  REQUIRE(at_base);
  CHECK_EQ(at_base->size, main.size);
  CHECK(ascii_iequal(at_base->name, "Wow.exe"));

  // Walk the whole map; where a readable region meets free memory, a read
  // across the border fails there. Windows answers the bytes before the
  // border; Wine answers none of them.
  std::uint64_t cursor = 0x10000, walked = 0;
  std::vector<RegionInfo> regions;
  while (cursor < 0x7FFFFFFF0000ull && walked < 100000) {
    auto region = h->query_region(cursor);
    if (!region) break;
    CHECK(region->size > 0);
    if (region->size == 0) break;
    regions.push_back(*region);
    cursor = region->base + region->size;
    ++walked;
  }
  std::printf("  walked %llu regions\n", static_cast<unsigned long long>(walked));
  CHECK(cursor >= 0x7FFFFFFF0000ull);
  bool stopped_at_border = false;
  for (std::size_t i = 0; i + 1 < regions.size() && !stopped_at_border; ++i) {
    const RegionInfo& a = regions[i];
    bool readable = (a.protect & 0xEE) != 0 && (a.protect & page_protection::guard) == 0;
    if (a.state != mem_state::commit || !readable) continue;
    if (regions[i + 1].state != mem_state::free) continue;
    ReadOutcome r2 = h->read(a.base + a.size - 100, across);
    stopped_at_border = r2.bytes_read <= 100 && r2.error && r2.error->code == "READ_PROCESS_MEMORY_FAILED";
    std::printf("  read across 0x%llx into free memory: %zu of 300 bytes\n",
                static_cast<unsigned long long>(a.base + a.size), r2.bytes_read);
  }
  CHECK(stopped_at_border);
  std::vector<std::byte> free_bytes(16);
  for (const RegionInfo& r : regions) {
    if (r.state != mem_state::free || r.base < 0x100000000ull) continue;
    ReadOutcome none = h->read(r.base, free_bytes);
    std::printf("  read of free memory at 0x%llx: %zu bytes\n", static_cast<unsigned long long>(r.base), none.bytes_read);
    break;
  }

  client->child.write_stdin("mutate\n");
  CHECK_EQ(line_of(client->child), std::string("{\"mutated\":1}"));
  r = h->read(client->address("scalars") + 8, std::as_writable_bytes(std::span(&u32, 1)));
  CHECK_EQ(u32, 0xDEADBEF0u);

  client->child.write_stdin("exit\n");
  CHECK_EQ(line_of(client->child), std::string("{\"exiting\":true}"));
  (void)client->child.wait();
  CHECK(h->is_alive() == Result<bool>(false));
  CHECK(h->creation_time() == created);

  auto zero = ProcessHandle::open(0);
  CHECK(!zero && zero.error().code == "INVALID_PID");
}

int hold_lock(const std::string& path) {
  auto lock = FileLock::acquire(path);
  if (!lock) return 2;
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(1s);
}

int hold_temporary(const std::string& folder) {
  auto made = create_marked_temporary(folder, "", ".tmp");
  if (!made || !made->file.write_all(bytes_of("partial")) || !made->file.flush()) return 2;
  std::printf("%s\n", made->path.c_str());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(1s);
}

int spawn_sleeper(const std::string& folder) {
  ChildOptions options;
  options.program = join_path(folder, "Wow.exe");
  auto child = ChildProcess::spawn(options);
  if (!child) return 2;
  std::printf("%u\n", static_cast<unsigned>(child->pid()));
  std::fflush(stdout);
  std::_Exit(0);  // no destructors: only the system closes the job handle
}

int spawn_detached(const std::string& folder) {
  const std::string program = join_path(folder, "Wow.exe");
  PROCESS_INFORMATION info{};
  const DWORD detached = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  const bool broke_away = start_wow(program, detached | CREATE_BREAKAWAY_FROM_JOB, info);
  std::printf("%s\n", broke_away ? "breakaway allowed" : "breakaway refused");
  if (!broke_away && !start_wow(program, detached, info)) return 2;
  std::printf("%u\n", static_cast<unsigned>(info.dwProcessId));
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(1s);
}

int ignore_input() {
  std::printf("ignoring\n");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(1s);
}

// Prints each argument after the mode as its UTF-8 bytes in hex, one a line.
int echo_arguments(int argc, char** argv) {
  std::vector<std::string> arguments = program_arguments(argc, argv);
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    for (unsigned char c : arguments[i]) std::printf("%02x", c);
    std::printf("\n");
  }
  std::fflush(stdout);
  return 0;
}

int echo_binary() {
  use_binary_standard_streams();
  const bool binary = _setmode(_fileno(stdout), _O_BINARY) == _O_BINARY &&
                      _setmode(_fileno(stdin), _O_BINARY) == _O_BINARY;
  if (!write_standard_output(bytes_of(binary ? "binary\n" : "text\n"))) return 2;
  std::byte buffer[256];
  for (;;) {
    auto n = read_standard_input(buffer);
    if (!n) return 2;
    if (*n == 0) return 0;
    if (!write_standard_output(std::span<const std::byte>(buffer, *n))) return 2;
  }
}

}  // namespace
}  // namespace kelbrin::platform

int main(int argc, char** argv) {
  using namespace kelbrin::platform;
  if (argc == 3 && std::strcmp(argv[1], "--hold-lock") == 0) return hold_lock(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--hold-temporary") == 0) return hold_temporary(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--spawn-sleeper") == 0) return spawn_sleeper(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "--echo-binary") == 0) return echo_binary();
  if (argc == 3 && std::strcmp(argv[1], "--spawn-detached") == 0) return spawn_detached(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "--ignore-input") == 0) return ignore_input();
  if (argc >= 2 && std::strcmp(argv[1], "--echo-arguments") == 0) return echo_arguments(argc, argv);
  if (argc != 3) {
    std::printf("usage: platform_win32_test <program folder> <scratch folder>\n");
    return 2;
  }
  bin_dir = argv[1];
  scratch_dir = argv[2];
  self_path = join_path(bin_dir, "platform_win32_test.exe");
  (void)create_directories(scratch_dir);
  return kelbrin::check::run({
      {"Paths", paths},
      {"WideStrings", wide_strings},
      {"Services", services},
      {"ByteSearch", byte_search},
      {"DriveRootIsNotALink", drive_root_is_not_a_link},
      {"FileTimeResolutions", file_time_resolutions},
      {"FilesAndLinks", files_and_links},
      {"BusyFilesAreWaitedOut", busy_files_are_waited_out},
      {"HeldFilesAreToldInUse", held_files_are_told_in_use},
      {"LockIsNotReentrant", lock_is_not_reentrant},
      {"LockWaitsForKilledHolder", lock_waits_for_killed_holder},
      {"MarkedTemporaryOfAnotherProcess", marked_temporary_of_another_process},
      {"MarkedTemporaryIsPublishedWhileHeld", marked_temporary_is_published_while_held},
      {"JobEndsChildWithParent", job_ends_child_with_parent},
      {"FailedJobPlacementEndsChild", failed_job_placement_ends_child},
      {"JobKeepsDetachedDescendants", job_keeps_detached_descendants},
      {"WriteEndsAtItsDeadline", write_ends_at_its_deadline},
      {"BinaryStandardStreams", binary_standard_streams},
      {"UnicodeArguments", unicode_arguments},
      {"LiveClient", live_client},
  });
}
