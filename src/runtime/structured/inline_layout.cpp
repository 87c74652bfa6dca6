/*
 * Flattens a nested layout into a list of scalars with absolute offsets inside the object or item.
 * expand_inline_layout dispatches on the layout kind and recurses through expand_struct and
 * expand_array, which pass down a longer path, a larger base and a depth one higher. All calls
 * append to one shared vector, so its size also serves as the running field count for the limit. A
 * failure leaves the fields collected so far in that vector, so the caller should use it only on
 * success.
 */
#include "runtime/structured/inline_layout.h"

#include "core/unsigned_integer.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/profile/layouts.h"
#include "runtime/structured/structured_errors.h"
#include "runtime/structured/structured_plan_form.h"

namespace kelbrin::runtime::structured {
namespace {

// Lives as long as the program, so member can return a reference to it.
const json::Value null_value;

// A missing key and a value that is not an object both give null, which lets lookups be chained
// without a test at each step.
const json::Value& member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.is_object() ? v.find(key) : nullptr;
  return m == nullptr ? null_value : *m;
}

bool checked_add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  return !__builtin_add_overflow(a, b, &out);
}

Result<void> expand_struct(const json::Value& layout, const std::string& path, std::uint64_t base,
                           std::vector<InlineField>& fields, std::size_t depth) {
  const json::Value* members = layout.find("fields");
  if (members == nullptr || !members->is_object()) {
    return fail(code::layout_invalid, std::string(message::struct_fields_absent));
  }
  for (const json::Member& m : members->as_object()) {
    KELBRIN_TRY(std::uint64_t offset, parse_unsigned(member(m.value, "offset")));
    std::uint64_t at = 0;
    // Member offsets are relative to their struct: a struct at 16 with a member at 8 puts that
    // member at 24.
    if (!checked_add(base, offset, at)) {
      return fail(code::address_overflow, std::string(message::field_offset_overflow));
    }
    // Escaping keeps a slash in a member name from reading as another path level: a/b becomes
    // a~1b.
    KELBRIN_CHECK(expand_inline_layout(member(m.value, "layout"),
                                       path + "/" + escape_json_pointer_token(m.key), at, fields,
                                       depth + 1));
  }
  return {};
}

Result<void> expand_array(const json::Value& layout, const std::string& path, std::uint64_t base,
                          std::vector<InlineField>& fields, std::size_t depth) {
  const json::Value& item = member(layout, "item");
  std::optional<std::uint64_t> stride;
  if (const json::Value* s = layout.find("stride")) {
    KELBRIN_TRY(stride, parse_unsigned(*s));
  }
  // The item's span is computed even when a stride is given, so an item without a valid span fails
  // either way.
  KELBRIN_TRY(std::uint64_t item_span, profile::layout_span(item));
  const std::uint64_t step = stride.value_or(item_span);
  const json::Value* count_value = layout.find("count");
  // Without a count, maxItems serves as the element count, and that many items are expanded.
  if (count_value == nullptr) count_value = layout.find("maxItems");
  if (count_value == nullptr) {
    return fail(code::layout_invalid, std::string(message::array_count_missing));
  }
  KELBRIN_TRY(std::uint64_t count, parse_unsigned(*count_value));
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t product = 0;
    std::uint64_t at = 0;
    // Offsets are computed from the index rather than summed up. With base 8 and step 16, element
    // 2 lands at 40. A count of 0 adds no fields.
    if (__builtin_mul_overflow(i, step, &product) || !checked_add(base, product, at)) {
      return fail(code::address_overflow, std::string(message::array_offset_overflow));
    }
    KELBRIN_CHECK(expand_inline_layout(item, path + "/" + std::to_string(i), at, fields, depth + 1));
  }
  return {};
}

}  // namespace

// A missing or unreadable size counts as no difference, so true means that a readable size
// contradicts the width.
bool declared_size_differs(const json::Value& layout, std::uint64_t width) {
  const json::Value* size = layout.is_object() ? layout.find("size") : nullptr;
  if (size == nullptr) return false;
  Result<std::uint64_t> value = parse_unsigned(*size);
  return value && *value != width;
}

Result<void> expand_inline_layout(const json::Value& layout, const std::string& path,
                                  std::uint64_t base, std::vector<InlineField>& fields,
                                  std::size_t depth) {
  // Both limits are tested on entry, before the node adds anything. Depth 64 passes and 65 fails;
  // a node entered with exactly 100000 fields collected is still accepted, so a flat array of
  // scalars may reach 100001.
  if (depth > max_inline_depth || fields.size() > max_inline_fields) {
    return fail(code::layout_limit, std::string(message::layout_limit));
  }
  const std::string kind = profile::layout_kind(layout);
  if (kind == "struct") return expand_struct(layout, path, base, fields, depth);
  if (kind == "array") return expand_array(layout, path, base, fields, depth);
  if (kind != "scalar") {
    return fail(code::layout_unsupported, std::string(message::layout_unsupported));
  }
  const json::Value& type_value = member(layout, "type");
  // A scalar without a type string is listed as a pointer.
  std::string type = type_value.is_string() ? type_value.as_string() : std::string("pointer");
  KELBRIN_TRY(std::uint64_t size, profile::layout_span(layout));
  const std::optional<std::uint64_t> width = scalar_type_width(type);
  // A fixed-width type may not declare another size, and utf16 text needs an even number of bytes
  // because its units are two bytes wide.
  if ((width && declared_size_differs(layout, *width)) || (type == "utf16" && size % 2 != 0)) {
    return fail(code::layout_size, std::string(message::layout_size));
  }
  fields.push_back({path, std::move(type), base, size});
  return {};
}

Result<InlineLayout> inline_layout_for_declaration(const json::Value& profile_document,
                                                   std::string_view field_name) {
  const json::Value layout = member(member(member(profile_document, "fields"), field_name), "layout");
  InlineLayout out;
  // Starting from an empty path and offset 0 makes every path and offset relative to the object or
  // item; callers add the base address.
  KELBRIN_CHECK(expand_inline_layout(layout, std::string(), 0, out.fields, 0));
  KELBRIN_TRY(out.span, profile::layout_span(layout));
  return out;
}

}  // namespace kelbrin::runtime::structured
