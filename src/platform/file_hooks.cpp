#include "platform/file_hooks.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "platform/environment.h"

#if KELBRIN_FILE_HOOKS && !defined(_WIN32)
#include <signal.h>
#include <unistd.h>
#endif

namespace kelbrin::platform {

std::string_view file_call_name(FileCall call) {
  switch (call) {
    case FileCall::attributes: return "attributes";
    case FileCall::create: return "create";
    case FileCall::write: return "write";
    case FileCall::flush: return "flush";
    case FileCall::link: return "link";
    case FileCall::rename: return "rename";
    case FileCall::remove: return "remove";
    case FileCall::make_folder: return "make-folder";
    case FileCall::remove_folder: return "remove-folder";
    case FileCall::sync_folder: return "sync-folder";
    case FileCall::commit: return "commit";
  }
  return "unknown";
}

#if KELBRIN_FILE_HOOKS
namespace {
FileCallHook& installed_hook() {
  static FileCallHook hook;
  return hook;
}

std::uint64_t& call_count() {
  static std::uint64_t count = 0;
  return count;
}

// The crash point asked for by the environment, 0 for none.
std::uint64_t kill_point() {
  static const std::uint64_t point = [] {
    const std::optional<std::string> value = environment_variable(kill_at_variable);
    if (!value) return std::uint64_t{0};
    const char* text = value->c_str();
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    return end != text && *end == '\0' ? static_cast<std::uint64_t>(n) : std::uint64_t{0};
  }();
  return point;
}

[[noreturn]] void kill_self() {
#ifdef _WIN32
  std::_Exit(137);
#else
  ::kill(::getpid(), SIGKILL);
  std::_Exit(137);
#endif
}

}  // namespace

void set_file_call_hook(FileCallHook hook) { installed_hook() = std::move(hook); }

std::uint64_t mutating_file_call_count() { return call_count(); }

Result<void> report_file_call(FileCall call, std::string_view path) {
  if (call != FileCall::attributes) {
    const std::uint64_t n = ++call_count();
    if (n == kill_point()) kill_self();
  }
  const FileCallHook& hook = installed_hook();
  if (!hook) return {};
  return hook(call, path);
}
#endif

}  // namespace kelbrin::platform
