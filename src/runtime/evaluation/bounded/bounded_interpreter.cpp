#include "runtime/evaluation/bounded/bounded_interpreter.h"

#include <limits>

#include "core/hex.h"
#include "core/unsigned_integer.h"
#include "runtime/evaluation/bounded/bounded_expression_evaluation.h"
#include "runtime/evaluation/evaluation_errors.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/memory/session_operations.h"
#include "runtime/process_records.h"
#include "runtime/profile/bounded/bounded_static_types.h"
#include "runtime/profile/profile_errors.h"
#include "runtime/profile/profile_values.h"
#include "runtime/runtime_address.h"

namespace kelbrin::runtime::evaluation {

namespace {

namespace msg = evaluation_message;
using profile::ExactInteger;

using profile::member_or_null;

Result<const std::string*> text_member(const json::Value& step, std::string_view key) {
  const json::Value* v = step.find(key);
  if (v == nullptr || !v->is_string()) return profile::profile_invalid(msg::expected_string);
  return &v->as_string();
}

Result<std::uint64_t> program_limit(const BoundedRunState& state, std::string_view name) {
  return parse_unsigned(member_or_null(member_or_null(state.program, "limits"), name));
}

Result<std::uint64_t> step_unsigned(const json::Value& step, std::string_view key,
                                    std::uint64_t fallback) {
  const json::Value* v = step.find(key);
  if (v == nullptr) return fallback;
  return parse_unsigned(*v);
}

bool is_user_address(ExactInteger value) {
  return value >= 1 && value <= static_cast<ExactInteger>(max_user_address);
}

Result<ExactInteger> integer_member(BoundedRunState& state, const json::Value& step,
                                    std::string_view key, const BoundedVariables& variables) {
  KELBRIN_TRY(const BoundedValue value,
              evaluate_bounded_expression(state, member_or_null(step, key), variables, 0));
  if (!is_integer(value))
    return fail(error_code::selector_type, std::string(msg::expected_integer));
  return std::get<0>(value);
}

Result<std::uint64_t> user_address_member(BoundedRunState& state, const json::Value& step,
                                          const BoundedVariables& variables) {
  KELBRIN_TRY(const ExactInteger address, integer_member(state, step, "address", variables));
  if (!is_user_address(address))
    return fail(error_code::selector_pointer, std::string(msg::user_pointer));
  return static_cast<std::uint64_t>(address);
}

json::Value address_list(const std::vector<std::uint64_t>& matches) {
  json::Array out;
  out.reserve(matches.size());
  for (const std::uint64_t m : matches) out.emplace_back(address_text(m));
  return json::Value(std::move(out));
}

Result<void> step_let(BoundedVariables& variables, const json::Value& step,
                      BoundedRunState& state) {
  KELBRIN_TRY(const std::string* name, text_member(step, "name"));
  KELBRIN_TRY(BoundedValue value,
              evaluate_bounded_expression(state, member_or_null(step, "value"), variables, 0));
  variables.bind(*name, std::move(value));
  return {};
}

Result<void> step_read(BoundedVariables& variables, const json::Value& step,
                       BoundedRunState& state) {
  KELBRIN_TRY(const std::uint64_t address, user_address_member(state, step, variables));
  KELBRIN_TRY(const std::string* type, text_member(step, "type"));
  std::uint64_t size = 0;
  if (*type == "bytes") {
    KELBRIN_TRY(size, parse_unsigned(member_or_null(step, "size")));
  } else {
    const std::optional<std::uint64_t> width = scalar_type_width(*type);
    if (!width) return profile::profile_invalid(msg::unknown_decode_type);
    size = *width;
  }
  KELBRIN_TRY(std::string bytes, charge_program_reads(state, address, size));
  KELBRIN_TRY(const std::string* name, text_member(step, "name"));
  if (*type == "bytes") {
    variables.bind(*name, BoundedValue(std::move(bytes)));
    return {};
  }
  KELBRIN_TRY(BoundedValue value, decode_byte_window(bytes, *type));
  variables.bind(*name, std::move(value));
  return {};
}

void record_iteration(BoundedRunState& state, const json::Value& step, ExactInteger count,
                      ExactInteger index) {
  if (!state.run.explaining()) return;
  json::Object input;
  input.set("scanId", member_or_null(step, "id"));
  input.set("indexName", member_or_null(step, "index"));
  input.set("count", bounded_integer_text(count));
  json::Object output;
  output.set("index", bounded_integer_text(index));
  const std::size_t now = state.run.event_count();
  run_record_step(state.run, "selector-iteration", json::Value(std::move(input)),
                  json::Value(std::move(output)), "success", {}, now);
}

Result<void> step_scan(BoundedVariables& variables, const json::Value& step,
                       BoundedRunState& state) {
  static const json::Value zero = [] {
    json::Object o;
    o.set("integer", "0");
    return json::Value(std::move(o));
  }();
  const json::Value* start_expression = step.find("start");
  KELBRIN_TRY(const BoundedValue start_value,
              evaluate_bounded_expression(state, start_expression ? *start_expression : zero,
                                          variables, 0));
  if (!is_integer(start_value))
    return fail(error_code::selector_type, std::string(msg::expected_integer));
  KELBRIN_TRY(const ExactInteger count, integer_member(state, step, "count", variables));
  const ExactInteger start = std::get<0>(start_value);
  KELBRIN_TRY(const std::uint64_t max_count, parse_unsigned(member_or_null(step, "maxCount")));
  if (start < 0 || count < 0 || count > static_cast<ExactInteger>(max_count))
    return fail(error_code::selector_limit, std::string(msg::scan_outside_bound));
  if (start + count > static_cast<ExactInteger>(u64_max))
    return fail(error_code::selector_overflow, std::string(msg::domain_overflow));
  if (count == 0) return {};
  // The id, bound and index name are read once: they are the same for
  // every iteration.
  KELBRIN_TRY(const std::string* id, text_member(step, "id"));
  KELBRIN_TRY(const std::uint64_t bound, parse_unsigned(member_or_null(step, "maxIterations")));
  KELBRIN_TRY(const std::string* index_name, text_member(step, "index"));
  const json::Value& body = member_or_null(step, "steps");
  const std::size_t mark = variables.mark();
  for (ExactInteger i = 0; i < count; ++i) {
    KELBRIN_CHECK(charge_program_iterations(state, *id, bound));
    variables.bind(*index_name, BoundedValue(start + i));
    record_iteration(state, step, count, start + i);
    Result<void> ran = run_bounded_steps(state, body, variables);
    variables.restore(mark);
    if (!ran) return ran;
  }
  return {};
}

Result<void> step_walk(BoundedVariables& variables, const json::Value& step,
                       BoundedRunState& state) {
  KELBRIN_TRY(const ExactInteger head, integer_member(state, step, "head", variables));
  KELBRIN_TRY(const std::string* id, text_member(step, "id"));
  KELBRIN_TRY(const std::uint64_t stop_mask, step_unsigned(step, "stopMask", 0));
  KELBRIN_TRY(const std::uint64_t clear_mask, step_unsigned(step, "clearMask", 0));
  KELBRIN_TRY(const std::uint64_t next_offset,
              step_unsigned(step, "nextOffset", bounded::default_walk_next_offset));
  KELBRIN_TRY(const std::uint64_t max_nodes, parse_unsigned(member_or_null(step, "maxNodes")));
  const json::Value& body = member_or_null(step, "steps");
  std::set<std::uint64_t>& visited = state.walk_visits[*id];
  const std::size_t mark = variables.mark();
  std::uint64_t node = static_cast<std::uint64_t>(head);
  while (node != 0 && (node & stop_mask) == 0) {
    const std::uint64_t n = node & ~clear_mask;
    if (n == 0 || n > max_user_address)
      return fail(error_code::selector_pointer, std::string(msg::user_pointer));
    if (!visited.insert(n).second)
      return fail(error_code::pointer_cycle, std::string(msg::walk_cycle));
    KELBRIN_CHECK(charge_program_iterations(state, *id, max_nodes));
    KELBRIN_TRY(const std::string* node_name, text_member(step, "node"));
    variables.bind(*node_name, BoundedValue(static_cast<ExactInteger>(n)));
    if (n > u64_max - next_offset) {
      variables.restore(mark);
      return profile::profile_invalid(msg::walk_source_overflow);
    }
    Result<std::string> link = charge_program_reads(state, n + next_offset, 8);
    if (!link) {
      variables.restore(mark);
      return std::unexpected(std::move(link).error());
    }
    std::uint64_t next = 0;
    for (std::size_t i = 8; i-- > 0;) next = (next << 8) | static_cast<unsigned char>((*link)[i]);
    Result<void> ran = run_bounded_steps(state, body, variables);
    variables.restore(mark);
    if (!ran) return ran;
    node = next;
  }
  return {};
}

Result<void> step_emit(BoundedVariables& variables, const json::Value& step,
                       BoundedRunState& state, bool emit) {
  KELBRIN_TRY(const std::uint64_t address, user_address_member(state, step, variables));
  state.emission_count += 1;
  KELBRIN_TRY(const std::uint64_t max_matches, program_limit(state, "maxMatches"));
  if (state.emission_count > max_matches)
    return fail(error_code::selector_match_limit, std::string(msg::emission_limit));
  if (emit && !state.emitted.insert(address).second)
    return fail(error_code::collection_duplicate, std::string(msg::emission_repeated));
  state.matches.push_back(address);
  return {};
}

Result<void> step_test(BoundedVariables& variables, const json::Value& step,
                       BoundedRunState& state, bool filter, std::size_t list_start,
                       bool& filtered) {
  KELBRIN_TRY(const BoundedValue test,
              evaluate_bounded_expression(state, member_or_null(step, "test"), variables, 0));
  if (!is_boolean(test))
    return fail(error_code::selector_type, std::string(msg::expected_boolean));
  if (std::get<2>(test)) return {};
  if (filter) {
    if (state.matches.size() > list_start) state.matches.resize(list_start);
    filtered = true;
    return {};
  }
  const json::Value* message = step.find("message");
  std::string text = message != nullptr && message->is_string()
                         ? message->as_string()
                         : std::string(msg::assertion_rejected);
  return fail(state.predicate ? error_code::predicate_rejected : error_code::selector_assert,
              std::move(text));
}

Result<void> step_distinct(BoundedVariables& variables, const json::Value& step,
                           BoundedRunState& state) {
  KELBRIN_TRY(const BoundedValue value,
              evaluate_bounded_expression(state, member_or_null(step, "value"), variables, 0));
  std::string key;
  if (is_integer(value)) {
    key = "i:" + bounded_integer_text(std::get<0>(value));
  } else if (is_bytes(value)) {
    key = "b:" + hex_encode(std::get<1>(value));
  } else {
    return profile::profile_invalid(msg::distinct_boolean);
  }
  KELBRIN_TRY(const std::uint64_t max_iterations, program_limit(state, "maxIterations"));
  const unsigned __int128 allowed =
      static_cast<unsigned __int128>(max_iterations) + distinct_key_allowance;
  if (state.distinct_total >= allowed)
    return fail(error_code::selector_budget, std::string(msg::distinct_limit));
  KELBRIN_TRY(const std::string* id, text_member(step, "id"));
  if (!state.distinct_keys[*id].insert(std::move(key)).second)
    return fail(error_code::collection_duplicate, std::string(msg::distinct_repeated));
  state.distinct_total += 1;
  return {};
}

void record_step(BoundedRunState& state, const json::Value& step, std::string_view op,
                 json::Value variables_before, std::size_t first_event,
                 const BoundedVariables& variables, bool filtered, const Result<void>& outcome) {
  json::Object input;
  input.set("operation", op);
  input.set("declaration", step);
  input.set("variablesBefore", std::move(variables_before));
  input.set("module", module_to_json(state.module));
  json::Object output;
  output.set("variablesAfter", variables.evidence());
  output.set("addresses", address_list(state.matches));
  output.set("filtered", filtered);
  output.set("error", outcome ? json::Value() : runtime_error_to_json(outcome.error()));
  run_record_step(state.run, "selector-step", json::Value(std::move(input)),
                  json::Value(std::move(output)), outcome ? "success" : "failure", {},
                  first_event);
}

}  // namespace

Result<void> run_bounded_steps(BoundedRunState& state, const json::Value& steps,
                               BoundedVariables& variables) {
  if (!steps.is_array()) return profile::profile_invalid(msg::expected_array);
  const std::size_t list_start = state.matches.size();
  for (const json::Value& step : steps.as_array()) {
    const json::Value* op = step.find("op");
    if (op == nullptr || !op->is_string()) return profile::profile_invalid(msg::expected_string);
    bool filtered = false;
    if (!state.run.explaining()) {
      KELBRIN_CHECK(execute_bounded_step(op->as_string(), variables, step, state, list_start,
                                         filtered));
    } else {
      json::Value before = variables.evidence();
      const std::size_t first_event = state.run.event_count();
      Result<void> outcome =
          execute_bounded_step(op->as_string(), variables, step, state, list_start, filtered);
      record_step(state, step, op->as_string(), std::move(before), first_event, variables,
                  filtered, outcome);
      KELBRIN_CHECK(outcome);
    }
    if (filtered) return {};
  }
  return {};
}

Result<void> execute_bounded_step(std::string_view op, BoundedVariables& variables,
                                  const json::Value& step, BoundedRunState& state,
                                  std::size_t list_start, bool& filtered) {
  if (op == "let") return step_let(variables, step, state);
  if (op == "read") return step_read(variables, step, state);
  if (op == "scan") return step_scan(variables, step, state);
  if (op == "walk") return step_walk(variables, step, state);
  if (op == "emit") return step_emit(variables, step, state, true);
  if (op == "match") return step_emit(variables, step, state, false);
  if (op == "assert") return step_test(variables, step, state, false, list_start, filtered);
  if (op == "filter") return step_test(variables, step, state, true, list_start, filtered);
  if (op == "distinct") return step_distinct(variables, step, state);
  return profile::profile_invalid(msg::unknown_step);
}

Result<std::string> charge_program_reads(BoundedRunState& state, std::uint64_t address,
                                         std::uint64_t size) {
  KELBRIN_TRY(const std::uint64_t max_reads, program_limit(state, "maxReads"));
  KELBRIN_TRY(const std::uint64_t max_bytes, program_limit(state, "maxBytes"));
  using wide = unsigned __int128;
  if (2 * (static_cast<wide>(state.reads.size()) + 1) > max_reads ||
      2 * (static_cast<wide>(state.byte_count) + size) > max_bytes)
    return fail(error_code::selector_budget, std::string(msg::recheck_budget));
  if (address == 0 || address > max_user_address || size > user_space_end - address)
    return fail(error_code::selector_pointer, std::string(msg::user_pointer));
  KELBRIN_TRY(std::string bytes, read_exact_bytes(state.run.session, address, size));
  state.byte_count += size;
  state.reads.push_back(ProgramRead{address, bytes});
  return bytes;
}

Result<void> charge_program_iterations(BoundedRunState& state, std::string_view id,
                                       std::uint64_t bound) {
  KELBRIN_CHECK(tick_iteration_budget(state.run.session));
  state.iteration_count += 1;
  auto counter = state.id_counters.find(id);
  if (counter == state.id_counters.end())
    counter = state.id_counters.emplace(std::string(id), 0).first;
  counter->second += 1;
  if (counter->second > bound)
    return fail(error_code::selector_budget, std::string(msg::iteration_budget));
  KELBRIN_TRY(const std::uint64_t max_iterations, program_limit(state, "maxIterations"));
  if (state.iteration_count > max_iterations)
    return fail(error_code::selector_budget, std::string(msg::iteration_budget));
  return {};
}

}  // namespace kelbrin::runtime::evaluation
