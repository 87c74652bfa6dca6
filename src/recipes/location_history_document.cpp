#include "recipes/location_history_document.h"

#include <algorithm>
#include <tuple>

#include "core/sha256.h"
#include "json/writer.h"
#include "recipes/location_history_errors.h"
#include "recipes/location_history_result.h"
#include "recipes/module_chooser.h"
#include "schema/document_validation.h"

namespace kelbrin::recipes {
namespace {

Error changed(std::string_view message) {
  return new_error(error_code::location_method_changed, std::string(message));
}

bool is_placeholder(const json::Value& value) {
  if (!value.is_object() || value.as_object().size() != 1) return false;
  const json::Value* name = value.find("$value");
  return name != nullptr && name->is_string();
}

bool hash_matches(const json::Value& recorded, const json::Value& value) {
  return recorded.is_string() && recorded.as_string() == value_sha256(value);
}

}  // namespace

std::string value_sha256(const json::Value& value) { return sha256_hex(json::canonical_json(value)); }

Result<void> check_effective_method(const json::Value& m, const json::Value& e,
                                    const json::Value& parameters) {
  if (m == e) return {};
  if (is_placeholder(m)) {
    const json::Value* bound =
        parameters.is_object() ? parameters.find(m.find("$value")->as_string()) : nullptr;
    if (bound != nullptr && *bound == e) return {};
    return fail(changed(location_message::unbound_build_value));
  }
  if (m.is_array()) {
    if (!e.is_array() || e.as_array().size() != m.as_array().size()) {
      return fail(changed(location_message::execution_contract));
    }
    for (std::size_t i = 0; i < m.as_array().size(); ++i) {
      KELBRIN_CHECK(check_effective_method(m.as_array()[i], e.as_array()[i], parameters));
    }
    return {};
  }
  if (m.is_object()) {
    if (!e.is_object() || e.as_object().size() != m.as_object().size()) {
      return fail(changed(location_message::execution_contract));
    }
    // Both member lists are sorted by key, so equal key sets pair up in order.
    const auto& ms = m.as_object().members();
    const auto& es = e.as_object().members();
    for (std::size_t i = 0; i < ms.size(); ++i) {
      if (ms[i].key != es[i].key) return fail(changed(location_message::execution_contract));
    }
    for (std::size_t i = 0; i < ms.size(); ++i) {
      KELBRIN_CHECK(check_effective_method(ms[i].value, es[i].value, parameters));
    }
    return {};
  }
  return fail(changed(location_message::execution_contract));
}

json::Value method_without_metadata(const json::Value& value) {
  json::Value copy = value;
  if (copy.is_object()) copy.as_object().erase("metadata");
  return copy;
}

Result<void> validate_location_history_document(const json::Value& document) {
  KELBRIN_CHECK(schema::validate_document(document, location_history_kind));
  const json::Value& method = document.member_or_null("method");
  const json::Value& evaluated = document.member_or_null("evaluatedMethod");
  if (!(document.member_or_null("methodId") == method.member_or_null("id")) ||
      !hash_matches(document.member_or_null("methodSha256"), method) ||
      !hash_matches(document.member_or_null("evaluatedMethodSha256"), evaluated)) {
    return fail(location_history_invalid_error(location_message::method_hash_or_id));
  }
  KELBRIN_CHECK(
      check_effective_method(method_without_metadata(method), method_without_metadata(evaluated),
                             document.member_or_null("context").member_or_null("parameters")));
  const json::Value& module_name = evaluated.member_or_null("moduleName");
  if (module_name.is_string()) {
    const json::Value& module = document.member_or_null("module");
    const json::Value& name = module.member_or_null("name");
    // An executable alias ("main", "exe", "executable") names the module
    // whose hash is the build's executable hash.
    const json::Value& sha = module.member_or_null("sha256");
    const bool executable =
        is_executable_alias(module_name.as_string()) && sha.is_string() &&
        sha == document.member_or_null("build").member_or_null("executableSha256");
    if (!executable && (!name.is_string() || !names_eq_ignore_case(name.as_string(), module_name.as_string()))) {
      return fail(location_history_invalid_error(location_message::method_module));
    }
  }
  return check_location_result(document);
}

std::vector<AssetRef> normalize_asset_refs(std::vector<AssetRef> refs) {
  for (AssetRef& ref : refs) {
    std::sort(ref.dependencies.begin(), ref.dependencies.end());
    ref.dependencies.erase(std::unique(ref.dependencies.begin(), ref.dependencies.end()),
                           ref.dependencies.end());
  }
  // An absent path sorts before every present one, as std::optional does.
  std::stable_sort(refs.begin(), refs.end(), [](const AssetRef& a, const AssetRef& b) {
    return std::tie(a.sha256, a.kind, a.path, a.bytes, a.dependencies) <
           std::tie(b.sha256, b.kind, b.path, b.bytes, b.dependencies);
  });
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  return refs;
}

}  // namespace kelbrin::recipes
