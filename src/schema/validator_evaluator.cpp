// Running a compiled schema over an instance.
//
// One walk serves both uses: collecting problems (up to a limit) and a bare
// yes/no check, which stops at the first problem. The in-place applicators
// (`anyOf`, `oneOf`, `not`, `if`) always ask the yes/no question of their
// subschemas; their own failure is one problem at the keyword.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "schema/schema_errors.h"
#include "schema/schema_values.h"
#include "schema/validator_internal.h"

namespace kelbrin::schema {

// Runs the nodes of a compiled program against a JSON value. Both public entry points create one
// step budget and one evaluation, then start `run` at the root node, which recurses through node
// ids and checks a node's keywords in a fixed order. The way to the current value is a chain of
// steps held in the callers' stack frames. Nested yes/no evaluations draw on the same budget, so
// branches cannot multiply the allowed work. A failed evaluation (too deep, budget spent, pattern
// search failed) also makes `run` return false, so `error` must be read before its verdict is
// trusted.
std::string escape_pointer_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (char c : token) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out.push_back(c);
  }
  return out;
}

// Takes the text after the last slash, so "/properties/a/type" gives "type"; a pointer without a
// slash comes back whole. Escapes are left as they are.
std::string keyword_of_pointer(std::string_view pointer) {
  auto slash = pointer.rfind('/');
  return std::string(slash == std::string_view::npos ? pointer : pointer.substr(slash + 1));
}

namespace detail {
namespace {

// A step of the instance path; the pointer text is built only for problems.
struct PathStep {
  // Points into the stack frame of a calling `run`, so a step may be used only while that call is
  // active.
  const PathStep* parent = nullptr;
  std::string_view key;
  std::size_t index = 0;
  bool is_index = false;
};

std::string pointer_of(const PathStep* step) {
  std::vector<const PathStep*> steps;
  // Steps link from leaf to root, so they are gathered first and written in reverse. Index 2 under
  // the key "a/b" gives "/a~1b/2", and a null step gives the empty pointer, the root.
  for (; step != nullptr; step = step->parent) steps.push_back(step);
  std::string out;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    out.push_back('/');
    if ((*it)->is_index) out += std::to_string((*it)->index);
    else out += escape_pointer_token((*it)->key);
  }
  return out;
}

// Counts each byte that is not a UTF-8 continuation byte (10xxxxxx). "é" is C3 A9: C3 counts, A9
// masks to 0x80 and does not, so the length is 1.
std::uint64_t code_points(std::string_view s) {
  return static_cast<std::uint64_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The byte order of two keys, without a library call (keys are short).
int key_order(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Compared as unsigned because `char` may be signed, which would put bytes from 0x80 up before
    // ASCII and break the merge over sorted keys in `run`.
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  }
  // With a common prefix the shorter key comes first: "ab" against "abc" gives -1.
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool has_type(std::uint8_t mask, const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::null: return (mask & type_null) != 0;
    case json::Kind::boolean: return (mask & type_boolean) != 0;
    case json::Kind::object: return (mask & type_object) != 0;
    case json::Kind::array: return (mask & type_array) != 0;
    case json::Kind::string: return (mask & type_string) != 0;
    case json::Kind::unsigned_int:
    case json::Kind::negative_int:
    case json::Kind::floating:
      // "integer" is decided by the number's value through `is_integral_number`, not by its
      // storage kind, and "number" accepts all three kinds.
      return (mask & type_number) != 0 || ((mask & type_integer) != 0 && is_integral_number(v));
  }
  return false;
}

// Values in `v`, itself included; walked without recursion, since a built
// value may nest deeper than the evaluator follows.
std::uint64_t value_count(const json::Value& v) {
  std::uint64_t count = 0;
  // Holds the values still to be counted. {"a": [1, 2]} counts 4: the object, the array and the
  // two numbers; keys are not counted.
  std::vector<const json::Value*> pending{&v};
  while (!pending.empty()) {
    const json::Value* top = pending.back();
    pending.pop_back();
    ++count;
    if (top->is_array()) {
      for (const auto& e : top->as_array()) pending.push_back(&e);
    } else if (top->is_object()) {
      for (const auto& m : top->as_object()) pending.push_back(&m.value);
    }
  }
  return count;
}

// The subschema visits allowed for validating `instance`: the base first,
// and the share of its values only once the base is spent, so that the
// instance is counted only by a validation that needs that many visits.
struct StepBudget {
  explicit StepBudget(const json::Value& instance) : instance_(&instance) {}

  // Takes one visit; false when none is left.
  bool take() {
    if (left_ == 0) {
      // The share is granted once; a second run down to zero is final.
      if (extended_) return false;
      extended_ = true;
      const std::uint64_t values = value_count(*instance_);
      constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
      // Dividing first avoids an overflow in the multiplication. The cap also leaves room for the
      // base, so the base and the share together still fit in 64 bits.
      left_ = values > (most - evaluation_steps_base) / evaluation_steps_per_value
                  ? most - evaluation_steps_base
                  : values * evaluation_steps_per_value;
      // Without this check a share of zero would wrap around in the decrement below.
      if (left_ == 0) return false;
    }
    --left_;
    return true;
  }

 private:
  // Not owned; the whole instance must outlive the budget, since it may be counted late in the
  // walk.
  const json::Value* instance_;
  std::uint64_t left_ = evaluation_steps_base;
  bool extended_ = false;
};

class Evaluation {
 public:
  // `steps_left` is shared with the nested yes/no evaluations.
  Evaluation(const Program& p, std::vector<Problem>* out, std::size_t limit, StepBudget* steps_left)
      : p_(p), out_(out), limit_(limit), steps_left_(steps_left) {}

  // The first error is kept and later ones are ignored. While it is set, the result of `run` says
  // nothing about validity.
  std::optional<Error> error;

  // Without an output list only an error counts here; the stop at the first failure comes from the
  // `problem` and `child` helpers in `run`.
  bool stopped() const { return error.has_value() || (out_ != nullptr && out_->size() >= limit_); }

  bool run(NodeId id, const json::Value& v, const PathStep* path, std::size_t depth) {
    // Depth grows only on the way into an item, a member value or a property name. `ref`, `all_of`
    // and the other in-place subschemas pass it on unchanged.
    if (depth > max_instance_depth) {
      if (!error) {
        error = new_error(error_code::instance_too_deep,
                          "document nests deeper than " + std::to_string(max_instance_depth) +
                              " levels at \"" + pointer_of(path) + "\"");
      }
      return false;
    }
    // Each node entered costs one visit, boolean schemas and references included.
    if (!steps_left_->take()) {
      if (!error) {
        error = new_error(error_code::evaluation_limit,
                          "validation needs more than its budget of subschema visits at \"" +
                              pointer_of(path) + "\"");
      }
      return false;
    }
    const Node& n = p_.nodes[static_cast<std::size_t>(id)];
    if (n.boolean_schema) {
      if (*n.boolean_schema) return true;
      // There is no keyword to append, so the problem carries the pointer of the false schema
      // itself.
      if (out_ != nullptr) report_at(n.pointer, path, false_schema_message(v));
      return false;
    }
    // Stays false once anything fails, while a collecting walk goes on to the remaining keywords.
    bool valid = true;
    // Records a problem; false when evaluation of this node should end.
    // The message is made only where problems are collected: a yes/no
    // check (an anyOf branch, a reader's check) never describes one.
    auto problem = [&](std::string_view keyword, auto&& message) {
      valid = false;
      if (out_ == nullptr) return false;
      report_at(n.pointer + "/" + std::string(keyword), path, message());
      // The report just made may have filled the list: with a limit of 1, the first problem
      // already ends the walk.
      return !stopped();
    };
    // Folds a child's verdict in; false when evaluation should end.
    auto child = [&](bool ok) {
      if (!ok) valid = false;
      // A passing child always lets the walk go on. A failing one does so only while problems are
      // collected and there is still room, so its siblings can be reported too.
      return ok || (out_ != nullptr && !stopped());
    };

    // A reference applies to the same value, next to the node's other keywords rather than instead
    // of them.
    if (n.ref != no_node && !child(run(n.ref, v, path, depth))) return false;
    // After a recorded type mismatch the later groups still run, but each is guarded by the
    // value's own kind, so a number is never measured against `minLength`.
    if (n.has_type && !has_type(n.type_mask, v) && !problem("type", [&] { return type_message(v, n.type_names); })) return false;
    if (n.const_value != nullptr && !schema_equal(*n.const_value, v) &&
        !problem("const", [&] { return const_message(*n.const_value); }))
      return false;
    if (n.enum_values != nullptr &&
        std::none_of(n.enum_values->begin(), n.enum_values->end(),
                     [&](const json::Value& e) { return schema_equal(e, v); }) &&
        !problem("enum", [&] { return enum_message(v, *n.enum_values); }))
      return false;

    if (v.is_string()) {
      const std::string& s = v.as_string();
      if (n.pattern) {
        // A search that fails is not a mismatch: it becomes the evaluation's error, and no problem
        // is recorded.
        auto matched = n.pattern->search(s);
        if (!matched) {
          if (!error) error = std::move(matched).error();
          return false;
        }
        if (!*matched && !problem("pattern", [&] { return pattern_message(v, n.pattern->source()); })) return false;
      }
      if (n.min_length || n.max_length) {
        std::uint64_t len = code_points(s);
        if (n.min_length && len < *n.min_length && !problem("minLength", [&] { return min_length_message(v, *n.min_length); }))
          return false;
        if (n.max_length && len > *n.max_length && !problem("maxLength", [&] { return max_length_message(v, *n.max_length); }))
          return false;
      }
    }

    if (v.is_number()) {
      // Both bounds are inclusive: 5 against a minimum of 5 compares as 0 and passes.
      if (n.minimum != nullptr && compare_numbers(v, *n.minimum) < 0 &&
          !problem("minimum", [&] { return minimum_message(v, *n.minimum); }))
        return false;
      if (n.maximum != nullptr && compare_numbers(v, *n.maximum) > 0 &&
          !problem("maximum", [&] { return maximum_message(v, *n.maximum); }))
        return false;
    }

    if (v.is_array()) {
      const json::Array& a = v.as_array();
      if (n.min_items && a.size() < *n.min_items && !problem("minItems", [&] { return min_items_message(v, *n.min_items); }))
        return false;
      if (n.max_items && a.size() > *n.max_items && !problem("maxItems", [&] { return max_items_message(v, *n.max_items); }))
        return false;
      if (n.unique_items && has_duplicates(a) && !problem("uniqueItems", [&] { return unique_items_message(v); })) return false;
      if (n.items != no_node) {
        for (std::size_t i = 0; i < a.size(); ++i) {
          // Lives just for this iteration, which is enough because problems turn the path into
          // text at once.
          PathStep step{path, {}, i, true};
          if (!child(run(n.items, a[i], &step, depth + 1))) return false;
        }
      }
    }

    if (v.is_object()) {
      const json::Object& o = v.as_object();
      for (const auto& name : n.required) {
        if (!o.contains(name) && !problem("required", [&] { return required_message(name); })) return false;
      }
      // Both lists are sorted by key bytes: one merge finds the declared
      // members and the additional ones.
      std::vector<const json::Member*> additional;
      auto decl = n.properties.begin();
      for (const auto& m : o) {
        int order = 1;
        while (decl != n.properties.end() && (order = key_order(decl->first, m.key)) < 0) ++decl;
        if (decl != n.properties.end() && order == 0) {
          PathStep step{path, m.key, 0, false};
          if (!child(run(decl->second, m.value, &step, depth + 1))) return false;
        } else {
          additional.push_back(&m);
        }
      }
      if (n.additional_properties != no_node && !additional.empty()) {
        const Node& ap = p_.nodes[static_cast<std::size_t>(n.additional_properties)];
        // A plain `false` gives one problem naming all the extra members, instead of one for each,
        // and spends no visits.
        if (ap.boolean_schema && !*ap.boolean_schema) {
          std::vector<std::string_view> names;
          for (const auto* m : additional) names.emplace_back(m->key);
          if (!problem("additionalProperties", [&] { return additional_properties_message(names); })) return false;
        } else {
          for (const auto* m : additional) {
            PathStep step{path, m->key, 0, false};
            if (!child(run(n.additional_properties, m->value, &step, depth + 1))) return false;
          }
        }
      }
      if (n.property_names != no_node) {
        for (const auto& m : o) {
          // A key is checked as a string value of its own. It has no pointer, so its problems are
          // reported at the path of the object.
          json::Value name(m.key);
          if (!child(run(n.property_names, name, path, depth + 1))) return false;
        }
      }
      if (n.min_properties && o.size() < *n.min_properties &&
          !problem("minProperties", [&] { return min_properties_message(v, *n.min_properties); }))
        return false;
      if (n.max_properties && o.size() > *n.max_properties &&
          !problem("maxProperties", [&] { return max_properties_message(v, *n.max_properties); }))
        return false;
    }

    // These branches share this evaluation's output, so their own problems are listed rather than
    // a single one for the keyword.
    for (NodeId s : n.all_of)
      if (!child(run(s, v, path, depth))) return false;
    // The member that names the branch, when the branches are told apart
    // by one: a branch whose const differs from it cannot match.
    const json::Value* choice = nullptr;
    // If the object lacks the member, `choice` stays null and no branch is ruled out. With consts
    // "a", "b", "c" and a member "b", only the second branch is run.
    if (!n.choice_consts.empty() && v.is_object()) choice = v.as_object().find(n.choice_key);
    auto ruled_out = [&](std::size_t branch) {
      return choice != nullptr && !schema_equal(*n.choice_consts[branch], *choice);
    };
    if (!n.any_of.empty()) {
      bool any = false;
      for (std::size_t b = 0; b < n.any_of.size(); ++b) {
        if (ruled_out(b)) continue;
        const NodeId s = n.any_of[b];
        auto r = check(s, v, depth);
        // `check` has already stored the error, so returning is enough; going on could report a
        // false mismatch.
        if (!r) return false;
        if (*r) {
          any = true;
          break;
        }
      }
      if (!any && !problem("anyOf", [&] { return any_of_message(v); })) return false;
    }
    if (!n.one_of.empty()) {
      std::size_t matches = 0;
      for (std::size_t b = 0; b < n.one_of.size(); ++b) {
        if (ruled_out(b)) continue;
        const NodeId s = n.one_of[b];
        auto r = check(s, v, depth);
        if (!r) return false;
        // A second match settles the verdict, so the remaining branches are not run.
        if (*r && ++matches > 1) break;
      }
      if (matches == 0 && !problem("oneOf", [&] { return one_of_none_message(v); })) return false;
      if (matches > 1 && !problem("oneOf", [&] { return one_of_many_message(v); })) return false;
    }
    if (n.not_schema != no_node) {
      auto r = check(n.not_schema, v, depth);
      if (!r) return false;
      const Node& ns = p_.nodes[static_cast<std::size_t>(n.not_schema)];
      if (*r && !problem("not", [&] { return not_message(*ns.source, v); })) return false;
    }
    if (n.if_schema != no_node) {
      auto r = check(n.if_schema, v, depth);
      if (!r) return false;
      // The condition's own failure is no problem. If the chosen side is absent the value passes;
      // otherwise that side runs in this evaluation and reports its problems itself.
      NodeId branch = *r ? n.then_schema : n.else_schema;
      if (branch != no_node && !child(run(branch, v, path, depth))) return false;
    }
    return valid;
  }

 private:
  // Yes/no evaluation of a subschema; nullopt when an error stopped it.
  std::optional<bool> check(NodeId id, const json::Value& v, std::size_t depth) {
    Evaluation inner(p_, nullptr, 0, steps_left_);
    bool ok = inner.run(id, v, nullptr, depth);
    // An error must not pass for a "no": under `not`, a spent budget would otherwise count as
    // success.
    if (inner.error) {
      if (!error) error = std::move(inner.error);
      return std::nullopt;
    }
    return ok;
  }

  void report_at(const std::string& schema_pointer, const PathStep* path, std::string message) {
    // Keeps the list within the limit whichever path leads here.
    if (out_ == nullptr || out_->size() >= limit_) return;
    out_->push_back(Problem{pointer_of(path), schema_pointer, keyword_of_pointer(schema_pointer), std::move(message)});
  }

  const Program& p_;
  std::vector<Problem>* out_;
  // Read only when there is an output list, so yes/no evaluations pass 0.
  std::size_t limit_;
  StepBudget* steps_left_;
};

}  // namespace
}  // namespace detail

Result<CompiledSchema> CompiledSchema::compile(json::Value schema) {
  KELBRIN_TRY(auto program, detail::compile_program(std::move(schema)));
  CompiledSchema c;
  c.program_ = std::move(program);
  return c;
}

// The program keeps the address of `references` and does not copy it, so that document must
// outlive the compiled schema.
Result<CompiledSchema> CompiledSchema::compile(json::Value schema, const json::Value& references) {
  KELBRIN_TRY(auto program, detail::compile_program(std::move(schema), &references));
  CompiledSchema c;
  c.program_ = std::move(program);
  return c;
}

Result<std::vector<Problem>> CompiledSchema::validate(const json::Value& instance,
                                                      std::size_t max_problems) const {
  std::vector<Problem> problems;
  // With a limit of 0 nothing is evaluated, so the empty list does not mean that the instance is
  // valid.
  if (max_problems == 0) return problems;
  detail::StepBudget steps_left(instance);
  detail::Evaluation e(*program_, &problems, max_problems, &steps_left);
  e.run(program_->root, instance, nullptr, 0);
  // An error replaces the whole result; problems collected before it are dropped.
  if (e.error) return fail(std::move(*e.error));
  return problems;
}

// An evaluation that could not finish returns its error, not `false`.
Result<bool> CompiledSchema::is_valid(const json::Value& instance) const {
  detail::StepBudget steps_left(instance);
  detail::Evaluation e(*program_, nullptr, 0, &steps_left);
  bool ok = e.run(program_->root, instance, nullptr, 0);
  if (e.error) return fail(std::move(*e.error));
  return ok;
}

}  // namespace kelbrin::schema
