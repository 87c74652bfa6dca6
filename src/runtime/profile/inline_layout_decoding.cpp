#include "runtime/profile/inline_layout_decoding.h"

#include <utility>

#include "core/unsigned_integer.h"
#include "json/writer.h"
#include "runtime/profile/layouts.h"
#include "runtime/profile/profile_errors.h"
#include "runtime/profile/profile_values.h"
#include "runtime/memory/scalar_types.h"

namespace kelbrin::runtime::profile {
namespace {

Result<json::Value> decode_scalar(const json::Value& layout, std::string_view bytes) {
  KELBRIN_TRY(const std::uint64_t span, layout_span(layout));
  if (span > bytes.size()) return profile_invalid("layout bytes short");
  const json::Value& type_value = member_or_null(layout, "type");
  const std::string_view type = type_value.is_string() ? std::string_view(type_value.as_string()) : "pointer";
  KELBRIN_TRY(json::Value value, decode_scalar_value(bytes.substr(0, span), type));
  if (type == "u64") {
    KELBRIN_TRY(const std::uint64_t raw, parse_unsigned(value));
    return json::Value(json::hex_address(raw));
  }
  return value;
}

Result<json::Value> decode_struct(const json::Value& layout, std::string_view bytes) {
  const json::Value& fields = member_or_null(layout, "fields");
  if (!fields.is_object()) return profile_invalid(profile_message::expected_object);
  json::Object result;
  for (const json::Member& member : fields.as_object()) {
    KELBRIN_TRY(const std::uint64_t offset, parse_unsigned(member_or_null(member.value, "offset")));
    if (offset > bytes.size()) return size_exceeds_limit();
    const json::Value& inner = member_or_null(member.value, "layout");
    KELBRIN_TRY(const std::uint64_t span, layout_span(inner));
    if (span > UINT64_MAX - offset || offset + span > bytes.size()) {
      return profile_invalid("struct field exceeds bytes");
    }
    KELBRIN_TRY(json::Value value, decode_inline_layout(inner, bytes.substr(offset, span)));
    result.mutable_members().push_back({member.key, std::move(value)});  // already in key order
  }
  return json::Value(std::move(result));
}

Result<json::Value> decode_array(const json::Value& layout, std::string_view bytes) {
  KELBRIN_TRY(const std::uint64_t item_span, layout_span(member_or_null(layout, "item")));
  std::uint64_t stride = item_span;
  if (const json::Value* declared = layout.find("stride")) {
    KELBRIN_TRY(stride, parse_unsigned(*declared));
    if (stride > max_layout_span) return size_exceeds_limit();
  }
  const json::Value* count_value = layout.find("count");
  if (count_value == nullptr) count_value = &member_or_null(layout, "maxItems");
  KELBRIN_TRY(const std::uint64_t count, parse_unsigned(*count_value));
  if (count > max_array_items) return size_exceeds_limit();
  return decode_inline_array_items(layout, bytes, stride, item_span, count);
}

}  // namespace

Result<json::Value> decode_inline_layout(const json::Value& layout, std::string_view bytes) {
  const std::string kind = layout_kind(layout);
  if (kind == "scalar") return decode_scalar(layout, bytes);
  if (kind == "struct") return decode_struct(layout, bytes);
  if (kind == "array") return decode_array(layout, bytes);
  return profile_invalid("layout is not inline");
}

Result<json::Value> decode_inline_array_items(const json::Value& layout, std::string_view bytes,
                                              std::uint64_t stride, std::uint64_t item_span,
                                              std::uint64_t count) {
  const json::Value& item = member_or_null(layout, "item");
  json::Array items;
  items.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Both factors are bounded (stride <= 16 MiB, i < 100000), so no wrap.
    const std::uint64_t start = i * stride;
    if (start > bytes.size() || item_span > bytes.size() - start) {
      return profile_invalid("layout bytes short");
    }
    KELBRIN_TRY(json::Value value, decode_inline_layout(item, bytes.substr(start, item_span)));
    items.push_back(std::move(value));
  }
  return json::Value(std::move(items));
}

Error pointer_payload_width_error(std::string payload) {
  std::string().swap(payload);
  return new_error(error_code::structured_bytes, "pointer payload width mismatch");
}

}  // namespace kelbrin::runtime::profile
