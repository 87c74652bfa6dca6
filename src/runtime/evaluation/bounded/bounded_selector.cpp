#include "runtime/evaluation/bounded/bounded_selector.h"

#include "runtime/evaluation/bounded/bounded_interpreter.h"
#include "runtime/evaluation/evaluation_errors.h"
#include "runtime/profile/bounded/bounded_program.h"
#include "runtime/profile/bounded/bounded_static_types.h"

namespace kelbrin::runtime::evaluation {

namespace {

bool text_member_is(const json::Value& object, std::string_view key, std::string_view text) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->is_string() && v->as_string() == text;
}

// A budget a program ran out of is its own: the error names the program and
// its limits, and what to do.
Error naming_program(Error error, const json::Value& program, std::string_view path) {
  const bool reads = error.message == evaluation_message::recheck_budget;
  json::Object details = error.details.is_object() ? error.details.as_object() : json::Object{};
  details.set(
      "program",
      json::make_object(
          {{"path", json::Value(path)},
           {"kind", json::Value(text_member_is(program, "kind", "predicate") ? "predicate"
                                : text_member_is(program, "schema", bounded::collection_schema)
                                    ? "collection"
                                    : "selector")},
           {"limits",
            program.find("limits") != nullptr ? *program.find("limits") : json::Value()}}));
  details.set("nextAction", json::Value(reads ? evaluation_message::program_reads_next
                                              : evaluation_message::program_iterations_next));
  error.details = json::Value(std::move(details));
  return error;
}

}  // namespace

Result<BoundedRunResult> run_bounded_selector(RunSession& run, const json::Value& program,
                                              const json::Value& profile, const Module& module,
                                              const BoundParameters& parameters,
                                              std::optional<std::uint64_t> address,
                                              const json::Value* payload, std::string_view path) {
  KELBRIN_CHECK(bounded::compile_bounded_program(program, profile));
  BoundedRunState state(run, program, profile, module, parameters, payload,
                        text_member_is(program, "kind", "predicate"));
  BoundedVariables variables;
  variables.bind("moduleSize", BoundedValue(static_cast<BoundedInteger>(module.size)));
  if (address) variables.bind("address", BoundedValue(static_cast<BoundedInteger>(*address)));

  const json::Value* steps = program.find("steps");
  static const json::Value null;
  BoundedRunResult result;
  Result<void> ran = run_bounded_steps(state, steps != nullptr ? *steps : null, variables);
  if (!ran) {
    if (ran.error().code == error_code::selector_budget)
      return fail(naming_program(std::move(ran).error(), program, path));
    if (ran.error().code != error_code::predicate_rejected) return std::unexpected(ran.error());
    result.rejection = std::move(ran).error();
  }
  if (text_member_is(program, "schema", bounded::selector_schema) && state.matches.size() != 1) {
    return fail(
        state.matches.empty() ? error_code::selector_not_found : error_code::selector_ambiguous,
        std::string(evaluation_message::selector_not_unique));
  }
  result.matches = std::move(state.matches);
  result.reads = std::move(state.reads);
  return result;
}

}  // namespace kelbrin::runtime::evaluation
