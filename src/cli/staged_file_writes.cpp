#include "cli/staged_file_writes.h"
#include "core/utf8_path.h"

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/random.h"

namespace kelbrin::cli {
namespace {

// Ends the name of a temporary sibling (the same mark as every other output).
constexpr std::string_view temporary_suffix = ".kelbrin-tmp";

Result<std::string> temporary_sibling(const std::filesystem::path& path) {
  KELBRIN_TRY(std::string name, platform::random_uuid_v4());
  std::filesystem::path temporary = path;
  temporary.replace_filename(utf8_path("." + name + std::string(temporary_suffix)));
  return path_utf8(temporary);
}

Result<void> write_temporary(const std::string& temporary, std::string_view bytes) {
  KELBRIN_TRY(platform::File file, platform::File::create_new(temporary));
  KELBRIN_CHECK(file.write_all(std::as_bytes(std::span(bytes.data(), bytes.size()))));
  KELBRIN_CHECK(file.flush());
  return file.close();
}

Result<void> move_into_place(const std::string& temporary, const std::filesystem::path& path,
                             bool overwrite) {
  if (overwrite) return platform::replace_file(temporary, path_utf8(path));
  // A new link never replaces an existing file: the no-clobber move.
  KELBRIN_CHECK(platform::place_new(temporary, path_utf8(path)));
  (void)platform::remove_file(temporary);
  return {};
}

}  // namespace

Result<void> write_files_staged(std::span<const StagedFile> files, bool overwrite) {
  std::vector<std::string> temporaries;
  auto abandon = [&](std::size_t from, Error error) -> Result<void> {
    for (std::size_t i = from; i < temporaries.size(); ++i) {
      (void)platform::remove_file(temporaries[i]);
    }
    return fail(std::move(error));
  };
  for (const StagedFile& file : files) {
    Result<std::string> temporary = temporary_sibling(file.path);
    if (!temporary) return abandon(0, temporary.error());
    temporaries.push_back(*temporary);
    if (auto written = write_temporary(temporaries.back(), file.bytes); !written) {
      return abandon(0, platform::error_at_destination(written.error(), temporaries.back(), path_utf8(file.path)));
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto moved = move_into_place(temporaries[i], files[i].path, overwrite); !moved) {
      return abandon(i, platform::error_at_destination(moved.error(), temporaries[i], path_utf8(files[i].path)));
    }
  }
  return {};
}

}  // namespace kelbrin::cli
