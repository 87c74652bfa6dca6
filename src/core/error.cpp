#include "core/error.h"

#include <charconv>

namespace kelbrin {

Error new_error(std::string_view code, std::string message) {
  return Error{std::string(code), std::move(message), json::Value()};
}

Error error_with_details(Error error, json::Value details) {
  error.details = std::move(details);
  return error;
}

std::string display_error(const Error& error) {
  std::string out;
  out.reserve(error.code.size() + 2 + error.message.size());
  out += error.code;
  out += ": ";
  out += error.message;
  return out;
}

json::Value error_to_json(const Error& error) {
  json::Object o;
  o.set("code", error.code);
  if (!error.details.is_null()) o.set("details", error.details);
  o.set("message", error.message);
  return json::Value(std::move(o));
}

Error error_from_os(int os_error_number, std::string_view description) {
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, os_error_number);
  std::string message(description);
  message += " (os error ";
  message.append(digits, end);
  message += ")";
  return new_error(error_code::io_error, std::move(message));
}

Error error_from_io_message(std::string message) {
  return new_error(error_code::io_error, std::move(message));
}

}  // namespace kelbrin
