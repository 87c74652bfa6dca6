#include "runtime/profile/layouts.h"

#include <algorithm>
#include <string_view>

#include "core/unsigned_integer.h"
#include "runtime/profile/profile_errors.h"
#include "runtime/profile/profile_values.h"
#include "runtime/memory/scalar_types.h"

namespace kelbrin::runtime::profile {
namespace {

Result<std::uint64_t> bounded_unsigned(const json::Value& value) {
  KELBRIN_TRY(const std::uint64_t parsed, parse_unsigned(value));
  if (parsed > max_layout_span) return size_exceeds_limit();
  return parsed;
}

Result<std::uint64_t> struct_span(const json::Value& layout) {
  const json::Value& fields = member_or_null(layout, "fields");
  if (!fields.is_object()) return profile_invalid(profile_message::expected_object);
  std::uint64_t end = 0;
  for (const json::Member& member : fields.as_object()) {
    KELBRIN_TRY(const std::uint64_t offset, bounded_unsigned(member_or_null(member.value, "offset")));
    KELBRIN_TRY(const std::uint64_t span, layout_span(member_or_null(member.value, "layout")));
    if (span > UINT64_MAX - offset) return profile_invalid("layout overflow");
    end = std::max(end, offset + span);
  }
  if (const json::Value* size = layout.find("size")) {
    KELBRIN_TRY(const std::uint64_t declared, bounded_unsigned(*size));
    if (declared < end) return profile_invalid("struct size is smaller than fields");
    return declared;
  }
  return end;
}

Result<std::uint64_t> array_span(const json::Value& layout) {
  KELBRIN_TRY(const std::uint64_t item, layout_span(member_or_null(layout, "item")));
  std::uint64_t stride = item;
  if (const json::Value* declared = layout.find("stride")) {
    KELBRIN_TRY(stride, bounded_unsigned(*declared));
    if (stride < item) return profile_invalid("array stride smaller than item");
  }
  const json::Value* count = layout.find("count");
  if (count == nullptr) count = &member_or_null(layout, "maxItems");
  KELBRIN_TRY(const std::uint64_t n, parse_u64_within_limit(*count, max_array_items));
  if (n != 0 && stride > UINT64_MAX / n) return profile_invalid("array span overflow");
  return stride * n;
}

Result<std::uint64_t> unchecked_span(const json::Value& layout) {
  const std::string kind = layout_kind(layout);
  if (kind == "scalar") {
    const json::Value& type_value = member_or_null(layout, "type");
    const std::string_view type = type_value.is_string() ? std::string_view(type_value.as_string()) : "pointer";
    if (const std::optional<std::uint64_t> width = scalar_type_width(type)) return *width;
    const json::Value& size = member_or_null(layout, "size");
    if (!size.is_u64()) return profile_invalid("scalar needs valid type/size");
    return size.as_u64();
  }
  if (kind == "struct") return struct_span(layout);
  if (kind == "array") return array_span(layout);
  if (is_non_inline_kind(kind)) return layout_span(member_or_null(layout, "item"));
  return profile_invalid("unknown layout");
}

bool expands_to_non_inline(const json::Value& expanded) {
  return is_non_inline_kind(layout_kind(expanded));
}

}  // namespace

std::string layout_kind(const json::Value& layout) {
  const json::Value& kind = member_or_null(layout, "kind");
  return kind.is_string() ? kind.as_string() : "scalar";
}

bool is_non_inline_kind(std::string_view kind) {
  return kind == "linked_list" || kind == "tagged_list" || kind == "bounded_collection";
}

Result<std::uint64_t> layout_span(const json::Value& layout) {
  KELBRIN_TRY(const std::uint64_t span, unchecked_span(layout));
  if (span < 1 || span > max_layout_span) {
    return fail(error_code::layout_limit, "layout span outside 1..16 MiB");
  }
  return span;
}

Result<json::Value> expand_layouts(const json::Value& layout, LayoutExpansion& expansion,
                                   std::size_t depth) {
  if (++expansion.node_count > max_layout_nodes) {
    return fail(error_code::layout_limit, "layout expansion exceeds 10000 nodes");
  }
  if (depth > max_layout_depth) return fail(error_code::layout_limit, "layout depth exceeded");
  if (!layout.is_object()) return profile_invalid(profile_message::expected_object);
  if (const json::Value* ref = layout.find("ref")) {
    if (!ref->is_string()) return profile_invalid(profile_message::expected_string);
    if (layout.as_object().size() != 1) return profile_invalid("layout ref cannot override type");
    const std::string& name = ref->as_string();
    if (std::find(expansion.stack.begin(), expansion.stack.end(), name) != expansion.stack.end()) {
      return fail(error_code::layout_cycle, "recursive type");
    }
    const json::Value* target = expansion.types.find(name);
    if (target == nullptr) return fail(error_code::layout_not_found, name);
    expansion.stack.push_back(name);
    Result<json::Value> expanded = expand_layouts(*target, expansion, depth + 1);
    expansion.stack.pop_back();
    return expanded;
  }
  json::Value copy = layout;
  const std::string kind = layout_kind(copy);
  if (kind == "struct") {
    json::Value* fields = copy.find("fields");
    if (fields == nullptr || !fields->is_object()) return profile_invalid(profile_message::expected_object);
    for (json::Member& member : fields->as_object()) {
      KELBRIN_TRY(const std::uint64_t offset, parse_unsigned(member_or_null(member.value, "offset")));
      if (offset > max_layout_span) return size_exceeds_limit();
      json::Value inner;
      if (const json::Value* declared = member.value.find("layout")) {
        inner = *declared;
      } else {
        inner = member.value;
        inner.as_object().erase("offset");
      }
      KELBRIN_TRY(json::Value expanded, expand_layouts(inner, expansion, depth + 1));
      if (expands_to_non_inline(expanded)) return profile_invalid("struct field must be inline");
      member.value = json::make_object({{"layout", std::move(expanded)}, {"offset", offset}});
    }
  } else if (kind == "array" || is_non_inline_kind(kind)) {
    KELBRIN_TRY(json::Value item, expand_layouts(member_or_null(copy, "item"), expansion, depth + 1));
    if (expands_to_non_inline(item)) return profile_invalid("container item must be inline");
    copy.as_object().set("item", std::move(item));
  } else if (kind != "scalar") {
    return profile_invalid("unknown layout kind");
  }
  KELBRIN_CHECK(layout_span(copy));
  return copy;
}

}  // namespace kelbrin::runtime::profile
