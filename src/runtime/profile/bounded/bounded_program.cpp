/*
 * Checks whole bounded programs before they are run: selectors, collections and predicates.
 * `compile_bounded_program` settles which of the three it has, checks the outer members and seeds
 * the variable scope, then `parse_bounded_steps` runs a `StepChecker` over the steps in order.
 * Steps add variables for those after them, and loops call back into `parse_bounded_steps` with a
 * copy of the scope. The node counter and the table of loop ids are shared by all levels of one
 * program. `check_profile_programs` finds the programs inside a profile and puts each one's place
 * in front of its refusals.
 */
#include "runtime/profile/bounded/bounded_program.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "core/unsigned_integer.h"
#include "runtime/profile/bounded/bounded_checks.h"
#include "runtime/profile/bounded/bounded_expression.h"
#include "runtime/profile/layouts.h"
#include "runtime/profile/profile_errors.h"
#include "runtime/profile/profile_values.h"
#include "runtime/memory/scalar_types.h"

namespace kelbrin::runtime::bounded {
namespace {

using profile::member_or_null;
using profile::require_json_string;

// What a selector or predicate that walks a list can do instead.
constexpr std::string_view walk_next_action =
    "a selector matches one address and walks no list: to read every node, give the field the layout "
    "{\"kind\": \"bounded_collection\", \"item\": ..., \"program\": {\"schema\": "
    "\"kelbrin.bounded-collection.v1\", ...}} whose walk emits each node (the skill's selectors.md shows one), "
    "then check it with kelbrin validate --input <profile>";

// The scalar types a read step accepts; "bytes" is handled apart because it needs a size.
constexpr std::array<std::string_view, 9> read_scalar_types{"pointer", "u16", "i16", "u32", "i32",
                                                            "u64",     "i64", "u8",  "i8"};

// Checks the steps of one list. It keeps references to the scope and the program context, so both
// must outlive it. `let` and `read` write into the caller's scope, which is how a later step sees
// their variables, and so steps must be checked in list order.
class StepChecker {
 public:
  StepChecker(VariableScope& scope, const ProgramContext& program, std::size_t depth)
      : scope_(scope), program_(program), depth_(depth) {}

  Result<void> check(const json::Value& step) {
    // Steps draw on the same budget as expression nodes. A `let` of a plain literal costs two: one
    // for the step and one for the literal.
    if (++program_.node_count > max_program_nodes)
      return profile::profile_invalid("bounded node limit");
    const json::Value& op_value = member_or_null(step, "op");
    if (!op_value.is_string())
      return profile::profile_invalid(profile::profile_message::expected_string);
    const std::string_view op = op_value.as_string();
    if (op == "let") return check_let(step);
    if (op == "read") return check_read(step);
    if (op == "scan") return check_scan(step);
    if (op == "walk") return check_walk(step);
    if (op == "match" || op == "emit") return check_match_emit(step, op);
    if (op == "assert" || op == "filter") return check_assert_filter(step, op);
    if (op == "distinct") return check_distinct(step);
    return profile::profile_invalid("unsupported bounded step");
  }

 private:
  // Expressions of let, read, assert/filter and distinct see the program's
  // predicate flags; those of scan, walk and match/emit are checked as not
  // being in a predicate (these steps are refused in predicates anyway).
  Result<BoundedStaticType> expression(const json::Value& value, bool with_predicate_flags,
                                       const VariableScope& scope) const {
    const ExpressionContext context{scope, program_.profile,
                                    with_predicate_flags && program_.predicate,
                                    with_predicate_flags && program_.after_phase,
                                    program_.node_count};
    // Expression depth restarts at 0 for each member of a step, however deeply the step itself is
    // nested.
    return parse_bounded_expression(value, context, 0);
  }
  Result<BoundedStaticType> expression(const json::Value& value, bool with_predicate_flags) const {
    return expression(value, with_predicate_flags, scope_);
  }
  // The expression of the step's member `key`, its refusals placed under it.
  Result<BoundedStaticType> member_expression(const json::Value& step, std::string_view key,
                                              bool with_predicate_flags) const {
    return under_member(expression(member_or_null(step, key), with_predicate_flags), key);
  }

  Result<std::string> new_variable_name(const json::Value& step) const {
    KELBRIN_TRY(std::string name, under_member(check_bounded_variable_name(member_or_null(step, "name")), "name"));
    // "value" is reserved because `parse_reference` takes it for the payload before it looks at
    // the scope. "address" is in the scope of predicates and collections from the start; naming it
    // here refuses it in selectors as well.
    if (scope_.contains(name) || name == "value" || name == "address") {
      return profile::profile_invalid("duplicate or reserved variable");
    }
    return name;
  }

  Result<void> check_let(const json::Value& step) {
    KELBRIN_CHECK(reject_unknown_program_keys(step, {"op", "name", "value"}));
    KELBRIN_TRY(std::string name, new_variable_name(step));
    KELBRIN_TRY(const BoundedStaticType type, member_expression(step, "value", true));
    // Added after the expression has been checked, so a `let` cannot refer to itself; such a
    // reference fails as an absent variable. The type keeps the parameter mark, so passing a
    // parameter through a variable does not hide it.
    scope_.emplace(std::move(name), type);
    return {};
  }

  Result<void> check_read(const json::Value& step) {
    KELBRIN_CHECK(reject_unknown_program_keys(step, {"op", "name", "address", "type", "size"}));
    KELBRIN_TRY(std::string name, new_variable_name(step));
    KELBRIN_TRY(const BoundedStaticType address, member_expression(step, "address", true));
    // Stops a parameter from choosing where memory is read, even indirectly through variables or
    // arithmetic.
    if (address.kind != StaticKind::integer || address.from_parameter) {
      return profile::profile_invalid("parameters cannot supply read addresses");
    }
    const json::Value& type = member_or_null(step, "type");
    StaticKind kind = StaticKind::integer;
    if (type.is_string() && type.as_string() == "bytes") {
      // For bytes the size is required and is the length to read, so it has to be positive and
      // within the limit.
      KELBRIN_CHECK(under_member(parse_positive_limit(member_or_null(step, "size"), max_byte_string), "size"));
      kind = StaticKind::bytes;
    } else {
      KELBRIN_TRY(const std::string_view scalar, require_json_string(type));
      if (std::find(read_scalar_types.begin(), read_scalar_types.end(), scalar) ==
          read_scalar_types.end()) {
        return profile::profile_invalid("bounded read type invalid");
      }
      if (const json::Value* size = step.find("size")) {
        KELBRIN_TRY(const std::uint64_t declared, parse_unsigned(*size));
        // For a scalar the size is optional and must agree with the type: "u32" with size 4 passes
        // and with 8 is refused.
        if (declared != runtime::scalar_type_width(scalar).value_or(0)) {
          return profile::profile_invalid("bounded read size mismatch");
        }
      }
    }
    // The result is unmarked, because the value comes from memory at an address that no parameter
    // supplied.
    scope_.emplace(std::move(name), BoundedStaticType{kind, false});
    return {};
  }

  Result<void> record_topology(const std::string& id, json::Value topology,
                               std::string_view conflict) {
    // An id that is already present leaves its entry unchanged, and the new topology must then
    // equal the stored one. Two scans with id "a" pass if both have `maxIterations` 16, and the
    // second is refused if it has 32. `topology` is copied in, not moved, since the next line
    // still compares it.
    const auto [entry, inserted] = program_.loops.try_emplace(id, topology);
    if (!inserted && entry->second != topology) return profile::profile_invalid(conflict);
    return {};
  }

  Result<void> check_nested(const json::Value& step, std::string name, BoundedStaticType type) {
    // The loop body gets a copy of the scope, so its variables end with the loop and a later loop
    // may use the same names. The copy includes the outer variables, so `let` and `read` inside
    // the body cannot redefine them.
    VariableScope nested = scope_;
    nested.emplace(std::move(name), type);
    return under_member(parse_bounded_steps(member_or_null(step, "steps"), nested, program_, depth_ + 1), "steps");
  }

  Result<void> check_scan(const json::Value& step) {
    KELBRIN_CHECK(reject_unknown_program_keys(
        step, {"op", "id", "index", "start", "count", "maxCount", "maxIterations", "steps"}));
    if (program_.predicate) return profile::profile_invalid("predicate cannot scan");
    KELBRIN_TRY(const std::uint64_t max_iterations,
                under_member(parse_positive_limit(member_or_null(step, "maxIterations"), max_loop_iterations), "maxIterations"));
    KELBRIN_CHECK(under_member(parse_positive_limit(member_or_null(step, "maxCount"), max_loop_iterations), "maxCount"));
    KELBRIN_TRY(const std::string_view id, under_member(require_json_string(member_or_null(step, "id")), "id"));
    if (id.empty()) return profile::profile_invalid("scan id empty");
    // The leading "scan" keeps a scan and a walk from sharing an id, as their arrays always
    // differ. `maxCount` is validated above but is not part of the comparison.
    KELBRIN_CHECK(record_topology(std::string(id), json::Value(json::Array{"scan", max_iterations}),
                                  "same scan id must have same bound"));
    // A missing start is checked as the literal 0, which costs a node like a written one.
    static const json::Value default_start = json::make_object({{"integer", "0"}});
    const json::Value* start_value = step.find("start");
    KELBRIN_TRY(const BoundedStaticType start,
                under_member(expression(start_value != nullptr ? *start_value : default_start, false), "start"));
    if (start.kind != StaticKind::integer)
      return profile::profile_invalid("scan count/start needs integer");
    KELBRIN_TRY(const BoundedStaticType count, member_expression(step, "count", false));
    if (count.kind != StaticKind::integer)
      return profile::profile_invalid("scan count/start needs integer");
    KELBRIN_TRY(std::string index, under_member(check_bounded_variable_name(member_or_null(step, "index")), "index"));
    // Tested against the outer scope before the body is checked, so the index cannot replace a
    // visible variable.
    if (scope_.contains(index)) return profile::profile_invalid("scan index duplicate");
    // The index takes its mark from `start`: if a parameter gives the start, the index cannot be
    // part of a read address inside the loop.
    return check_nested(step, std::move(index), {StaticKind::integer, start.from_parameter});
  }

  Result<std::uint64_t> unsigned_or(const json::Value& step, std::string_view key,
                                    std::uint64_t fallback) const {
    const json::Value* value = step.find(key);
    // The fallback covers an absent key alone. A member written as null goes to the parser and is
    // refused.
    if (value == nullptr) return fallback;
    return parse_unsigned(*value);
  }

  Result<void> check_walk(const json::Value& step) {
    KELBRIN_CHECK(reject_unknown_program_keys(step, {"op", "id", "node", "head", "nextOffset",
                                                     "stopMask", "clearMask", "maxNodes", "steps"}));
    if (!program_.collection) {
      Error refused = profile::profile_invalid("walk requires collection").error();
      // These details are an object without a path. `under_member` later adds `path` beside
      // `nextAction`, so the hint survives on the way out.
      refused.details = json::make_object({{"nextAction", json::Value(std::string(walk_next_action))}});
      return fail(std::move(refused));
    }
    KELBRIN_TRY(const std::uint64_t max_nodes,
                under_member(parse_positive_limit(member_or_null(step, "maxNodes"), max_loop_iterations), "maxNodes"));
    KELBRIN_TRY(const std::string_view id, under_member(require_json_string(member_or_null(step, "id")), "id"));
    KELBRIN_TRY(std::string node, under_member(check_bounded_variable_name(member_or_null(step, "node")), "node"));
    // As with a scan index, the node name must be new in the enclosing scope.
    if (scope_.contains(node)) return profile::profile_invalid("walk node duplicate");
    KELBRIN_TRY(const BoundedStaticType head, member_expression(step, "head", false));
    if (head.kind != StaticKind::integer || head.from_parameter) {
      return profile::profile_invalid("walk head cannot depend on parameter");
    }
    KELBRIN_TRY(const std::uint64_t next_offset,
                unsigned_or(step, "nextOffset", default_walk_next_offset));
    // The bound itself is allowed. The masks below have no bound beyond what the unsigned parser
    // accepts.
    if (next_offset > max_walk_next_offset)
      return profile::profile_invalid("walk offset exceeds bound");
    KELBRIN_TRY(const std::uint64_t stop_mask, unsigned_or(step, "stopMask", 0));
    KELBRIN_TRY(const std::uint64_t clear_mask, unsigned_or(step, "clearMask", 0));
    // Defaults are filled in before the comparison, so a walk that omits `stopMask` matches one
    // with the same id that writes 0.
    KELBRIN_CHECK(record_topology(
        std::string(id), json::Value(json::Array{"walk", max_nodes, next_offset, stop_mask, clear_mask}),
        "same walk id topology differs"));
    // The node needs no mark, since a head that depends on a parameter was refused above.
    return check_nested(step, std::move(node), {StaticKind::integer, false});
  }

  Result<void> check_match_emit(const json::Value& step, std::string_view op) {
    KELBRIN_CHECK(reject_unknown_program_keys(step, {"op", "address"}));
    // A collection emits, a selector matches and a predicate does neither, so the same step can be
    // valid in one kind of program and refused in another.
    const bool allowed = !program_.predicate && (program_.collection ? op == "emit" : op == "match");
    if (!allowed) return fail(under_member(bounded_invalid("match/emit kind invalid"), "op"));
    KELBRIN_TRY(const BoundedStaticType address, member_expression(step, "address", false));
    if (address.kind != StaticKind::integer || address.from_parameter) {
      return profile::profile_invalid("parameters cannot supply emission addresses");
    }
    return {};
  }

  Result<void> check_assert_filter(const json::Value& step, std::string_view op) {
    KELBRIN_CHECK(reject_unknown_program_keys(step, {"op", "test", "message"}));
    if (op == "filter" && program_.predicate)
      return profile::profile_invalid("predicate cannot filter");
    KELBRIN_TRY(const BoundedStaticType test, member_expression(step, "test", true));
    // The kind alone matters here; a test may depend on parameters, unlike an address.
    if (test.kind != StaticKind::boolean)
      return profile::profile_invalid("assert/filter needs boolean");
    const json::Value& message = member_or_null(step, "message");
    // The limit counts bytes, so text outside ASCII reaches it with fewer characters.
    if (message.is_string() && message.as_string().size() > max_message_bytes) {
      return profile::profile_invalid("assert message too long");
    }
    return {};
  }

  Result<void> check_distinct(const json::Value& step) {
    KELBRIN_CHECK(reject_unknown_program_keys(step, {"op", "id", "value"}));
    constexpr std::string_view message = "distinct requires collection integer/bytes";
    if (!program_.collection) return profile::profile_invalid(message);
    KELBRIN_TRY(const BoundedStaticType value, member_expression(step, "value", true));
    // Integers and bytes remain after this test, and either may carry the parameter mark.
    if (value.kind == StaticKind::boolean) return profile::profile_invalid(message);
    KELBRIN_CHECK(under_member(require_json_string(member_or_null(step, "id")), "id"));
    return {};
  }

  VariableScope& scope_;
  // Const, yet the node counter and loop table behind it do change, because the context refers to
  // them and does not hold copies.
  const ProgramContext& program_;
  std::size_t depth_;
};

// This `scope` is descriptive text required in the program, not the variable scope used by the
// steps. Text that is blank or too long in bytes is refused.
Result<void> check_scope_text(const json::Value& scope) {
  KELBRIN_TRY(const std::string_view text, require_json_string(scope));
  if (text.size() > max_scope_bytes || is_blank_text(text)) {
    return profile::profile_invalid("bounded program needs explicit bounded scope");
  }
  return {};
}

// A predicate may carry `maxIterations` and `maxMatches` only as 0.
Result<void> check_zero_limit(const json::Value& limits, std::string_view key) {
  const json::Value* value = limits.find(key);
  if (value == nullptr) return {};
  KELBRIN_TRY(const std::uint64_t parsed, under_member(parse_unsigned(*value), key));
  if (parsed != 0) return fail(under_member(bounded_invalid("predicate cannot iterate or match"), key));
  return {};
}

// `maxReads` and `maxBytes` are required and positive in each kind of program. The other two are
// required and positive as well, except in a predicate, where they may be absent or 0.
Result<void> check_limits(const json::Value& limits, bool predicate) {
  KELBRIN_CHECK(reject_unknown_program_keys(
      limits, {"maxReads", "maxBytes", "maxIterations", "maxMatches"}));
  KELBRIN_CHECK(under_member(parse_positive_limit(member_or_null(limits, "maxReads"), max_program_reads), "maxReads"));
  KELBRIN_CHECK(under_member(parse_positive_limit(member_or_null(limits, "maxBytes"), max_program_bytes), "maxBytes"));
  if (predicate) {
    KELBRIN_CHECK(check_zero_limit(limits, "maxIterations"));
    return check_zero_limit(limits, "maxMatches");
  }
  KELBRIN_CHECK(under_member(parse_positive_limit(member_or_null(limits, "maxIterations"), max_loop_iterations), "maxIterations"));
  KELBRIN_CHECK(under_member(parse_positive_limit(member_or_null(limits, "maxMatches"), max_program_matches), "maxMatches"));
  return {};
}

}  // namespace

Result<void> parse_bounded_steps(const json::Value& steps, VariableScope& scope,
                                 const ProgramContext& program, std::size_t depth) {
  if (!steps.is_array()) return profile::profile_invalid(profile::profile_message::expected_array);
  const json::Array& list = steps.as_array();
  // An empty list is refused too, so each program and each loop body has at least one step. The
  // depth test ends the recursion between loops and their bodies.
  if (list.empty() || list.size() > max_steps_per_list || depth > max_step_depth) {
    return profile::profile_invalid("bounded steps exceed limit");
  }
  // One checker serves the whole list, so the scope filled by step 0 is the one step 1 sees.
  StepChecker checker(scope, program, depth);
  for (std::size_t i = 0; i < list.size(); ++i) KELBRIN_CHECK(under_member(checker.check(list[i]), std::to_string(i)));
  return {};
}

// Returns a verdict and no compiled form. The first failing check ends it, with the path of the
// member below the program.
Result<void> compile_bounded_program(const json::Value& program, const json::Value& profile) {
  const json::Value& kind = member_or_null(program, "kind");
  const bool predicate = program.is_object() && kind.is_string() && kind.as_string() == "predicate";
  const json::Value& schema = member_or_null(program, "schema");
  // May be true for a predicate at this point, but `schema` is not among a predicate's allowed
  // keys, so such a program is refused before the flag is used.
  const bool collection = schema.is_string() && schema.as_string() == collection_schema;
  bool after_phase = false;
  if (predicate) {
    KELBRIN_CHECK(reject_unknown_program_keys(program, {"kind", "phase", "scope", "limits", "steps"}));
    const json::Value& phase = member_or_null(program, "phase");
    if (!phase.is_string() || (phase.as_string() != "after" && phase.as_string() != "before")) {
      return fail(under_member(bounded_invalid("predicate phase invalid"), "phase"));
    }
    after_phase = phase.as_string() == "after";
  } else {
    KELBRIN_CHECK(reject_unknown_program_keys(program, {"schema", "scope", "limits", "steps"}));
    if (!schema.is_string() ||
        (schema.as_string() != selector_schema && schema.as_string() != collection_schema)) {
      return fail(under_member(bounded_invalid("bounded schema invalid"), "schema"));
    }
  }
  KELBRIN_CHECK(under_member(check_scope_text(member_or_null(program, "scope")), "scope"));
  KELBRIN_CHECK(under_member(check_limits(member_or_null(program, "limits"), predicate), "limits"));
  VariableScope scope;
  scope.emplace("moduleSize", BoundedStaticType{StaticKind::integer, false});
  // A selector starts without "address", so a reference to it there is reported as an absent
  // variable.
  if (predicate || collection) scope.emplace("address", BoundedStaticType{StaticKind::integer, false});
  // The counter and the loop table are new for each program, so loop ids are compared within one
  // program and the budget is not shared between programs.
  std::size_t node_count = 0;
  LoopIdentityTable loops;
  const ProgramContext context{profile, predicate, after_phase, collection, node_count, loops};
  return under_member(parse_bounded_steps(member_or_null(program, "steps"), scope, context, 0), "steps");
}

namespace {

// The profile with every `{"$value": name}` replaced by 1, the number a
// binding will put there.
json::Value with_placeholders_as_numbers(json::Value value) {
  // Uses a list of pending nodes in place of recursion, so deep nesting does not use up the call
  // stack. The pointers stay valid because values are replaced in place and no array or object
  // grows during the walk.
  std::vector<json::Value*> pending{&value};
  while (!pending.empty()) {
    json::Value* at = pending.back();
    pending.pop_back();
    if (at->is_array()) {
      for (json::Value& item : at->as_array()) pending.push_back(&item);
    } else if (at->is_object()) {
      const json::Value* name = at->find("$value");
      // An object with further keys beside `$value` is no placeholder, and its members are walked
      // like any others.
      if (name != nullptr && name->is_string() && at->as_object().size() == 1) {
        *at = json::Value(std::uint64_t{1});
        // The object has just been replaced by a number, so its old members must not be visited.
        continue;
      }
      for (json::Member& m : at->as_object().mutable_members()) pending.push_back(&m.value);
    }
  }
  return value;
}

// The layout a field's layout names, following `ref` through `types`.
const json::Value* followed_layout(const json::Value* layout, const json::Value& types) {
  // With a limit of 2, a layout reached through two references is returned and one that needs a
  // third gives null. The limit also ends references that form a circle. An unknown type name
  // gives null as well.
  for (std::size_t hops = 0; layout != nullptr && hops <= max_program_ref_hops; ++hops) {
    const json::Value* ref = layout->is_object() ? layout->find("ref") : nullptr;
    if (ref == nullptr || !ref->is_string()) return layout;
    layout = types.is_object() ? types.find(ref->as_string()) : nullptr;
  }
  return nullptr;
}

}  // namespace

Result<void> check_profile_programs(const json::Value& written) {
  // The checks run on this copy, which has to live until the end, since the pointers and
  // references below lead into it. `written` stays as it is.
  const json::Value profile = with_placeholders_as_numbers(written);
  const json::Value& fields = member_or_null(profile, "fields");
  // Without a `fields` object there are no programs to look for, so the profile passes this check.
  if (!fields.is_object()) return {};
  const json::Value& types = member_or_null(profile, "types");
  for (const json::Member& field : fields.as_object()) {
    const std::string at = "fields/" + profile::escape_pointer_segment(field.key);
    if (const json::Value* selector = member_or_null(field.value, "root").find("selector")) {
      // A wrong `op` in the third step of the selector of field "hp" ends up with the path
      // "/fields/hp/root/selector/steps/2/op".
      KELBRIN_CHECK(under_member(compile_bounded_program(*selector, profile), at + "/root/selector"));
    }
    const json::Value* layout = followed_layout(field.value.find("layout"), types);
    if (layout != nullptr && profile::layout_kind(*layout) == "bounded_collection") {
      // The path goes through the field's `layout` even when the program was reached through a
      // `ref`. A type used by two fields is checked once for each.
      KELBRIN_CHECK(under_member(compile_bounded_program(member_or_null(*layout, "program"), profile),
                                 at + "/layout/program"));
    }
    const json::Value& guards = member_or_null(field.value, "guards");
    if (!guards.is_array()) continue;
    for (std::size_t i = 0; i < guards.as_array().size(); ++i) {
      const json::Value& guard = guards.as_array()[i];
      const json::Value& kind = member_or_null(guard, "kind");
      // Guards of other kinds are passed over, but `i` still counts them, so the path gives the
      // guard's real position in the array.
      if (!kind.is_string() || kind.as_string() != "predicate") continue;
      KELBRIN_CHECK(under_member(compile_bounded_program(guard, profile), at + "/guards/" + std::to_string(i)));
    }
  }
  return {};
}

}  // namespace kelbrin::runtime::bounded
