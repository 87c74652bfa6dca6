#include "runtime/evaluation/field_guards.h"

#include <limits>
#include <string>

#include "core/unsigned_integer.h"
#include "runtime/evaluation/bounded/bounded_selector.h"
#include "runtime/evaluation/consistency_rereads.h"
#include "runtime/evaluation/evaluation_errors.h"
#include "runtime/evaluation/field_value_decoding.h"
#include "runtime/memory/session_operations.h"
#include "runtime/profile/exact_integer.h"
#include "runtime/profile/profile_errors.h"
#include "runtime/profile/profile_values.h"
#include "runtime/runtime_address.h"

namespace kelbrin::runtime::evaluation {

namespace {

namespace msg = evaluation_message;
using profile::ExactInteger;
using profile::member_or_null;

std::unexpected<Error> rejected(std::string_view message) {
  return fail(error_code::guard_rejected, std::string(message));
}

Result<void> stable_guard(FieldRunContext& context, const json::Value& guard,
                          std::uint64_t address) {
  const json::Value* offset_member = guard.find("offset");
  KELBRIN_TRY(const ExactInteger offset,
              profile::parse_exact_integer(offset_member ? *offset_member : json::Value(0)));
  if (offset < std::numeric_limits<std::int64_t>::min() ||
      offset > std::numeric_limits<std::int64_t>::max())
    return fail(profile::error_code::profile_invalid, std::string(msg::stable_offset_overflow));
  const ExactInteger source = static_cast<ExactInteger>(address) + offset;
  if (source < 0 || source > static_cast<ExactInteger>(u64_max))
    return fail(profile::error_code::profile_invalid, std::string(msg::stable_source_overflow));
  KELBRIN_TRY(const std::uint64_t size, parse_unsigned(member_or_null(guard, "size")));
  if (size > max_stable_guard_bytes)
    return fail(profile::error_code::invalid_size,
                std::string(profile::profile_message::size_exceeds_limit));
  KELBRIN_CHECK(read_watched_bytes(context.lists, context.run, static_cast<std::uint64_t>(source),
                                   size));
  return {};
}

Result<void> in_module_guard(const FieldRunContext& context, std::uint64_t address) {
  const Module& module = context.current_module;
  const std::uint64_t end =
      module.base > u64_max - module.size ? u64_max : module.base + module.size;
  if (address < module.base || address >= end) return rejected(msg::field_outside_module);
  return {};
}

Result<void> pointer_mask_guard(FieldRunContext& context, const json::Value& guard,
                                std::uint64_t address) {
  KELBRIN_TRY(const std::string bytes, read_exact_bytes(context.run.session, address, 8));
  const std::uint64_t value = little_endian_u64(bytes);
  KELBRIN_TRY(const std::uint64_t mask, parse_unsigned(member_or_null(guard, "mask")));
  const json::Value& expect = member_or_null(guard, "expect");
  const bool clear = expect.is_string() && expect.as_string() == "clear";
  const std::uint64_t offending = clear ? (value & mask) : (mask & ~value);
  if (offending != 0) return rejected(msg::pointer_mask_rejected);
  return {};
}

Result<void> predicate_guard(FieldRunContext& context, const json::Value& guard, std::size_t index,
                             std::uint64_t address, const json::Value* value) {
  KELBRIN_TRY(BoundedRunResult result,
              run_bounded_selector(context.run, guard, context.profile, context.current_module,
                                   context.bound_parameters, address, value, "/guards/" + std::to_string(index)));
  watch_reads(context.lists, std::move(result.reads), error_code::consistency_changed);
  if (result.rejection) return std::unexpected(std::move(*result.rejection));
  return {};
}

}  // namespace

Result<void> check_field_guards(FieldRunContext& context, const json::Value& field,
                                std::uint64_t address, std::string_view phase,
                                const json::Value* value) {
  const json::Value* guards = field.find("guards");
  if (guards == nullptr || !guards->is_array()) return {};
  const bool before = phase == "before";
  for (std::size_t index = 0; index < guards->as_array().size(); ++index) {
    const json::Value& guard = guards->as_array()[index];
    const json::Value* kind_member = guard.find("kind");
    if (kind_member == nullptr || !kind_member->is_string()) continue;
    const std::string& kind = kind_member->as_string();
    if (kind == "predicate") {
      const json::Value& guard_phase = member_or_null(guard, "phase");
      if (!guard_phase.is_string() || guard_phase.as_string() != phase) continue;
      KELBRIN_CHECK(predicate_guard(context, guard, index, address, before ? nullptr : value));
      continue;
    }
    if (!before) continue;
    if (kind == "stable") {
      KELBRIN_CHECK(stable_guard(context, guard, address));
    } else if (kind == "notNull") {
      if (address == 0) return rejected(msg::null_field_address);
    } else if (kind == "inModule") {
      KELBRIN_CHECK(in_module_guard(context, address));
    } else if (kind == "pointerMask") {
      KELBRIN_CHECK(pointer_mask_guard(context, guard, address));
    }
  }
  return {};
}

}  // namespace kelbrin::runtime::evaluation
