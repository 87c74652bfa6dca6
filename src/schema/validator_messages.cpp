// The messages of the validator's keywords.
#include <string>

#include "json/writer.h"
#include "schema/validator_internal.h"

namespace kelbrin::schema::detail {

namespace {

// Builds the sentence for each failed keyword, mostly by writing the offending value as compact
// JSON and adding what was expected. The functions keep no state and decide nothing: the evaluator
// calls them after a check has failed, and only when it collects problems. Values are written out
// in full, so a message grows with the instance it describes.
std::string json_text(const json::Value& v) { return json::to_compact_string(v); }

// Both forms are passed in because adding an "s" would not do for "property". Only 1 takes the
// singular: "1 item", but "0 items".
std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

std::string type_message(const json::Value& v, const std::vector<std::string>& types) {
  std::string out = json_text(v);
  // A single type gets the singular wording; several are each quoted and joined by commas, as in:
  // 5 is not of types "string", "null".
  if (types.size() == 1) return out + " is not of type \"" + types.front() + "\"";
  out += " is not of types ";
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + types[i] + "\"";
  }
  return out;
}

std::string required_message(std::string_view name) {
  std::string out;
  // Appends the name as a JSON string, so quotes and control characters in it come out escaped.
  json::write_json_string(out, name);
  return out + " is a required property";
}

// Names stand in single quotes exactly as given, in the caller's order: for a and b the text ends
// with ('a', 'b' were unexpected).
std::string additional_properties_message(const std::vector<std::string_view>& names) {
  std::string out = "Additional properties are not allowed (";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "'" + std::string(names[i]) + "'";
  }
  out += names.size() == 1 ? " was unexpected)" : " were unexpected)";
  return out;
}

std::string const_message(const json::Value& expected) { return json_text(expected) + " was expected"; }

std::string enum_message(const json::Value& v, const json::Array& options) {
  std::string out = json_text(v) + " is not one of ";
  const std::size_t n = options.size();
  // Returns before the first option is read, since an empty list has none.
  if (n == 0) return out;
  if (n == 1) return out + json_text(options[0]);
  if (n == 2) return out + json_text(options[0]) + " or " + json_text(options[1]);
  if (n == 3) {
    return out + json_text(options[0]) + ", " + json_text(options[1]) + " or " + json_text(options[2]);
  }
  // Reached only with four or more options, so the count left over is at least 2 and the plural is
  // always right. Five options show the first two, then "or 3 other candidates".
  return out + json_text(options[0]) + ", " + json_text(options[1]) + " or " + std::to_string(n - 2) +
         " other candidates";
}

std::string pattern_message(const json::Value& v, std::string_view pattern) {
  // The pattern is inserted as it stands, without JSON escaping, unlike the value before it.
  return json_text(v) + " does not match \"" + std::string(pattern) + "\"";
}

std::string minimum_message(const json::Value& v, const json::Value& limit) {
  return json_text(v) + " is less than the minimum of " + json_text(limit);
}

std::string maximum_message(const json::Value& v, const json::Value& limit) {
  return json_text(v) + " is greater than the maximum of " + json_text(limit);
}

// The evaluator counts code points, so "characters" here does not mean bytes.
std::string min_length_message(const json::Value& v, std::uint64_t n) {
  return json_text(v) + " is shorter than " + plural(n, "character", "characters");
}

std::string max_length_message(const json::Value& v, std::uint64_t n) {
  return json_text(v) + " is longer than " + plural(n, "character", "characters");
}

std::string min_items_message(const json::Value& v, std::uint64_t n) {
  return json_text(v) + " has less than " + plural(n, "item", "items");
}

std::string max_items_message(const json::Value& v, std::uint64_t n) {
  return json_text(v) + " has more than " + plural(n, "item", "items");
}

std::string min_properties_message(const json::Value& v, std::uint64_t n) {
  return json_text(v) + " has less than " + plural(n, "property", "properties");
}

std::string max_properties_message(const json::Value& v, std::uint64_t n) {
  return json_text(v) + " has more than " + plural(n, "property", "properties");
}

std::string unique_items_message(const json::Value& v) { return json_text(v) + " has non-unique elements"; }

std::string any_of_message(const json::Value& v) {
  return json_text(v) + " is not valid under any of the schemas listed in the 'anyOf' keyword";
}

std::string one_of_none_message(const json::Value& v) {
  return json_text(v) + " is not valid under any of the schemas listed in the 'oneOf' keyword";
}

std::string one_of_many_message(const json::Value& v) {
  return json_text(v) + " is valid under more than one of the schemas listed in the 'oneOf' keyword";
}

// `schema` is the forbidden subschema as written, and all of its JSON goes into the message.
std::string not_message(const json::Value& schema, const json::Value& v) {
  return json_text(schema) + " is not allowed for " + json_text(v);
}

std::string false_schema_message(const json::Value& v) { return "False schema does not allow " + json_text(v); }

}  // namespace kelbrin::schema::detail
