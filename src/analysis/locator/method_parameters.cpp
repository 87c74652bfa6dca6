#include "analysis/locator/method_parameters.h"

#include <set>

#include "analysis/analysis_image.h"
#include "analysis/locator/locator_loader.h"
#include "analysis/locator/locator_method.h"
#include "core/text.h"
#include "core/unsigned_integer.h"
#include "json/reader.h"

namespace kelbrin::analysis {
namespace {

const json::Value null_value;

const json::Value* member(const json::Value& v, std::string_view key) {
  return v.is_object() ? v.find(key) : nullptr;
}

bool non_empty_object(const json::Value& v) { return v.is_object() && !v.as_object().empty(); }

Result<OutputContract> read_contract(const json::Value& value) {
  auto read = output_contract_from_value(value);
  if (!read) return fail(json::error_from_json(read.error()));
  return std::move(*read);
}

// A method-output declaration: checks the declared contract, then the
// value given under the method's id, if any.
Result<std::optional<json::Value>> method_output(std::string_view name, const json::Value& decl,
                                                 const std::string& method_id,
                                                 const std::vector<json::Value>& methods,
                                                 const json::Value& given) {
  const json::Value* method = nullptr;
  for (const json::Value& m : methods) {
    const json::Value* id = member(m, "id");
    if (id != nullptr && id->is_string() && id->as_string() == method_id) {
      method = &m;
      break;
    }
  }
  if (method == nullptr) {
    return fail(parameter_error::method_unknown,
                std::string(name) + " references undeclared method " + method_id);
  }
  const json::Value* declared = member(decl, "output");
  if (declared == nullptr) declared = member(decl, "outputContract");
  if (declared != nullptr) {
    KELBRIN_TRY(const OutputContract want, read_contract(*declared));
    const json::Value* own = member(*method, "output");
    KELBRIN_TRY(const OutputContract have, read_contract(own ? *own : null_value));
    if (canonical_output_kind(want.kind) != canonical_output_kind(have.kind) ||
        want.is_signed != have.is_signed || want.width != have.width ||
        want.dereference != have.dereference) {
      return fail(parameter_error::output_mismatch, std::string(name));
    }
  }
  if (non_empty_object(given)) {
    if (const json::Value* v = given.find(method_id)) return *v;
  }
  return std::nullopt;
}

bool module_matches(const json::Value& modules, std::string_view name, std::string_view sha256) {
  if (!modules.is_array()) return false;
  for (const json::Value& m : modules.as_array()) {
    const json::Value* n = member(m, "name");
    const json::Value* s = member(m, "sha256");
    if (n && n->is_string() && s && s->is_string() &&
        ascii_equal_ignore_case(n->as_string(), name) && s->as_string() == sha256) {
      return true;
    }
  }
  return false;
}

// A build-bound declaration: its value when the source names this build
// (and, when it names a module, one of the modules at hand).
Result<std::optional<json::Value>> build_bound(std::string_view name, const json::Value& decl,
                                               const json::Value& source,
                                               const BuildIdentity& build,
                                               const json::Value& modules) {
  const json::Value* identity_member = member(source, "identity");
  auto identity = read_build_identity(identity_member ? *identity_member : source);
  if (!identity) return fail(json::error_from_json(identity.error()));
  if (identity->product != build.product || identity->buildKey != build.buildKey ||
      identity->executableSha256 != build.executableSha256) {
    return std::nullopt;
  }
  if (const json::Value* mi = member(source, "moduleIdentity")) {
    const json::Value* n = member(*mi, "name");
    const json::Value* s = member(*mi, "sha256");
    if (!n || !n->is_string() || is_blank_text(n->as_string()) || !s || !s->is_string() ||
        !is_sha256_text(s->as_string())) {
      return fail(parameter_error::module_identity_invalid, std::string(name));
    }
    if (!module_matches(modules, n->as_string(), s->as_string())) return std::nullopt;
  }
  if (const json::Value* v = member(decl, "value")) return *v;
  if (const json::Value* v = member(source, "value")) return *v;
  return std::nullopt;
}

Result<std::optional<json::Value>> declared_value(std::string_view name, const json::Value& decl,
                                                  const std::vector<json::Value>& methods,
                                                  const json::Value& given,
                                                  const BuildIdentity& build,
                                                  const json::Value& modules) {
  if (!decl.is_object()) return decl;
  const json::Value* method = decl.find("method");
  if (method != nullptr && method->is_string()) {
    return method_output(name, decl, method->as_string(), methods, given);
  }
  if (const json::Value* source = decl.find("source")) {
    return build_bound(name, decl, *source, build, modules);
  }
  if (const json::Value* v = decl.find("value")) return *v;
  return std::nullopt;
}

// The walk shared by substitution and listing. `on_reference` returns the
// value that stands in for a reference.
template <class OnReference>
Result<json::Value> walk(const json::Value& value, std::uint64_t depth,
                         const OnReference& on_reference) {
  if (depth > max_parameter_depth) {
    return fail(parameter_error::depth, std::string(parameter_error::depth_message));
  }
  KELBRIN_TRY(const std::optional<std::string> name, parameter_reference_name(value));
  if (name) return on_reference(*name);
  if (value.is_array()) {
    json::Array out;
    out.reserve(value.as_array().size());
    for (const json::Value& e : value.as_array()) {
      KELBRIN_TRY(json::Value v, walk(e, depth + 1, on_reference));
      out.push_back(std::move(v));
    }
    return json::Value(std::move(out));
  }
  if (value.is_object()) {
    std::vector<json::Member> members;
    members.reserve(value.as_object().size());
    for (const json::Member& m : value.as_object()) {
      KELBRIN_TRY(json::Value v, walk(m.value, depth + 1, on_reference));
      members.push_back({m.key, std::move(v)});
    }
    return json::Value(json::Object::from_unsorted(std::move(members)));
  }
  return value;
}

}  // namespace

Result<json::Value> bind_method_parameters(const json::Value& parameters,
                                           const std::vector<json::Value>& methods,
                                           const json::Value& given, const BuildIdentity& build,
                                           const json::Value& modules) {
  json::Value bound = non_empty_object(given) ? given : json::Value::object();
  if (!parameters.is_object()) return bound;
  for (const json::Member& p : parameters.as_object()) {
    KELBRIN_TRY(std::optional<json::Value> value,
                declared_value(p.key, p.value, methods, given, build, modules));
    if (!value) continue;
    if (const json::Value* existing = bound.find(p.key); existing && !(*existing == *value)) {
      return fail(parameter_error::binding_conflict, p.key);
    }
    bound.as_object().set(p.key, std::move(*value));
  }
  return bound;
}

Result<std::optional<std::string>> parameter_reference_name(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  const json::Value* name = value.find(parameter_reference_key);
  if (name == nullptr) return std::nullopt;
  if (value.as_object().size() != 1) {
    return fail(parameter_error::invalid, std::string(parameter_error::only_property_message));
  }
  if (!name->is_string() || is_blank_text(name->as_string())) {
    return fail(parameter_error::invalid, std::string(parameter_error::name_message));
  }
  return name->as_string();
}

Result<json::Value> substitute_parameters(const json::Value& value, const json::Value& bound,
                                          std::uint64_t depth) {
  return walk(value, depth, [&](const std::string& name) -> Result<json::Value> {
    const json::Value* v = member(bound, name);
    if (v == nullptr) return fail(parameter_error::unresolved, name);
    return *v;
  });
}

Result<std::vector<std::string>> method_references(const json::Value& method) {
  std::set<std::string, std::less<>> names;
  KELBRIN_CHECK(walk(method, 0, [&](const std::string& name) -> Result<json::Value> {
    names.insert(name);
    return json::Value();
  }));
  if (const json::Value* depends = member(method, "dependsOn"); depends && depends->is_array()) {
    for (const json::Value& d : depends->as_array()) {
      if (d.is_string()) names.insert(d.as_string());
    }
  }
  return std::vector<std::string>(names.begin(), names.end());
}

json::Value parameter_condition_report(const std::vector<ApplicabilityCondition>& conditions,
                                       const json::Value& bound) {
  json::Array checks;
  for (const ApplicabilityCondition& c : conditions) {
    const json::Value* observed = non_empty_object(bound) ? bound.find(c.parameter) : nullptr;
    bool passed = false;
    if (observed != nullptr) {
      passed = *observed == c.expected;
      if (!passed) {
        auto a = parse_unsigned(*observed);
        auto b = parse_unsigned(c.expected);
        passed = a && b && *a == *b;
      }
    }
    json::Array affected;
    for (const std::string& o : c.affectedOutputs) affected.push_back(json::Value(o));
    json::Object check;
    check.set("id", c.id);
    check.set("parameter", c.parameter);
    check.set("passed", passed);
    check.set("expected", c.expected);
    check.set("observed", observed ? *observed : json::Value());
    check.set("affectedOutputs", json::Value(std::move(affected)));
    checks.push_back(json::Value(std::move(check)));
  }
  json::Object report;
  report.set("scope", "declared-conditions-only");
  report.set("semanticProof", false);
  report.set("checks", json::Value(std::move(checks)));
  return json::Value(std::move(report));
}

}  // namespace kelbrin::analysis
