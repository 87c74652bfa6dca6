#include "platform/os_error.h"

namespace kelbrin::platform {

Error api_error(std::string_view code, std::uint32_t os_code) {
  json::Object details;
  details.set("win32", json::Value(std::uint64_t{os_code}));
  return error_with_details(new_error(code, std::string(api_failed_message)),
                            json::Value(std::move(details)));
}

Error last_api_error(std::string_view code) { return api_error(code, last_os_error()); }

Error last_io_error() { return io_error(last_os_error()); }

}  // namespace kelbrin::platform
