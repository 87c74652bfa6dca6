#include "runtime/profile/field_roots.h"

#include <string_view>

#include "core/unsigned_integer.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/profile/bounded/bounded_checks.h"
#include "runtime/profile/bounded/bounded_program.h"
#include "runtime/profile/profile_errors.h"
#include "runtime/profile/profile_values.h"

namespace kelbrin::runtime::profile {
namespace {

Result<std::uint64_t> unsigned_at_most(const json::Value& value, std::uint64_t limit) {
  KELBRIN_TRY(const std::uint64_t parsed, parse_unsigned(value));
  if (parsed > limit) return size_exceeds_limit();
  return parsed;
}

Result<void> check_key_parameter(const json::Value& lookup, const json::Value& profile,
                                 std::uint64_t key_size) {
  KELBRIN_TRY(const std::string_view name,
              require_json_string(member_or_null(member_or_null(lookup, "key"), "param")));
  const json::Value* parameter = member_or_null(profile, "parameters").find(name);
  if (parameter == nullptr) return fail(error_code::parameter_unknown, std::string(name));
  if (parameter_width(*parameter) != key_size) return profile_invalid("lookup parameter width mismatch");
  return {};
}

}  // namespace

std::uint64_t parameter_width(const json::Value& parameter) {
  const json::Value& type = member_or_null(parameter, "type");
  if (!type.is_string()) return 0;
  const std::string& name = type.as_string();
  if (name == "u8" || name == "i8") return 1;
  if (name == "u16" || name == "i16") return 2;
  if (name == "u32" || name == "i32") return 4;
  if (name == "u64" || name == "i64") return 8;
  if (name == "bytes") {
    const json::Value& size = member_or_null(parameter, "size");
    return size.is_u64() ? size.as_u64() : 0;
  }
  return 0;
}

Result<void> validate_field_root(const json::Value& root, const json::Value& profile, bool nested,
                                 const std::string& path) {
  KELBRIN_CHECK(reject_unknown_profile_keys(
      root, {"selector", "rva", "address", "dereference", "lookup", "module"}));
  if (const json::Value* selector = root.find("selector")) {
    const bool exclusive = root.as_object().size() == 1 ||
                           (root.as_object().size() == 2 && root.find("module") != nullptr);
    if (nested || !exclusive) return profile_invalid("selector root is exclusive");
    return bounded::under_member(bounded::compile_bounded_program(*selector, profile),
                                 path.substr(1) + "/selector");
  }
  const json::Value* rva = root.find("rva");
  const json::Value* address = root.find("address");
  if ((rva == nullptr) == (address == nullptr)) return profile_invalid("root needs exactly one address/rva");
  KELBRIN_CHECK(parse_unsigned(rva != nullptr ? *rva : *address));
  if (const json::Value* lookup = root.find("lookup")) {
    if (nested) return profile_invalid("nested lookup unsupported");
    KELBRIN_CHECK(validate_lookup(*lookup, profile, path + "/lookup"));
  }
  // Evaluation takes a nested root's RVA in the field's own module and never
  // reads its `module`; refuse it rather than read against another module.
  if (nested && root.find("module") != nullptr) {
    return profile_invalid("nested root module is not supported at " + path + "/module");
  }
  return {};
}

Result<void> validate_lookup(const json::Value& lookup, const json::Value& profile,
                             const std::string& path) {
  KELBRIN_CHECK(reject_unknown_profile_keys(
      lookup, {"table", "countRoot", "countType", "keyRoot", "key", "keySize", "keyOffset",
               "entryKeyOffset", "stride", "maxItems", "valueOffset", "objectKeyOffset"}));
  KELBRIN_TRY(const std::uint64_t stride, unsigned_at_most(member_or_null(lookup, "stride"), max_lookup_stride));
  KELBRIN_TRY(const std::uint64_t key_size,
              unsigned_at_most(member_or_null(lookup, "keySize"), max_lookup_key_size));
  KELBRIN_TRY(const std::uint64_t max_items,
              unsigned_at_most(member_or_null(lookup, "maxItems"), max_lookup_items));
  constexpr std::string_view bounds = "invalid lookup bounds";
  if (stride == 0 || key_size == 0 || max_items == 0 || max_items * stride > max_lookup_table_bytes) {
    return profile_invalid(bounds);
  }
  const json::Value* entry_key_offset = lookup.find("entryKeyOffset");
  std::uint64_t key_offset = 0;
  if (entry_key_offset != nullptr) {
    KELBRIN_TRY(key_offset, parse_u64_within_limit(*entry_key_offset, max_lookup_entry_offset));
  }
  if (key_size + key_offset > stride) return profile_invalid(bounds);
  KELBRIN_TRY(const std::uint64_t value_offset,
              parse_u64_within_limit(member_or_null(lookup, "valueOffset"), max_lookup_entry_offset));
  if (value_offset + lookup_pointer_width > stride) return profile_invalid(bounds);
  KELBRIN_CHECK(validate_field_root(member_or_null(lookup, "countRoot"), profile, true, path + "/countRoot"));
  const json::Value* key_root = lookup.find("keyRoot");
  const bool has_key = lookup.find("key") != nullptr;
  if ((key_root != nullptr) == has_key) return profile_invalid("lookup needs key param or keyRoot");
  if (key_root != nullptr) {
    KELBRIN_CHECK(validate_field_root(*key_root, profile, true, path + "/keyRoot"));
  } else {
    KELBRIN_CHECK(check_key_parameter(lookup, profile, key_size));
  }
  if (const json::Value* table = lookup.find("table")) {
    KELBRIN_CHECK(validate_field_root(*table, profile, true, path + "/table"));
  }
  return {};
}

}  // namespace kelbrin::runtime::profile
