#include "recovery/recovery_validation.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "core/unsigned_integer.h"
#include "json/writer.h"
#include "recovery/recovery_coverage.h"
#include "schema/document_validation.h"

namespace kelbrin::recovery {
namespace {

constexpr std::string_view report_kind = "recovery-report";

const json::Array& array_or_empty(const json::Value& value) {
  static const json::Array empty;
  return value.is_array() ? value.as_array() : empty;
}

std::unexpected<Error> broken(std::string_view code, std::string_view message) {
  return fail(code, std::string(message));
}

// An exact unsigned 64-bit JSON integer; nothing for any other value.
std::optional<std::uint64_t> count_of(const json::Value& value) {
  if (!value.is_u64()) return std::nullopt;
  return value.as_u64();
}

bool count_equals(const json::Value& value, std::uint64_t length) {
  const std::optional<std::uint64_t> count = count_of(value);
  return count && *count == length;
}

// A count that is not exact cannot be compared, so it breaks the rule too.
bool count_below(const json::Value& value, std::uint64_t length) {
  const std::optional<std::uint64_t> count = count_of(value);
  return !count || *count < length;
}

// The compact summary repeats the count, bytes and bounds of the exact ranges.
bool summary_agrees(const json::Value& summary, const json::Value& exact) {
  const json::Value figures = range_statistics(exact);
  for (std::string_view name : {"rangeCount", "bytes", "firstRva", "endRva"}) {
    if (!(summary.member_or_null(name) == figures.member_or_null(name))) return false;
  }
  return true;
}

Result<void> check_engine_change(const json::Value& report) {
  const json::Value* change = report.find("engineChange");
  if (change == nullptr) return {};
  const json::Value& operation = report.member_or_null("operation");
  const json::Value& engine = operation.member_or_null("engine");
  const json::Value& kind = operation.member_or_null("kind");
  const bool restart_expected = kind.is_string() && kind.as_string() == "migration" &&
                                !(engine == change->member_or_null("currentEngine"));
  const json::Value& restart = change->member_or_null("restartRequired");
  if (!(change->member_or_null("recordedEngine") == engine) || !restart.is_bool() ||
      restart.as_bool() != restart_expected) {
    return broken(recovery_error::engine_mismatch, recovery_message::engine_mismatch);
  }
  return {};
}

// Every group whose `id` is a string, by that id (borrowed).
std::set<std::string_view> group_ids_of(const json::Array& groups) {
  std::set<std::string_view> ids;
  for (const json::Value& group : groups) {
    const json::Value& id = group.member_or_null("id");
    if (id.is_string()) ids.insert(id.as_string());
  }
  return ids;
}

Result<void> check_selected_counts(const json::Value& counts, const std::set<std::string_view>& ids,
                                   std::size_t groups, std::size_t methods) {
  if (ids.size() < groups || !count_equals(counts.member_or_null("selectedGroups"), groups) ||
      !count_equals(counts.member_or_null("selectedMethods"), methods) ||
      count_below(counts.member_or_null("totalGroups"), groups) ||
      count_below(counts.member_or_null("totalMethods"), methods)) {
    return broken(recovery_error::counts_invalid, recovery_message::selected_counts);
  }
  return {};
}

Result<void> check_methods(const json::Array& methods, const std::set<std::string_view>& ids) {
  for (const json::Value& method : methods) {
    const json::Value& group_ids = method.member_or_null("groupIds");
    const bool references_hold =
        group_ids.is_array() && !group_ids.as_array().empty() &&
        std::ranges::all_of(group_ids.as_array(), [&](const json::Value& id) {
          return id.is_string() && ids.contains(id.as_string());
        });
    if (!references_hold)
      return broken(recovery_error::reference_invalid, recovery_message::absent_group);
    const json::Value& stage = method.member_or_null("stage");
    const json::Value& attempted = method.member_or_null("targetAnalysisAttempted");
    if (stage.is_string() && stage.as_string() == "source" && attempted.is_bool() &&
        attempted.as_bool()) {
      return broken(recovery_error::stage_invalid, recovery_message::source_stage);
    }
  }
  return {};
}

// Only a report that lists every group must account for every method.
Result<void> check_complete_list(const json::Value& counts, const json::Array& groups) {
  if (!count_equals(counts.member_or_null("totalGroups"), groups.size())) return {};
  std::uint64_t sum = 0;
  bool exact = true;
  for (const json::Value& group : groups) {
    const std::optional<std::uint64_t> count = count_of(group.member_or_null("methodCount"));
    if (!count || *count > std::numeric_limits<std::uint64_t>::max() - sum) {
      exact = false;
      break;
    }
    sum += *count;
  }
  if (!exact || !count_equals(counts.member_or_null("totalMethods"), sum)) {
    return broken(recovery_error::counts_invalid, recovery_message::complete_list);
  }
  return {};
}

std::uint64_t methods_in_group(const json::Array& methods, const json::Value& group_id) {
  std::uint64_t count = 0;
  for (const json::Value& method : methods) {
    const json::Value& group_ids = method.member_or_null("groupIds");
    if (group_ids.is_array() &&
        std::ranges::find(group_ids.as_array(), group_id) != group_ids.as_array().end()) {
      ++count;
    }
  }
  return count;
}

Result<void> check_group_method_counts(const json::Array& groups, const json::Array& methods) {
  for (const json::Value& group : groups) {
    if (!count_equals(group.member_or_null("methodCount"),
                      methods_in_group(methods, group.member_or_null("id")))) {
      return broken(recovery_error::counts_invalid, recovery_message::group_method_count);
    }
  }
  return {};
}

Result<void> check_exact_ranges(const json::Value& exact_coverage) {
  for (const json::Value& entry : array_or_empty(exact_coverage)) {
    for (std::string_view side : {"domain", "gaps"}) {
      for (const json::Value& range : array_or_empty(entry.member_or_null(side))) {
        KELBRIN_TRY(const std::uint64_t start, parse_unsigned(range.member_or_null("start")));
        KELBRIN_TRY(const std::uint64_t end, parse_unsigned(range.member_or_null("end")));
        if (start >= end)
          return broken(recovery_error::range_invalid, recovery_message::empty_range);
      }
    }
  }
  return {};
}

Result<void> check_compact_coverage(const json::Value& coverage,
                                    const json::Value& exact_coverage) {
  const json::Array& compact = array_or_empty(coverage);
  const json::Array& exact = array_or_empty(exact_coverage);
  for (std::size_t i = 0; i < std::min(compact.size(), exact.size()); ++i) {
    for (std::string_view side : {"domain", "gaps"}) {
      if (!summary_agrees(compact[i].member_or_null(side), exact[i].member_or_null(side))) {
        return broken(recovery_error::detail_invalid, recovery_message::compact_coverage);
      }
    }
  }
  return {};
}

Result<void> check_group_detail(const json::Value& group, bool exact_included) {
  const json::Value& pointers = group.member_or_null("evidencePointers");
  if (!count_equals(group.member_or_null("methodCount"), array_or_empty(pointers).size())) {
    return broken(recovery_error::counts_invalid, recovery_message::evidence_count);
  }
  const json::Value* exact_coverage = group.find("exactCoverage");
  if ((exact_coverage != nullptr) != exact_included) {
    return broken(recovery_error::detail_invalid, recovery_message::detail_declaration);
  }
  if (exact_coverage == nullptr) return {};
  KELBRIN_CHECK(check_exact_ranges(*exact_coverage));
  return check_compact_coverage(group.member_or_null("coverage"), *exact_coverage);
}

}  // namespace

Result<void> validate_recovery_report(const json::Value& report) {
  KELBRIN_CHECK(schema::validate_document(report, report_kind));
  KELBRIN_CHECK(check_engine_change(report));

  const json::Array& groups = array_or_empty(report.member_or_null("groups"));
  const json::Array& methods = array_or_empty(report.member_or_null("methods"));
  const json::Value& counts = report.member_or_null("counts");
  const std::set<std::string_view> ids = group_ids_of(groups);
  KELBRIN_CHECK(check_selected_counts(counts, ids, groups.size(), methods.size()));
  KELBRIN_CHECK(check_methods(methods, ids));
  KELBRIN_CHECK(check_complete_list(counts, groups));

  const json::Value& mode = report.member_or_null("mode");
  if (!(mode.is_string() && mode.as_string() == "summary"))
    KELBRIN_CHECK(check_group_method_counts(groups, methods));

  const json::Value& exact_flag = report.member_or_null("exactRangesIncluded");
  const bool exact_included = exact_flag.is_bool() && exact_flag.as_bool();
  for (const json::Value& group : groups) KELBRIN_CHECK(check_group_detail(group, exact_included));
  return {};
}

}  // namespace kelbrin::recovery
