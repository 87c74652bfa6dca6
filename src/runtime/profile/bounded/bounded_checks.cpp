/*
 * Holds the small checks that the step and expression checkers share: allowed keys, variable
 * names, positive limits and the building of errors. Each check returns the first refusal it
 * meets. `under_member` is applied again at each level as a refusal travels outward, so the path
 * to the faulty member grows from its inner end.
 */
#include "runtime/profile/bounded/bounded_checks.h"

#include <algorithm>

#include "core/unsigned_integer.h"
#include "runtime/profile/profile_errors.h"

namespace kelbrin::runtime::bounded {
namespace {

namespace code = profile::error_code;

// Longest variable name, in ASCII characters.
constexpr std::size_t max_variable_name = 64;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Error bounded_invalid(std::string_view message) {
  return new_error(code::profile_invalid, std::string(message));
}

Error under_member(Error error, std::string_view token) {
  // For an error without details, wrapping it under "2" and then under "steps" gives the path "/2"
  // and then "/steps/2". Callers must therefore wrap from the innermost member outward.
  const std::string prefix = "/" + std::string(token);
  if (error.details.is_null()) {
    error.details = json::make_object({{"path", json::Value(prefix)}});
  } else if (error.details.is_object()) {
    json::Object& details = error.details.as_object();
    const json::Value* path = details.find("path");
    // The new text is complete before `set` runs, so `path` is read before its value is replaced.
    details.set("path", prefix + (path != nullptr && path->is_string() ? path->as_string() : std::string()));
  }
  return error;
}

Result<void> reject_unknown_program_keys(const json::Value& value,
                                         std::initializer_list<std::string_view> allowed) {
  if (!value.is_object()) return std::unexpected(bounded_invalid(profile::profile_message::expected_object));
  for (const json::Member& member : value.as_object()) {
    if (std::find(allowed.begin(), allowed.end(), member.key) == allowed.end()) {
      std::string token;
      // Escapes the key as a JSON Pointer piece, so "a/b" becomes "a~1b". Working character by
      // character keeps the "~" of a replacement from being escaped again.
      for (char c : member.key) token += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
      return std::unexpected(under_member(bounded_invalid("bounded program has unknown key"), token));
    }
  }
  return {};
}

Result<std::string> check_bounded_variable_name(const json::Value& value) {
  if (!value.is_string()) return std::unexpected(bounded_invalid(profile::profile_message::expected_string));
  const std::string& name = value.as_string();
  // The empty test must come first, since `front` needs at least one character.
  bool valid = !name.empty() && name.size() <= max_variable_name && is_ascii_letter(name.front());
  for (std::size_t i = 1; valid && i < name.size(); ++i) {
    valid = is_ascii_letter(name[i]) || is_ascii_digit(name[i]) || name[i] == '_';
  }
  if (!valid) return std::unexpected(bounded_invalid("invalid bounded variable name"));
  return name;
}

Result<std::uint64_t> parse_positive_limit(const json::Value& value, std::uint64_t maximum) {
  KELBRIN_TRY(const std::uint64_t parsed, parse_unsigned(value));
  // The maximum itself is accepted: with 64, the value 64 passes and 65 is refused.
  if (parsed > maximum) return fail(code::invalid_size, std::string(profile::profile_message::size_exceeds_limit));
  if (parsed == 0) return std::unexpected(bounded_invalid("bounded limit must be positive"));
  return parsed;
}

}  // namespace kelbrin::runtime::bounded
