/*
 * Takes TMPDIR as it stands when it is set and not empty, otherwise /tmp.
 */
#include "platform/environment.h"
#include "platform/temporary_folder.h"

namespace kelbrin::platform {

Result<std::string> system_temporary_directory() {
  std::optional<std::string> dir = environment_variable("TMPDIR");
  if (dir && !dir->empty()) return *dir;
  return std::string("/tmp");
}

}  // namespace kelbrin::platform
