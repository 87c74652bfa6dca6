#include "cli/crash_point.h"

#include <cstdint>
#include <cstdlib>

#include "core/unsigned_integer.h"
#include "platform/environment.h"
#include "platform/file_hooks.h"

namespace kelbrin::cli {

void install_crash_point() {
  if constexpr (platform::file_hooks_enabled) {
    std::optional<std::string> text = platform::environment_variable("KELBRIN_CRASH_AT_FILE_CALL");
    if (!text) return;
    Result<std::uint64_t> stop = parse_unsigned_text(*text);
    if (!stop || *stop == 0) return;
    platform::set_file_call_hook(
        [stop = *stop, seen = std::uint64_t{0}](platform::FileCall call, std::string_view) mutable -> Result<void> {
          if (call != platform::FileCall::attributes && ++seen == stop) std::_Exit(crash_point_exit_status);
          return {};
        });
  }
}

}  // namespace kelbrin::cli
