#include "platform/os_error.h"

#include "core/text.h"

namespace kelbrin::platform {

Error api_error_with_message(std::string_view code, std::uint32_t os_code, std::string message) {
  json::Object details;
  details.set("win32", json::Value(std::uint64_t{os_code}));
  return error_with_details(new_error(code, std::move(message)), json::Value(std::move(details)));
}

Error last_api_error(std::string_view code) { return api_error(code, last_os_error()); }

Error last_io_error() { return io_error(last_os_error()); }

Error error_at_path(Error error, std::string_view path) {
  if (path.empty()) return error;
  if (error.details.is_null()) {
    json::Object details;
    details.set("path", to_valid_utf8(path));
    error.details = json::Value(std::move(details));
  } else if (error.details.is_object() && error.details.find("path") == nullptr) {
    error.details.as_object().set("path", to_valid_utf8(path));
  }
  return error;
}

Error error_at_destination(Error error, std::string_view temporary, std::string_view destination) {
  if (temporary.empty() || !error.details.is_object()) return error;
  json::Object& details = error.details.as_object();
  const json::Value* named = details.find("path");
  if (named == nullptr || !named->is_string()) return error;
  const std::string at = named->as_string();
  const std::string prefix = to_valid_utf8(temporary);
  const bool inside = at.size() > prefix.size() && at.starts_with(prefix) &&
                      (at[prefix.size()] == '/' || at[prefix.size()] == '\\');
  if (at != prefix && !inside) return error;
  details.set("path", to_valid_utf8(destination));
  details.set("temporary", at);
  return error;
}

Error io_error_at(std::uint32_t os_code, std::string_view path) { return error_at_path(io_error(os_code), path); }

Error last_io_error_at(std::string_view path) { return io_error_at(last_os_error(), path); }

}  // namespace kelbrin::platform
