#include "platform/file_hooks.h"

#include <utility>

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
  }
  return "unknown";
}

#if KELBRIN_FILE_HOOKS
namespace {
FileCallHook& installed_hook() {
  static FileCallHook hook;
  return hook;
}
}  // namespace

void set_file_call_hook(FileCallHook hook) { installed_hook() = std::move(hook); }

Result<void> report_file_call(FileCall call, std::string_view path) {
  const FileCallHook& hook = installed_hook();
  if (!hook) return {};
  return hook(call, path);
}
#endif

}  // namespace kelbrin::platform
