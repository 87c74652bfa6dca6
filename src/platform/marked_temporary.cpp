#include "platform/marked_temporary.h"

#include "platform/file_lock.h"
#include "platform/path.h"
#include "platform/random.h"

namespace kelbrin::platform {
namespace {

// Whether `path` still leads to the open `file`: a sweep that took the
// file before its writer marked it has removed the name.
Result<bool> still_named(const File& file, std::string_view path) {
  KELBRIN_TRY(FileIdentity mine, file.identity());
  auto again = File::open_read_regular(path);
  if (!again || !*again) return false;
  KELBRIN_TRY(FileIdentity named, (*again)->identity());
  return named.volume_serial == mine.volume_serial && named.file_index == mine.file_index;
}

}  // namespace

Result<MarkedTemporary> create_marked_temporary(std::string_view folder, std::string_view prefix,
                                                std::string_view suffix) {
  for (unsigned attempt = 0; attempt < marked_temporary_attempts; ++attempt) {
    KELBRIN_TRY(std::string uuid, random_uuid_v4());
    std::string path = join_path(folder, std::string(prefix) + uuid + std::string(suffix));
    KELBRIN_TRY(File file, File::create_new(path));
    KELBRIN_CHECK(FileLock::mark_in_use(file));
    KELBRIN_TRY(bool kept, still_named(file, path));
    if (kept) return MarkedTemporary{std::move(path), std::move(uuid), std::move(file)};
  }
  return fail(error_code::temporary_file_swept,
              "every new temporary file was removed by a sweep before it was marked: " + std::string(folder));
}

Result<std::optional<std::uint64_t>> sweep_unmarked_file(std::string_view path, bool remove) {
  KELBRIN_TRY(std::optional<FileLock> taken, FileLock::take_unused(path));
  if (!taken) return std::optional<std::uint64_t>();
  KELBRIN_TRY(std::optional<std::uint64_t> length, taken->file().regular_file_size());
  if (remove) KELBRIN_CHECK(remove_file(path));
  return std::optional<std::uint64_t>(length.value_or(0));
}

}  // namespace kelbrin::platform
