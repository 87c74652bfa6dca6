#include "store/module_references.h"

#include "store/json_members_internal.h"
#include "store/save_inputs.h"

namespace kelbrin::store {
namespace {

constexpr std::string_view method_module_missing = "method depends on unarchived module ";

void collect_hashes(const json::Value& value, std::vector<FileHashDeclaration>& out) {
  if (value.is_object()) {
    const std::string* file = string_member_text(value, "file");
    const std::string* sha256 = string_member_text(value, "sha256");
    if (file != nullptr && sha256 != nullptr) out.push_back({*file, *sha256});
    for (const json::Member& member : value.as_object()) collect_hashes(member.value, out);
  } else if (value.is_array()) {
    for (const json::Value& element : value.as_array()) collect_hashes(element, out);
  }
}

const std::string* module_name_in(const json::Value& object) {
  for (std::string_view key : {"name", "module", "moduleName"}) {
    if (const std::string* name = string_member_text(object, key)) return name;
  }
  return nullptr;
}

}  // namespace

std::vector<FileHashDeclaration> collect_file_hashes_in_value(const json::Value& value) {
  std::vector<FileHashDeclaration> out;
  collect_hashes(value, out);
  return out;
}

std::optional<std::string> find_module_name_by_sha256(const json::Value& value, std::string_view sha256) {
  if (value.is_object()) {
    for (std::string_view key : {"sha256", "executableSha256"}) {
      const std::string* digest = string_member_text(value, key);
      if (digest == nullptr || *digest != sha256) continue;
      if (const std::string* name = module_name_in(value)) return *name;
    }
    for (const json::Member& member : value.as_object()) {
      if (auto found = find_module_name_by_sha256(member.value, sha256)) return found;
    }
  } else if (value.is_array()) {
    for (const json::Value& element : value.as_array()) {
      if (auto found = find_module_name_by_sha256(element, sha256)) return found;
    }
  }
  return std::nullopt;
}

Result<void> check_modules_archived_in_value(const json::Value& value, const std::set<std::string>& archived) {
  if (value.is_object()) {
    for (std::string_view key : {"module", "moduleName"}) {
      const std::string* name = string_member_text(value, key);
      if (name == nullptr || *name == "executable" || *name == "main") continue;
      if (!archived.contains(ascii_lowered(*name))) {
        return fail(error_code::module_input_missing, std::string(method_module_missing) + *name);
      }
    }
    for (const json::Member& member : value.as_object()) {
      KELBRIN_CHECK(check_modules_archived_in_value(member.value, archived));
    }
  } else if (value.is_array()) {
    for (const json::Value& element : value.as_array()) KELBRIN_CHECK(check_modules_archived_in_value(element, archived));
  }
  return {};
}

}  // namespace kelbrin::store
