#include "runtime/profile/build_values.h"

#include <string_view>
#include <utility>
#include <vector>

#include "runtime/profile/profile_errors.h"
#include "runtime/profile/profile_values.h"

namespace kelbrin::runtime::profile {
namespace {

constexpr std::string_view placeholder_key = "$value";
constexpr std::string_view skipped_member = "provenance";
constexpr std::string_view next_action = "bind resolved recipe build values before compiling";

Error build_value_required(const std::string& name, std::string path) {
  json::Object details;
  details.set("name", name);
  details.set("nextAction", next_action);
  details.set("path", std::move(path));
  return error_with_details(
      new_error(error_code::build_value_required, "bind build value " + name + " before execution"),
      json::Value(std::move(details)));
}

}  // namespace

Result<void> reject_unbound_build_values(const json::Value& value, const std::string& path) {
  std::vector<std::pair<const json::Value*, std::string>> pending;
  pending.emplace_back(&value, path);
  while (!pending.empty()) {
    auto [node, node_path] = std::move(pending.back());
    pending.pop_back();
    if (node->is_array()) {
      const json::Array& items = node->as_array();
      for (std::size_t i = items.size(); i-- > 0;) {
        pending.emplace_back(&items[i], node_path + "/" + std::to_string(i));
      }
    } else if (node->is_object()) {
      const json::Value* name = node->find(placeholder_key);
      if (name != nullptr && name->is_string()) {
        return std::unexpected(build_value_required(name->as_string(), std::move(node_path)));
      }
      const auto& members = node->as_object().members();
      for (std::size_t i = members.size(); i-- > 0;) {
        if (members[i].key == skipped_member) continue;
        pending.emplace_back(&members[i].value,
                             node_path + "/" + escape_pointer_segment(members[i].key));
      }
    }
  }
  return {};
}

}  // namespace kelbrin::runtime::profile
