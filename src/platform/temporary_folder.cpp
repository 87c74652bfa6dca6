// The parts of the scratch folder that do not depend on the system.
#include "platform/temporary_folder.h"

#include <utility>

#include "platform/files.h"
#include "platform/path.h"
#include "platform/random.h"

namespace kelbrin::platform {

// Works depth first, since a directory must be empty before it can be removed. The first failure
// ends the walk and leaves the remaining entries in place.
Result<void> remove_tree(std::string_view path) {
  KELBRIN_TRY(std::optional<FileAttributes> found, file_attributes(path, LinkMode::no_follow));
  if (!found) return {};
  // A link to a directory takes this branch too, so its target is never listed or emptied.
  if (found->kind != FileKind::directory || found->is_link) return remove_file(path);
  KELBRIN_TRY(std::vector<DirectoryEntry> entries, list_directory(path));
  for (const DirectoryEntry& entry : entries) {
    KELBRIN_CHECK(remove_tree(join_path(path, entry.name)));
  }
  return remove_directory(path);
}

Result<TemporaryFolder> TemporaryFolder::create(std::string_view prefix) {
  KELBRIN_TRY(std::string base, system_temporary_directory());
  KELBRIN_TRY(std::string name, random_uuid_v4());
  std::string path = join_path(base, std::string(prefix) + name);
  // The owning object is built only after this succeeds, so a failed creation leaves no destructor
  // to delete a folder that was not made here.
  KELBRIN_CHECK(create_private_directory(path));
  return TemporaryFolder(std::move(path));
}

// Emptying the source leaves one owner; otherwise both destructors would remove the same tree.
TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept
    : path_(std::exchange(other.path_, std::string())) {}

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept {
  if (this != &other) {
    // The folder held so far must go before path_ is overwritten, which would lose its name.
    if (!path_.empty()) (void)remove_tree(path_);
    path_ = std::exchange(other.path_, std::string());
  }
  return *this;
}

TemporaryFolder::~TemporaryFolder() {
  if (!path_.empty()) (void)remove_tree(path_);
}

}  // namespace kelbrin::platform
