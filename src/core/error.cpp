/*
 * Builds error records and renders them as text or JSON. An operating-system error number has no
 * field of its own: it is written at the end of the message and parsed back from there, so the
 * writer and the parser must keep the same suffix.
 */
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
  // Room for a sign and the ten digits of a 32-bit int, so the conversion result goes unchecked.
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, os_error_number);
  std::string message(description);
  message += " (os error ";
  message.append(digits, end);
  message += ")";
  return new_error(error_code::io_error, std::move(message));
}

std::optional<int> os_error_number_of(const Error& error) {
  constexpr std::string_view open = " (os error ";
  if (error.code != error_code::io_error || !error.message.ends_with(')')) return std::nullopt;
  // The last match counts, since the description in front may hold the same words.
  const std::size_t at = error.message.rfind(open);
  if (at == std::string::npos) return std::nullopt;
  const char* first = error.message.data() + at + open.size();
  const char* last = error.message.data() + error.message.size() - 1;
  int number = 0;
  auto [end, ec] = std::from_chars(first, last, number);
  // The number must fill the whole gap: "(os error 2)" gives 2, while "(os error 2x)" and "(os
  // error )" give none.
  if (ec != std::errc() || end != last) return std::nullopt;
  return number;
}

Error error_from_io_message(std::string message) {
  return new_error(error_code::io_error, std::move(message));
}

}  // namespace kelbrin
