#include "runtime/profile/profile_subset.h"

#include <algorithm>
#include <string_view>

#include "runtime/profile/derived_fields.h"
#include "runtime/profile/layouts.h"
#include "runtime/profile/profile_errors.h"
#include "runtime/profile/profile_values.h"

namespace kelbrin::runtime::profile {
namespace {

void keep_only(json::Object& object, const std::set<std::string, std::less<>>& kept) {
  auto& members = object.mutable_members();
  std::erase_if(members, [&kept](const json::Member& m) { return !kept.contains(m.key); });
}

}  // namespace

Result<void> collect_layout_closure(const json::Value& layout, LayoutClosure& closure, std::size_t depth) {
  if (++closure.node_count > max_layout_nodes || depth > max_layout_depth) {
    return fail(error_code::layout_limit, "layout expansion limit exceeded");
  }
  if (!layout.is_object()) return profile_invalid(profile_message::expected_object);
  if (const json::Value* ref = layout.find("ref")) {
    if (!ref->is_string()) return profile_invalid(profile_message::expected_string);
    if (layout.as_object().size() != 1) return profile_invalid("layout ref cannot override type");
    const std::string& name = ref->as_string();
    if (std::find(closure.stack.begin(), closure.stack.end(), name) != closure.stack.end()) {
      return fail(error_code::layout_cycle, "recursive type");
    }
    const json::Value* target = closure.types.find(name);
    if (target == nullptr) return fail(error_code::layout_not_found, name);
    closure.used.insert(name);
    closure.stack.push_back(name);
    Result<void> walked = collect_layout_closure(*target, closure, depth + 1);
    closure.stack.pop_back();
    return walked;
  }
  const std::string kind = layout_kind(layout);
  if (kind == "scalar") return {};
  if (kind == "struct") {
    const json::Value& fields = member_or_null(layout, "fields");
    if (!fields.is_object()) return profile_invalid(profile_message::expected_object);
    for (const json::Member& member : fields.as_object()) {
      if (!member.value.is_object()) return profile_invalid(profile_message::expected_object);
      if (const json::Value* inner = member.value.find("layout")) {
        KELBRIN_CHECK(collect_layout_closure(*inner, closure, depth + 1));
      } else {
        json::Value inner_layout = member.value;
        inner_layout.as_object().erase("offset");
        KELBRIN_CHECK(collect_layout_closure(inner_layout, closure, depth + 1));
      }
    }
    return {};
  }
  if (kind == "array" || is_non_inline_kind(kind)) {
    return collect_layout_closure(member_or_null(layout, "item"), closure, depth + 1);
  }
  return profile_invalid("unknown layout kind");
}

Result<json::Value> select_profile_subset(const json::Value& profile, const std::vector<std::string>& names) {
  if (names.empty()) return profile;
  const json::Value& fields = member_or_null(profile, "fields");
  if (!fields.is_object()) return profile_invalid(profile_message::expected_object);
  Result<std::vector<std::string>> order = order_fields_by_dependency(fields, names, false);
  if (!order) {
    if (order.error().code == error_code::field_not_found) {
      return fail(error_code::field_unknown, order.error().message);
    }
    return std::unexpected(std::move(order).error());
  }
  json::Value result = profile;
  const std::set<std::string, std::less<>> kept_fields(order->begin(), order->end());
  keep_only(result.find("fields")->as_object(), kept_fields);
  if (const json::Value* types = profile.find("types")) {
    LayoutClosure closure{*types, {}, {}, 0};
    for (const std::string& name : *order) {
      const json::Value& field = *fields.find(name);
      if (!field.is_object() || field.find("derive") != nullptr) continue;
      if (const json::Value* layout = field.find("layout")) {
        KELBRIN_CHECK(collect_layout_closure(*layout, closure, 0));
      }
    }
    json::Value& kept_types = *result.find("types");
    if (!kept_types.is_object()) return profile_invalid(profile_message::expected_object);
    keep_only(kept_types.as_object(), closure.used);
  }
  return result;
}

}  // namespace kelbrin::runtime::profile
