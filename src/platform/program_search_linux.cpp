/*
 * Resolves a bare program name by trying the PATH entries in order and returning the first regular
 * file that the process may execute.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/environment.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/program_search.h"

namespace kelbrin::platform {

Result<std::string> find_program(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  if (name.empty()) return fail(io_error(ENOENT));
  std::string path = environment_variable("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = path.find(':', start);
    // With no colon left, npos as the length takes the rest. "/a::/b" yields "/a", "" and "/b";
    // the empty entry means the current folder.
    std::string dir = path.substr(start, colon == std::string::npos ? colon : colon - start);
    std::string candidate = join_path(dir.empty() ? "." : dir, name);
    struct stat st;
    // The S_ISREG test is needed because a searchable folder passes X_OK too.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return fail(io_error(ENOENT));
}

}  // namespace kelbrin::platform
