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

std::string keyword_of_pointer(std::string_view pointer) {
  auto slash = pointer.rfind('/');
  return std::string(slash == std::string_view::npos ? pointer : pointer.substr(slash + 1));
}

namespace detail {
namespace {

// A step of the instance path; the pointer text is built only for problems.
struct PathStep {
  const PathStep* parent = nullptr;
  std::string_view key;
  std::size_t index = 0;
  bool is_index = false;
};

std::string pointer_of(const PathStep* step) {
  std::vector<const PathStep*> steps;
  for (; step != nullptr; step = step->parent) steps.push_back(step);
  std::string out;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    out.push_back('/');
    if ((*it)->is_index) out += std::to_string((*it)->index);
    else out += escape_pointer_token((*it)->key);
  }
  return out;
}

std::uint64_t code_points(std::string_view s) {
  return static_cast<std::uint64_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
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
      return (mask & type_number) != 0 || ((mask & type_integer) != 0 && is_integral_number(v));
  }
  return false;
}

// Values in `v`, itself included; walked without recursion, since a built
// value may nest deeper than the evaluator follows.
std::uint64_t value_count(const json::Value& v) {
  std::uint64_t count = 0;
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

// The subschema visits allowed for validating `instance` (saturating).
std::uint64_t step_budget(const json::Value& instance) {
  std::uint64_t values = value_count(instance);
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  if (values > (most - evaluation_steps_base) / evaluation_steps_per_value) return most;
  return evaluation_steps_base + values * evaluation_steps_per_value;
}

class Evaluation {
 public:
  // `steps_left` is shared with the nested yes/no evaluations.
  Evaluation(const Program& p, std::vector<Problem>* out, std::size_t limit, std::uint64_t* steps_left)
      : p_(p), out_(out), limit_(limit), steps_left_(steps_left) {}

  std::optional<Error> error;

  bool stopped() const { return error.has_value() || (out_ != nullptr && out_->size() >= limit_); }

  bool run(NodeId id, const json::Value& v, const PathStep* path, std::size_t depth) {
    if (depth > max_instance_depth) {
      if (!error) {
        error = new_error(error_code::instance_too_deep,
                          "document nests deeper than " + std::to_string(max_instance_depth) +
                              " levels at \"" + pointer_of(path) + "\"");
      }
      return false;
    }
    if (*steps_left_ == 0) {
      if (!error) {
        error = new_error(error_code::evaluation_limit,
                          "validation needs more than its budget of subschema visits at \"" +
                              pointer_of(path) + "\"");
      }
      return false;
    }
    --*steps_left_;
    const Node& n = p_.nodes[static_cast<std::size_t>(id)];
    if (n.boolean_schema) {
      if (*n.boolean_schema) return true;
      report_at(n.pointer, path, false_schema_message(v));
      return false;
    }
    bool valid = true;
    // Records a problem; false when evaluation of this node should end.
    auto problem = [&](std::string_view keyword, std::string message) {
      valid = false;
      report_at(n.pointer + "/" + std::string(keyword), path, std::move(message));
      return out_ != nullptr && !stopped();
    };
    // Folds a child's verdict in; false when evaluation should end.
    auto child = [&](bool ok) {
      if (!ok) valid = false;
      return ok || (out_ != nullptr && !stopped());
    };

    if (n.ref != no_node && !child(run(n.ref, v, path, depth))) return false;
    if (n.has_type && !has_type(n.type_mask, v) && !problem("type", type_message(v, n.type_names))) return false;
    if (n.const_value != nullptr && !schema_equal(*n.const_value, v) &&
        !problem("const", const_message(*n.const_value)))
      return false;
    if (n.enum_values != nullptr &&
        std::none_of(n.enum_values->begin(), n.enum_values->end(),
                     [&](const json::Value& e) { return schema_equal(e, v); }) &&
        !problem("enum", enum_message(v, *n.enum_values)))
      return false;

    if (v.is_string()) {
      const std::string& s = v.as_string();
      if (n.pattern) {
        auto matched = n.pattern->search(s);
        if (!matched) {
          if (!error) error = std::move(matched).error();
          return false;
        }
        if (!*matched && !problem("pattern", pattern_message(v, n.pattern->source()))) return false;
      }
      if (n.min_length || n.max_length) {
        std::uint64_t len = code_points(s);
        if (n.min_length && len < *n.min_length && !problem("minLength", min_length_message(v, *n.min_length)))
          return false;
        if (n.max_length && len > *n.max_length && !problem("maxLength", max_length_message(v, *n.max_length)))
          return false;
      }
    }

    if (v.is_number()) {
      if (n.minimum != nullptr && compare_numbers(v, *n.minimum) < 0 &&
          !problem("minimum", minimum_message(v, *n.minimum)))
        return false;
      if (n.maximum != nullptr && compare_numbers(v, *n.maximum) > 0 &&
          !problem("maximum", maximum_message(v, *n.maximum)))
        return false;
    }

    if (v.is_array()) {
      const json::Array& a = v.as_array();
      if (n.min_items && a.size() < *n.min_items && !problem("minItems", min_items_message(v, *n.min_items)))
        return false;
      if (n.max_items && a.size() > *n.max_items && !problem("maxItems", max_items_message(v, *n.max_items)))
        return false;
      if (n.unique_items && has_duplicates(a) && !problem("uniqueItems", unique_items_message(v))) return false;
      if (n.items != no_node) {
        for (std::size_t i = 0; i < a.size(); ++i) {
          PathStep step{path, {}, i, true};
          if (!child(run(n.items, a[i], &step, depth + 1))) return false;
        }
      }
    }

    if (v.is_object()) {
      const json::Object& o = v.as_object();
      for (const auto& name : n.required) {
        if (!o.contains(name) && !problem("required", required_message(name))) return false;
      }
      // Both lists are sorted by key bytes: one merge finds the declared
      // members and the additional ones.
      std::vector<const json::Member*> additional;
      auto decl = n.properties.begin();
      for (const auto& m : o) {
        while (decl != n.properties.end() && decl->first < m.key) ++decl;
        if (decl != n.properties.end() && decl->first == m.key) {
          PathStep step{path, m.key, 0, false};
          if (!child(run(decl->second, m.value, &step, depth + 1))) return false;
        } else {
          additional.push_back(&m);
        }
      }
      if (n.additional_properties != no_node && !additional.empty()) {
        const Node& ap = p_.nodes[static_cast<std::size_t>(n.additional_properties)];
        if (ap.boolean_schema && !*ap.boolean_schema) {
          std::vector<std::string_view> names;
          for (const auto* m : additional) names.emplace_back(m->key);
          if (!problem("additionalProperties", additional_properties_message(names))) return false;
        } else {
          for (const auto* m : additional) {
            PathStep step{path, m->key, 0, false};
            if (!child(run(n.additional_properties, m->value, &step, depth + 1))) return false;
          }
        }
      }
      if (n.property_names != no_node) {
        for (const auto& m : o) {
          json::Value name(m.key);
          if (!child(run(n.property_names, name, path, depth + 1))) return false;
        }
      }
      if (n.min_properties && o.size() < *n.min_properties &&
          !problem("minProperties", min_properties_message(v, *n.min_properties)))
        return false;
      if (n.max_properties && o.size() > *n.max_properties &&
          !problem("maxProperties", max_properties_message(v, *n.max_properties)))
        return false;
    }

    for (NodeId s : n.all_of)
      if (!child(run(s, v, path, depth))) return false;
    if (!n.any_of.empty()) {
      bool any = false;
      for (NodeId s : n.any_of) {
        auto r = check(s, v, depth);
        if (!r) return false;
        if (*r) {
          any = true;
          break;
        }
      }
      if (!any && !problem("anyOf", any_of_message(v))) return false;
    }
    if (!n.one_of.empty()) {
      std::size_t matches = 0;
      for (NodeId s : n.one_of) {
        auto r = check(s, v, depth);
        if (!r) return false;
        if (*r && ++matches > 1) break;
      }
      if (matches == 0 && !problem("oneOf", one_of_none_message(v))) return false;
      if (matches > 1 && !problem("oneOf", one_of_many_message(v))) return false;
    }
    if (n.not_schema != no_node) {
      auto r = check(n.not_schema, v, depth);
      if (!r) return false;
      const Node& ns = p_.nodes[static_cast<std::size_t>(n.not_schema)];
      if (*r && !problem("not", not_message(*ns.source, v))) return false;
    }
    if (n.if_schema != no_node) {
      auto r = check(n.if_schema, v, depth);
      if (!r) return false;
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
    if (inner.error) {
      if (!error) error = std::move(inner.error);
      return std::nullopt;
    }
    return ok;
  }

  void report_at(const std::string& schema_pointer, const PathStep* path, std::string message) {
    if (out_ == nullptr || out_->size() >= limit_) return;
    out_->push_back(Problem{pointer_of(path), schema_pointer, keyword_of_pointer(schema_pointer), std::move(message)});
  }

  const Program& p_;
  std::vector<Problem>* out_;
  std::size_t limit_;
  std::uint64_t* steps_left_;
};

}  // namespace
}  // namespace detail

Result<CompiledSchema> CompiledSchema::compile(json::Value schema) {
  KELBRIN_TRY(auto program, detail::compile_program(std::move(schema)));
  CompiledSchema c;
  c.program_ = std::move(program);
  return c;
}

Result<CompiledSchema> CompiledSchema::compile(json::Value schema, const json::Value& references) {
  KELBRIN_TRY(auto program, detail::compile_program(std::move(schema), &references));
  CompiledSchema c;
  c.program_ = std::move(program);
  return c;
}

Result<std::vector<Problem>> CompiledSchema::validate(const json::Value& instance,
                                                      std::size_t max_problems) const {
  std::vector<Problem> problems;
  if (max_problems == 0) return problems;
  std::uint64_t steps_left = detail::step_budget(instance);
  detail::Evaluation e(*program_, &problems, max_problems, &steps_left);
  e.run(program_->root, instance, nullptr, 0);
  if (e.error) return fail(std::move(*e.error));
  return problems;
}

Result<bool> CompiledSchema::is_valid(const json::Value& instance) const {
  std::uint64_t steps_left = detail::step_budget(instance);
  detail::Evaluation e(*program_, nullptr, 0, &steps_left);
  bool ok = e.run(program_->root, instance, nullptr, 0);
  if (e.error) return fail(std::move(*e.error));
  return ok;
}

}  // namespace kelbrin::schema
