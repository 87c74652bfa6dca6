/*
 * Drives the platform file layer against a real Linux file system and checks both its results and
 * its exact error texts. Each test makes its own temporary folder, puts files in it with
 * write_text, calls one group of operations, and looks at what is left on disk, often through
 * read_text. Named pipes, /proc and /dev entries stand in for files that block, report no length
 * or refuse writes. Failures the kernel will not give on demand are injected through a
 * process-wide call hook, which a test must clear again before it goes on.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/file_hooks.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "temp_folder.h"

namespace kelbrin::platform {
namespace {

using testing::TempFolder;

// The result only points into the string passed in, so that string has to outlive the call that
// uses the bytes. No terminator is included.
std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// The path must be free, because create_new refuses a name that exists. A failed assertion here
// returns from this helper alone; the calling test runs on with the failure recorded.
void write_text(const std::string& path, std::string_view text) {
  auto file = File::create_new(path);
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_TRUE(file->write_all(bytes_of(text)));
  ASSERT_TRUE(file->flush());
  ASSERT_TRUE(file->close());
}

// Reads at most 1 MiB. A failed read is recorded and comes back as an empty string, so a caller's
// comparison can still run.
std::string read_text(const std::string& path) {
  auto text = read_whole_file(path, 1 << 20);
  EXPECT_TRUE(text) << text.error().message;
  return text.value_or("");
}

TEST(Files, CreateNewNeverOpensAnExistingName) {
  TempFolder dir;
  write_text(dir / "a", "first");
  auto again = File::create_new(dir / "a");
  ASSERT_FALSE(again);
  // Compares the whole error, so the path detail added by error_at_path is checked along with the
  // code and the message.
  EXPECT_EQ(again.error(), error_at_path(error_from_os(EEXIST, "File exists"), dir / "a"));
  EXPECT_EQ(read_text(dir / "a"), "first");
}

TEST(Files, WriteBackStartsOnFilesAndIsHarmlessElsewhere) {
  TempFolder dir;
  // 12305 bytes: three blocks of 4096 and a tail of 17, so the length is no multiple of the block
  // size.
  const std::string text(3 * 4096 + 17, 'w');
  auto file = File::create_new(dir / "big");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_all(bytes_of(text)));
  // Part of the file, all of it, and a range past its end.
  for (auto [offset, length] : {std::pair<std::uint64_t, std::uint64_t>{0, 4096}, {0, text.size()}, {1 << 20, 4096}}) {
    // Only success can be checked here, as starting write-back has no visible result. The read at
    // the end shows that it left the content alone.
    EXPECT_TRUE(file->start_write_back(offset, length)) << offset << " " << length;
  }
  ASSERT_TRUE(file->flush());
  ASSERT_TRUE(file->close());
  EXPECT_EQ(read_text(dir / "big"), text);
  // A pipe has nothing to write back: no error.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Opening the /proc name gives the File a descriptor of its own, so both ends in fds still have
  // to be closed by hand. The read end stays open meanwhile, which is why the open for writing
  // finds a reader.
  auto pipe_end = File::open_existing_for_write("/proc/self/fd/" + std::to_string(fds[1]));
  ASSERT_TRUE(pipe_end) << pipe_end.error().message;
  EXPECT_TRUE(pipe_end->start_write_back(0, 4096));
  ASSERT_TRUE(pipe_end->close());
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Files, LinkNeverReplacesAnExistingFile) {
  TempFolder dir;
  write_text(dir / "tmp", "new");
  write_text(dir / "target", "old");
  auto linked = link_new(dir / "tmp", dir / "target");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, "IO_ERROR");
  EXPECT_EQ(read_text(dir / "target"), "old");
  // Into a free name it publishes the same file under both names.
  ASSERT_TRUE(link_new(dir / "tmp", dir / "published"));
  EXPECT_EQ(read_text(dir / "published"), "new");
  // Both names are hard links to one file, so removing the first must leave the content readable
  // under the second.
  ASSERT_TRUE(remove_file(dir / "tmp"));
  EXPECT_EQ(read_text(dir / "published"), "new");
}

// A volume without hard links or a no-replace rename (exFAT, FAT: link
// fails EPERM, renameat2 with RENAME_NOREPLACE EINVAL) still publishes a
// new name whole, and still never replaces a name that is taken.
TEST(Files, PlaceNewWorksWithoutLinksOrANoReplaceRename) {
  if (!file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  TempFolder dir;
  write_text(dir / "taken", "old");
  // The order matters: the "free" round moves tmp away, which lets write_text create it again for
  // "taken". The other way round, the refused file would still be there and create_new would fail.
  const struct {
    std::string name;
    bool published;
  } cases[] = {{"free", true}, {"taken", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir / "tmp", "new");
    int renames = 0;
    // Every link call fails, but only the first rename does: renames++ yields 0 once, then 1, and
    // later renames reach the file system. That leaves place_new a plain rename as its last way to
    // publish.
    set_file_call_hook([&](FileCall call, std::string_view) -> Result<void> {
      if (call == FileCall::link) return fail(io_error(EPERM));
      if (call == FileCall::rename && renames++ == 0) return fail(io_error(EINVAL));
      return {};
    });
    auto placed = place_new(dir / "tmp", dir / c.name);
    // The hook holds a reference to the local renames counter and applies to the whole process, so
    // it is removed before that counter goes out of scope and before the checks below touch files.
    set_file_call_hook({});
    EXPECT_EQ(placed.has_value(), c.published) << (placed ? "" : placed.error().message);
    EXPECT_EQ(read_text(dir / c.name), c.published ? "new" : "old");
    // Publishing uses up the temporary name; a refusal leaves it in place for the caller.
    EXPECT_EQ(std::filesystem::exists(dir / "tmp"), !c.published);
    if (!placed) {
      EXPECT_NE(placed.error().message.find("exists"), std::string::npos) << placed.error().message;
    }
  }
}

TEST(Files, ReplaceMovesOverTheTarget) {
  TempFolder dir;
  write_text(dir / "tmp", "new");
  write_text(dir / "target", "old");
  ASSERT_TRUE(replace_file(dir / "tmp", dir / "target"));
  EXPECT_EQ(read_text(dir / "target"), "new");
  // An absent name is a successful answer holding an empty optional, hence the two separate
  // checks. With no_follow, even a dangling link left at tmp would be noticed.
  auto gone = file_attributes(dir / "tmp", LinkMode::no_follow);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
}

TEST(Files, AttributesSeeLinksOnlyWhenNotFollowing) {
  TempFolder dir;
  write_text(dir / "file", "12345");
  ASSERT_TRUE(create_directory(dir / "sub"));
  std::filesystem::create_directory_symlink(dir / "sub", dir / "link");
  struct Case {
    std::string path;
    LinkMode mode;
    FileKind kind;
    bool is_link;
    std::uint64_t size;
  };
  // The last two rows ask about the same link: followed, it is the directory with is_link false;
  // not followed, it is a symlink whose size is the length of the target text stored in it.
  const Case cases[] = {
      {dir / "file", LinkMode::follow, FileKind::regular, false, 5},
      {dir / "sub", LinkMode::follow, FileKind::directory, false, 0},  // 0 as on Windows
      {dir / "link", LinkMode::follow, FileKind::directory, false, 0},
      {dir / "link", LinkMode::no_follow, FileKind::symlink, true, (dir / "sub").size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = file_attributes(c.path, c.mode);
    ASSERT_TRUE(a && a->has_value());
    EXPECT_EQ((*a)->kind, c.kind);
    EXPECT_EQ((*a)->is_link, c.is_link);
    EXPECT_EQ((*a)->size, c.size);
    EXPECT_GT((*a)->last_write_time, 116444736000000000ull);
  }
  // Linux reports ENOENT for a missing name but ENOTDIR for a path that goes through a regular
  // file, as "file/below" does. Both must count as absent and not as errors.
  for (std::string missing : {dir / "none", dir / "file/below", dir / "none/below"}) {
    auto a = file_attributes(missing, LinkMode::follow);
    ASSERT_TRUE(a) << missing;
    EXPECT_FALSE(a->has_value()) << missing;
  }
}

TEST(Files, RegularFileTestSeesNeitherFoldersNorLinks) {
  TempFolder dir;
  write_text(dir / "file", "12345");
  write_text(dir / "empty", "");
  ASSERT_TRUE(create_directory(dir / "sub"));
  std::filesystem::create_symlink(dir / "file", dir / "file-link");
  std::filesystem::create_directory_symlink(dir / "sub", dir / "sub-link");
  std::filesystem::create_symlink(dir / "none", dir / "dangling");
  // Nothing ever opens the other end of this FIFO, so a check that opened it in blocking mode
  // would hang here.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A link to a regular file is false as well, so the answer is about the name itself and not
  // about what it leads to. Names that cannot be looked up also give false.
  const std::pair<std::string, bool> cases[] = {
      {dir / "file", true},       {dir / "empty", true},     {dir / "sub", false},
      {dir / "file-link", false}, {dir / "sub-link", false}, {dir / "dangling", false},
      {dir / "fifo", false},      {dir / "none", false},     {dir / "file/below", false},
      {"", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(names_regular_file(path), expected) << path;
}

TEST(Files, CanonicalPathResolvesLinks) {
  TempFolder dir;
  ASSERT_TRUE(create_directories(dir / "x/y"));
  write_text(dir / "x/y/f", "");
  std::filesystem::create_directory_symlink(dir / "x", dir / "lx");
  auto real = canonical_path(dir / "x/y/f");
  ASSERT_TRUE(real);
  // The expected value comes from the standard library and not from the folder's own path, since
  // the temporary folder may itself be reached through a link.
  EXPECT_EQ(*real, std::filesystem::canonical(dir / "x/y/f").string());
  // Here "lx" has to become "x" and the "." has to vanish for the two results to be equal.
  EXPECT_EQ(canonical_path(dir / "lx/./y/f"), real);
  EXPECT_EQ(canonical_path(dir / "x/y"), std::filesystem::canonical(dir / "x/y").string());
  // The last component has to exist too; a path is not completed by text alone.
  EXPECT_FALSE(canonical_path(dir / "missing"));
}

TEST(Files, IdentityFollowsContentChanges) {
  TempFolder dir;
  write_text(dir / "f", "abc");
  auto file = File::open_read(dir / "f");
  ASSERT_TRUE(file);
  auto first = file->identity();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 3u);
  // Two queries with no change between them must compare equal, or callers would see changes that
  // never happened.
  EXPECT_EQ(file->identity(), first);
  {
    // Appending keeps the same file on disk, so only the size and times can move. The inner block
    // closes the stream, which writes its buffer out before the second query.
    std::ofstream out(dir / "f", std::ios::app);
    out << "de";
  }
  auto second = file->identity();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size, 5u);
  // The handle opened earlier sees the change made through another one: the size goes from 3 to 5
  // and the file index stays, yet the identities differ as a whole.
  EXPECT_EQ(second->file_index, first->file_index);
  EXPECT_NE(second, first);
}

TEST(Files, WholeFileReadIsBounded) {
  TempFolder dir;
  write_text(dir / "f", std::string(100, 'x'));
  // The bound is inclusive: 100 bytes pass with a bound of 100. With 99 the call fails outright
  // and does not return the first 99 bytes.
  EXPECT_TRUE(read_whole_file(dir / "f", 100));
  auto over = read_whole_file(dir / "f", 99);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "file is larger than 99 bytes");
}

// The bounded read: exact-length files at and below the cap, files whose
// length the metadata does not tell (a /proc file reports 0, a device none).
TEST(Files, BoundedReadTakesLengthFromMetadataAndStopsAtTheCap) {
  TempFolder dir;
  std::string text;
  // Counting numbers make the text differ from place to place, so a block that was skipped,
  // repeated or shifted would break the comparison. It stops at the first length of 300000 or
  // more.
  for (int i = 0; text.size() < 300000; ++i) text += std::to_string(i) + ",";
  write_text(dir / "f", text);
  struct Case {
    std::uint64_t cap;
    std::size_t expected;
  };
  // The caps lie at zero, just around the file's length and far above it. With the last one, 1
  // TiB, a buffer sized by the cap and not by the file would ask for far too much memory.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{text.size() - 1, text.size() - 1},
                       Case{text.size(), text.size()}, Case{text.size() + 1, text.size()},
                       Case{std::uint64_t{1} << 40, text.size()}}) {
    auto file = File::open_read(dir / "f");
    ASSERT_TRUE(file);
    auto bytes = read_file_prefix(*file, c.cap);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(*bytes, text.substr(0, c.expected)) << c.cap;
    // The second reader gets a fresh handle, so its result cannot depend on the position the first
    // one left behind.
    auto again = File::open_read(dir / "f");
    ASSERT_TRUE(again);
    auto vector = read_file_prefix_bytes(*again, c.cap);
    ASSERT_TRUE(vector);
    EXPECT_EQ(std::string(vector->begin(), vector->end()), text.substr(0, c.expected)) << c.cap;
  }

  auto status = File::open_read("/proc/self/status");
  ASSERT_TRUE(status);
  auto size = status->regular_file_size();
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, std::optional<std::uint64_t>(0));
  // The reported length is 0 although there is text to read, so a zero length must not be taken as
  // the end of the file.
  auto status_text = read_file_prefix(*status, 1 << 20);
  ASSERT_TRUE(status_text);
  EXPECT_TRUE(status_text->starts_with("Name:")) << *status_text;

  auto zero = File::open_read("/dev/zero");
  ASSERT_TRUE(zero);
  // No value means that the length is unknown, which differs from the known 0 above.
  EXPECT_EQ(*zero->regular_file_size(), std::nullopt);
  // /dev/zero never ends, so the cap alone stops this read; it must be filled exactly.
  auto zeros = read_file_prefix(*zero, 200001);
  ASSERT_TRUE(zeros);
  EXPECT_EQ(zeros->size(), 200001u);
  // The length 1 has to be given. Built from the literal alone, the view would be empty, and the
  // search would then report the first byte as a mismatch.
  EXPECT_EQ(zeros->find_first_not_of(std::string_view("\0", 1)), std::string::npos);
}

TEST(Files, DirectoriesListAndCurrent) {
  TempFolder dir;
  ASSERT_TRUE(create_directories(dir / "a/b/c"));
  // Comparing with false tells "already there" from an error; EXPECT_FALSE on the result would
  // accept both.
  EXPECT_EQ(create_directory(dir / "a"), false);  // already there
  write_text(dir / "a/file", "");
  std::filesystem::create_symlink(dir / "a/file", dir / "a/link");
  auto listed = list_directory(dir / "a");
  ASSERT_TRUE(listed);
  // The file system returns entries in no fixed order, so they are sorted before being checked by
  // index.
  std::sort(listed->begin(), listed->end(), [](auto& x, auto& y) { return x.name < y.name; });
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].name, "b");
  EXPECT_EQ((*listed)[0].kind, FileKind::directory);
  EXPECT_EQ((*listed)[1].name, "file");
  EXPECT_EQ((*listed)[1].kind, FileKind::regular);
  // The link leads to a regular file but is listed by its own kind.
  EXPECT_EQ((*listed)[2].kind, FileKind::symlink);
  EXPECT_FALSE(list_directory(dir / "none"));
  EXPECT_FALSE(remove_directory(dir / "a"));  // not empty
  ASSERT_TRUE(remove_directory(dir / "a/b/c"));

  auto cwd = current_directory();
  ASSERT_TRUE(cwd);
  EXPECT_EQ(*cwd, std::filesystem::current_path().string());
  EXPECT_TRUE(is_absolute_path(*cwd));

  auto self = current_executable_path();
  ASSERT_TRUE(self);
  EXPECT_TRUE(is_absolute_path(*self));
  // This ties the test to the name of the binary it is built into.
  EXPECT_TRUE(self->ends_with("/test_platform")) << *self;
}

}  // namespace
}  // namespace kelbrin::platform

namespace kelbrin::platform {
namespace {

using testing::TempFolder;

// A named FIFO nobody writes to fails after the wait bound instead of
// blocking in open; one whose writer shows up in time, and a pipe made with
// its writer, read normally.
TEST(Files, FifoReadsWaitAtMostTheBound) {
  TempFolder dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // With no writer at all, the open itself reports the failure, so no File exists to read from.
  auto silent = File::open_read(fifo, 100);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().code, "IO_ERROR");
  EXPECT_EQ(silent.error().message, fifo_no_data_message);

  // The writer runs in its own thread because a blocking open for writing and the open for reading
  // below wait for each other; on one thread neither would finish.
  std::thread writer([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY);  // waits for the reader below
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "{}", 2), 2);
    ::close(fd);
  });
  auto fed = File::open_read(fifo, 10000);
  ASSERT_TRUE(fed) << fed.error().message;
  std::byte buffer[8];
  std::string got;
  // The two bytes may come in one read or in two, so the loop collects until a read returns 0,
  // which on a FIFO means that the writer has closed its end.
  for (;;) {
    auto n = fed->read(buffer);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(reinterpret_cast<const char*>(buffer), *n);
  }
  writer.join();
  EXPECT_EQ(got, "{}");

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The wait bound is 0 here, so the open can only succeed if a pipe whose writer is present needs
  // no wait.
  auto anonymous = File::open_read("/proc/self/fd/" + std::to_string(ends[0]), 0);
  EXPECT_TRUE(anonymous) << "a pipe made with its writer is not waited for";
  ::close(ends[0]);
  ::close(ends[1]);
}

// Writing in place never creates, truncates or waits for a FIFO's reader.
TEST(Files, OpenExistingForWrite) {
  TempFolder dir;
  // The full text fixes the error number as well: a missing file is refused and not created.
  EXPECT_EQ(File::open_existing_for_write(dir / "absent").error().message,
            "No such file or directory (os error 2)");
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Linux gives this error when a FIFO is opened for writing without blocking and has no reader. A
  // blocking open would hang instead.
  EXPECT_EQ(File::open_existing_for_write(fifo).error().message,
            "No such device or address (os error 6)");
  // /dev/full opens normally and fails each write with "no space", so a full disk can be tested
  // without filling one.
  auto full = File::open_existing_for_write("/dev/full");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->write_all(std::as_bytes(std::span("x", 1))).error().message,
            "No space left on device (os error 28)");
}

// Yields a marker instead of failing when the detail is absent or not a string, so the comparison
// prints what is missing.
std::string path_detail(const Error& error) {
  const json::Value* path = error.details.is_object() ? error.details.find("path") : nullptr;
  return path != nullptr && path->is_string() ? path->as_string() : "(no path)";
}

// Drops the value and keeps the error, so that calls with different result types fit in one table.
template <class T>
Result<void> outcome(const Result<T>& result) {
  if (!result) return fail(result.error());
  return {};
}

// Every failed call names the path it was given, or the open file's: a
// full disk, a missing name, a name in the way, a hook's injected failure.
TEST(Files, FailedCallsNameTheirPath) {
  TempFolder dir;
  write_text(dir / "file", "x");
  auto full = File::open_existing_for_write("/dev/full");
  ASSERT_TRUE(full);
  // The calls run while this table is being built, from top to bottom; the loop below only
  // inspects their stored results.
  const struct {
    std::string_view call;
    Result<void> result;
    std::string path;
  } cases[] = {
      {"write on a full disk", full->write_all(bytes_of("x")), "/dev/full"},
      {"open_read of a missing name", outcome(File::open_read(dir / "missing")), dir / "missing"},
      {"create_new of an existing name", outcome(File::create_new(dir / "file")), dir / "file"},
      {"create_directory under a file", outcome(create_directory(dir / "file/inner")), dir / "file/inner"},
      {"list_directory of a missing folder", outcome(list_directory(dir / "missing")), dir / "missing"},
      {"remove_file of a missing name", remove_file(dir / "missing"), dir / "missing"},
      {"link_new onto an existing name", link_new(dir / "file", dir / "file"), dir / "file"},
      {"read_whole_file past its bound", outcome(read_whole_file(dir / "file", 0)), dir / "file"},
      // Not UTF-8: named with U+FFFD, so that the answer stays JSON text.
      {"open_read of a name that is not UTF-8", outcome(File::open_read(dir / "bad\xff")), dir / "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.call;
    EXPECT_EQ(c.result.error().code, "IO_ERROR") << c.call;
    EXPECT_EQ(path_detail(c.result.error()), c.path) << c.call;
  }
  // A plain return and not a skip, because the table above has already been checked without hooks.
  if (!file_hooks_enabled) return;
  // Only flush is made to fail, so create_new still succeeds and the error arises on a file that
  // is open.
  set_file_call_hook([](FileCall call, std::string_view) -> Result<void> {
    if (call == FileCall::flush) return fail(disk_full_error());
    return {};
  });
  auto made = File::create_new(dir / "flushed");
  ASSERT_TRUE(made);
  auto flushed = made->flush();
  set_file_call_hook({});
  ASSERT_FALSE(flushed);
  // flush takes no path, so the name has to come from what the File remembers of its opening.
  EXPECT_EQ(path_detail(flushed.error()), dir / "flushed");
}

}  // namespace
}  // namespace kelbrin::platform
