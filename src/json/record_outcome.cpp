/*
 * Settles the shape of an outcome before either codec runs, so that the caller in the header can
 * take the front member without checking again and pick its codec by `is_ok`.
 */
#include "json/record_outcome.h"

#include <array>

namespace kelbrin::json {

namespace {

const std::string& outcome_names() {
  static const std::string names = [] {
    const std::array<std::string_view, 2> keys{outcome_ok_key, outcome_err_key};
    return render_names(keys);
  }();
  return names;
}

}  // namespace

std::optional<JsonError> check_outcome_shape(const Value& value, bool& is_ok) {
  if (value.is_string()) {
    const std::string& name = value.as_string();
    if (name == outcome_ok_key || name == outcome_err_key) {
      return invalid_type_text("unit variant", expected_text::newtype_variant);
    }
    return unknown_variant(name, outcome_names());
  }
  if (!value.is_object()) return invalid_type(value, expected_text::string_or_map);
  const Object& members = value.as_object();
  // front() below needs a member to exist, so {} must stop here, as does {"Ok":1,"Err":2}; `is_ok`
  // is left untouched on every failure.
  if (members.size() != 1) return invalid_value(value, expected_text::single_key_map);
  const std::string& key = members.members().front().key;
  if (key == outcome_ok_key) {
    is_ok = true;
  } else if (key == outcome_err_key) {
    is_ok = false;
  } else {
    return unknown_variant(key, outcome_names());
  }
  return std::nullopt;
}

}  // namespace kelbrin::json
