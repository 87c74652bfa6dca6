/*
 * Turns the caller's parameter values into typed bytes and finds the bounded programs a run may
 * execute. `bind_run_parameters` accepts declared names and converts their values through
 * `bind_one`; a declared parameter that was not given is no error there. It becomes one when
 * `require_field_parameters` meets a reference to it in a field about to run, so binding has to
 * come first. `collect_budget_programs` works on the profile alone and tells the run whether it is
 * budgeted.
 */
#include "runtime/evaluation/run_parameters.h"

#include <algorithm>
#include <limits>

#include "core/hex.h"
#include "core/unsigned_integer.h"
#include "runtime/evaluation/evaluation_errors.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/profile/profile_errors.h"
#include "runtime/profile/profile_values.h"
#include "runtime/runtime_address.h"
#include "runtime/scan/scan_scalar.h"

namespace kelbrin::runtime::evaluation {

namespace {

namespace msg = evaluation_message;

using profile::member_or_null;

// A missing or non-string member compares as false, so callers can test a `kind` without checking
// its type first.
bool text_is(const json::Value& value, std::string_view text) {
  return value.is_string() && value.as_string() == text;
}

// Both branches derive `value` from the encoded bytes, not from the caller's text, so different
// spellings of one value end in the same canonical form.
Result<BoundParameter> bind_one(const json::Value& declaration, const json::Value& given) {
  const json::Value& type = member_or_null(declaration, "type");
  if (!type.is_string())
    return fail(profile::error_code::profile_invalid, std::string(msg::expected_string));
  BoundParameter bound;
  if (type.as_string() == "bytes") {
    KELBRIN_TRY(bound.bytes, hex_bytes_from_json(given));
    KELBRIN_TRY(const std::uint64_t size, parse_unsigned(member_or_null(declaration, "size")));
    // Limits the size the profile declares, before it is compared with the bytes given.
    if (size > max_bytes_parameter)
      return fail(profile::error_code::invalid_size,
                  std::string(profile::profile_message::size_exceeds_limit));
    // The length must match exactly, with no padding or cutting. With a declared size of 4,
    // "01020304" gives four bytes and passes, while "0102" gives two and is refused.
    if (bound.bytes.size() != size)
      return fail(error_code::parameter_range, std::string(msg::byte_width_mismatch));
    bound.value = json::Value(hex_encode(bound.bytes));
    return bound;
  }
  Result<std::string> encoded = scan::parse_scan_value(given, type.as_string());
  // Keeps the parser's message but replaces its code, so the caller sees one code for an unusable
  // scalar value.
  if (!encoded) return fail(error_code::parameter_range, std::move(encoded.error().message));
  bound.bytes = std::move(*encoded);
  KELBRIN_TRY(bound.value, decode_scalar_value(bound.bytes, type.as_string()));
  return bound;
}

// Names of declared parameters an unknown one's error lists; the count is
// given whatever it is.
constexpr std::size_t unknown_parameter_listed_names = 16;

Error unknown_parameter(const json::Value& declared, const std::string& name) {
  json::Array known;
  std::size_t count = 0;
  if (declared.is_object()) {
    count = declared.as_object().size();
    for (const json::Member& member : declared.as_object()) {
      // With 20 declared parameters, `known` lists the first 16 and `knownCount` still says 20.
      if (known.size() == unknown_parameter_listed_names) break;
      known.emplace_back(member.key);
    }
  }
  const std::string action = count == 0 ? "the profile declares no parameters; drop --param " + name
                                        : "give --param NAME=VALUE with a NAME the profile declares";
  return error_with_details(new_error(profile::error_code::parameter_unknown, name),
                            json::make_object({{"parameter", json::Value(name)},
                                               {"known", json::Value(std::move(known))},
                                               {"knownCount", json::Value(std::uint64_t{count})},
                                               {"nextAction", json::Value(action)}}));
}

}  // namespace

// Stops at the first undeclared name or unusable value. An empty object is valid and binds
// nothing.
Result<BoundParameters> bind_run_parameters(const json::Value& profile,
                                            const json::Value& parameters) {
  const json::Value& declared = member_or_null(profile, "parameters");
  if (!parameters.is_object())
    return fail(profile::error_code::profile_invalid, std::string(msg::expected_object));
  BoundParameters bound;
  for (const json::Member& given : parameters.as_object()) {
    const json::Value* declaration = declared.is_object() ? declared.find(given.key) : nullptr;
    if (declaration == nullptr) return fail(unknown_parameter(declared, given.key));
    KELBRIN_TRY(BoundParameter one, bind_one(*declaration, given.value));
    bound.emplace(given.key, std::move(one));
  }
  return bound;
}

// Walks the whole JSON tree, so a reference is found at any depth. An object that names a bound
// parameter is still searched further, because its other members may hold references too.
Result<void> require_bound_parameters(const json::Value& value, const BoundParameters& bound) {
  if (value.is_array()) {
    for (const json::Value& element : value.as_array())
      KELBRIN_CHECK(require_bound_parameters(element, bound));
    return {};
  }
  if (!value.is_object()) return {};
  // A `param` member that is not a string is no reference and is searched like any other member.
  if (const json::Value* name = value.find("param"); name != nullptr && name->is_string()) {
    if (!bound.contains(name->as_string()))
      return fail(error_code::parameter_required,
                  std::string(msg::supply_parameter_prefix) + name->as_string());
  }
  for (const json::Member& member : value.as_object())
    KELBRIN_CHECK(require_bound_parameters(member.value, bound));
  return {};
}

Result<void> require_field_parameters(const json::Value& field, const BoundParameters& bound) {
  for (const std::string_view key : {"root", "pointerChain", "guards"}) {
    if (const json::Value* part = field.find(key)) KELBRIN_CHECK(require_bound_parameters(*part, bound));
  }
  // Layouts of other kinds are not searched, so a `param` member inside one does not make a
  // parameter required.
  const json::Value& layout = member_or_null(field, "layout");
  if (text_is(member_or_null(layout, "kind"), "bounded_collection")) {
    KELBRIN_CHECK(require_bound_parameters(member_or_null(layout, "program"), bound));
  }
  return {};
}

BudgetPrograms collect_budget_programs(const json::Value& profile,
                                       const std::vector<std::string>& order) {
  // Sorting and removing duplicates on a copy makes the result independent of evaluation order and
  // counts a repeated field once. Equal programs in two different fields both stay.
  std::vector<std::string> names = order;
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const json::Value& fields = member_or_null(profile, "fields");
  std::vector<json::Value> selectors;
  std::vector<json::Value> collections;
  std::vector<json::Value> predicates;
  for (const std::string& name : names) {
    const json::Value& field = member_or_null(fields, name);
    if (const json::Value* selector = member_or_null(field, "root").find("selector"))
      selectors.push_back(*selector);
    const json::Value& layout = member_or_null(field, "layout");
    if (text_is(member_or_null(layout, "kind"), "bounded_collection"))
      collections.push_back(member_or_null(layout, "program"));
    const json::Value& guards = member_or_null(field, "guards");
    if (guards.is_array()) {
      for (const json::Value& guard : guards.as_array())
        if (text_is(member_or_null(guard, "kind"), "predicate")) predicates.push_back(guard);
    }
  }
  BudgetPrograms programs;
  // Copied rather than moved, because `selectors` may still be handed to `reads` below.
  programs.iterations = selectors;
  programs.iterations.insert(programs.iterations.end(), collections.begin(), collections.end());
  // Predicates join the read set beside collections or when they are alone. One selector and one
  // predicate give `reads` just the selector; adding a collection gives it all three. `reads` is
  // therefore empty only when no program was found.
  if (!collections.empty()) {
    programs.reads = programs.iterations;
    programs.reads.insert(programs.reads.end(), predicates.begin(), predicates.end());
  } else if (!selectors.empty()) {
    programs.reads = std::move(selectors);
  } else {
    programs.reads = std::move(predicates);
  }
  return programs;
}

}  // namespace kelbrin::runtime::evaluation
