// Asset ids, kinds and the small helpers the store shares.
#include <algorithm>

#include "analysis/input_file_system.h"
#include "core/sha256.h"
#include "store/asset_store.h"
#include "store/store_errors.h"

namespace kelbrin::store {

// Tests only the form of the id, not whether such an asset is stored.
Result<void> check_asset_id(std::string_view id) {
  if (!is_sha256_hex(id)) return fail(error_code::asset_id_invalid, std::string(message::asset_id));
  return {};
}

Result<void> check_asset_kind(std::string_view kind) {
  if (is_registered_asset_kind(kind)) return {};
  json::Array registered;
  for (std::string_view name : asset_kinds) registered.emplace_back(name);
  Error error = error_with_path_detail(error_code::asset_kind_unknown, "/kind", message::asset_kind_unknown);
  // Possible because the helper above always builds its details as an object; the path stays
  // beside the added keys.
  error.details.as_object().set("kind", std::string(kind));
  error.details.as_object().set("registeredKinds", json::Value(std::move(registered)));
  return fail(std::move(error));
}

// The pointer names the offending member inside the document, such as "/reference/kind", not a
// file.
Error error_with_path_detail(std::string_view code, std::string_view pointer, std::string_view message) {
  json::Object details;
  details.set("path", std::string(pointer));
  return error_with_details(new_error(code, std::string(message)), json::Value(std::move(details)));
}

std::string_view default_module_role() { return "dependency"; }

// Folds ASCII letters only. "A.dll" and "a.dll" are equivalent, neither being less, so a sorted
// set would keep just one of them.
bool module_name_less(const ModuleIdentity& a, const ModuleIdentity& b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::lexicographical_compare(
      a.name.begin(), a.name.end(), b.name.begin(), b.name.end(), [&](char x, char y) {
        // Compared as unsigned so that bytes from 0x80 up sort after ASCII whether or not char is
        // signed.
        return static_cast<unsigned char>(fold(x)) < static_cast<unsigned char>(fold(y));
      });
}

Error error_at_reader_entry(Error error) {
  json::Object details;
  details.set("instancePointer", "/reader/entry");
  return error_with_details(std::move(error), json::Value(std::move(details)));
}

// Also true when the value is no object or its methodId is absent or not a string, so false proves
// a match.
bool method_id_differs(const json::Value& value, std::string_view method_id) {
  if (!value.is_object()) return true;
  const json::Value* id = value.as_object().find("methodId");
  return !(id && id->is_string() && id->as_string() == method_id);
}

std::string path_to_display_string(const std::filesystem::path& path) {
  return analysis::path_display_text(path);
}

Error recipe_not_found_error(std::string_view reference) {
  // The fixed message is a prefix that the reference completes.
  return new_error(error_code::recipe_not_found, std::string(message::recipe_not_found) + std::string(reference));
}

}  // namespace kelbrin::store
