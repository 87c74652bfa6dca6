#include "cli/host_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/read_inputs.h"
#include "core/utf8_path.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/random.h"

namespace kelbrin::cli::host {
namespace {

namespace fs = std::filesystem;

// Ends the name of the temporary sibling an output is written to first.
constexpr char temporary_suffix[] = ".kelbrin-tmp";

// Chunk size of bounded reads, bytes: few calls, and never much held past the bound.
constexpr std::size_t read_chunk_bytes = 1 << 16;

std::string text_of(const fs::path& path) { return path_utf8(path); }

Result<std::optional<platform::FileAttributes>> attributes(const fs::path& path) {
  return platform::file_attributes(text_of(path), platform::LinkMode::follow);
}

}  // namespace

Result<fs::path> current_directory() {
  KELBRIN_TRY(std::string cwd, platform::current_directory());
  return utf8_path(cwd);
}

bool exists(const fs::path& path) {
  auto found = attributes(path);
  return found && found->has_value();
}

Result<std::uint64_t> file_size(const fs::path& path) {
  KELBRIN_TRY(std::optional<platform::FileAttributes> found, attributes(path));
  if (!found) return fail(platform::error_at_path(platform::file_not_found_error(), text_of(path)));
  return found->kind == platform::FileKind::regular ? found->size : 0;
}

Result<fs::path> canonical(const fs::path& path) {
  KELBRIN_TRY(std::string resolved, platform::canonical_path(text_of(path)));
  return utf8_path(resolved);
}

Result<void> create_directories(const fs::path& path) {
  return platform::create_directories(text_of(path));
}

Result<std::string> read_file_prefix(const fs::path& path, std::size_t max_bytes) {
  KELBRIN_TRY(platform::File file, platform::File::open_read(text_of(path)));
  note_read_input(file, text_of(path));
  return platform::read_file_prefix(file, max_bytes);
}

Result<std::string> read_stdin_prefix(std::size_t max_bytes) {
  std::string bytes;
  while (bytes.size() < max_bytes) {
    std::size_t old_size = bytes.size();
    std::size_t want = std::min(read_chunk_bytes, max_bytes - old_size);
    bytes.resize(old_size + want);
    std::size_t got = std::fread(bytes.data() + old_size, 1, want, stdin);
    bytes.resize(old_size + got);
    if (got == want) continue;
    if (std::ferror(stdin)) {
      if (errno == EINTR) {
        std::clearerr(stdin);
        continue;
      }
      return fail(error_from_os(errno, std::strerror(errno)));
    }
    break;  // end of input
  }
  return bytes;
}

Result<void> replace_file(const fs::path& path, std::string_view bytes, bool overwrite) {
  return replace_file_with(path, overwrite, [bytes](const WriteBytes& write) {
    return write(std::as_bytes(std::span(bytes.data(), bytes.size())));
  });
}

Result<void> replace_file_with(const fs::path& path, bool overwrite, const ProduceBytes& produce) {
  fs::path target = path;
  KELBRIN_TRY(std::optional<platform::FileAttributes> found, attributes(path));
  // The file a link that named nothing was made to name, removed again
  // when the write fails.
  std::optional<std::string> made_target;
  if (!found && overwrite) {
    KELBRIN_TRY(std::optional<platform::FileAttributes> entry,
                platform::file_attributes(text_of(path), platform::LinkMode::no_follow));
    if (entry && entry->is_link) {
      // A link is written through whether its file exists yet or not: the
      // file is made through the link first, then replaced as below.
      KELBRIN_TRY(platform::File made, platform::File::open_or_create(text_of(path)));
      KELBRIN_CHECK(made.close());
      KELBRIN_TRY(fs::path named, host::canonical(path));
      made_target = text_of(named);
      KELBRIN_TRY(found, attributes(path));
    }
  }
  if (found && overwrite) {
    if (found->kind != platform::FileKind::regular && found->kind != platform::FileKind::directory) {
      // A device, FIFO or socket (or a link to one) is written in place,
      // never replaced by a file.
      KELBRIN_TRY(platform::File file, platform::File::open_existing_for_write(text_of(path)));
      KELBRIN_CHECK(produce([&](std::span<const std::byte> bytes) { return file.write_all(bytes); }));
      return file.close();
    }
    // A link to a file replaces the file it names and stays a link.
    KELBRIN_TRY(std::optional<platform::FileAttributes> entry,
                platform::file_attributes(text_of(path), platform::LinkMode::no_follow));
    if (entry && entry->is_link) {
      KELBRIN_TRY(fs::path named, host::canonical(path));
      target = std::move(named);
    }
  }
  // Short and of fixed length, so that any legal target name has one.
  KELBRIN_TRY(std::string suffix, platform::random_uuid_v4());
  fs::path temporary = target;
  temporary.replace_filename(utf8_path("." + suffix + temporary_suffix));
  const std::string temporary_text = text_of(temporary);
  auto abandon = [&](Error error) -> Result<void> {
    (void)platform::remove_file(temporary_text);
    if (made_target) (void)platform::remove_file(*made_target);
    return fail(platform::error_at_destination(std::move(error), temporary_text, text_of(path)));
  };
  Result<platform::File> created = platform::File::create_new(temporary_text);
  if (!created) return abandon(std::move(created).error());
  platform::File file = std::move(*created);
  if (auto w = produce([&](std::span<const std::byte> bytes) { return file.write_all(bytes); });
      !w) {
    (void)file.close();
    return abandon(w.error());
  }
  if (auto f = file.flush(); !f) return abandon(f.error());
  if (auto c = file.close(); !c) return abandon(c.error());
  if (overwrite) {
    if (auto r = platform::replace_file(temporary_text, text_of(target)); !r)
      return abandon(r.error());
    return {};
  }
  // A new link never replaces an existing file: the no-clobber move.
  if (auto l = platform::place_new(temporary_text, text_of(target)); !l) return abandon(l.error());
  (void)platform::remove_file(temporary_text);
  return {};
}

Result<fs::path> executable_path() {
  KELBRIN_TRY(std::string self, platform::current_executable_path());
  return utf8_path(self);
}

std::optional<std::string> environment(const char* name) {
  return platform::environment_variable(name);
}

std::uint64_t unix_millis_now() { return platform::unix_time_millis(); }

}  // namespace kelbrin::cli::host
