#include "migration/answer_conflicts.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <tuple>

#include "analysis/locator/locator_loader.h"
#include "analysis/locator/method_parameters.h"
#include "core/text.h"
#include "core/unsigned_integer.h"
#include "json/writer.h"
#include "runtime/memory/scalar_types.h"

namespace kelbrin::migration {
namespace {

using i128 = __int128;

/// Bytes read where the reader loads a pointer.
constexpr std::uint64_t pointer_width = 8;
/// Layout levels followed for member offsets; deeper members count 1 byte.
constexpr std::size_t max_width_depth = 16;

constexpr std::string_view conflict_message_prefix =
    "the answer overlaps another answer of this recipe on the target, though they lay apart in the "
    "source "
    "build: ";
constexpr std::string_view dependency_message_prefix =
    "the method was evaluated with an unverified answer: ";

const json::Value* value_member(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

const std::string* text_of(const json::Value* value) {
  return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
}

// "0x…", decimal, or either after "-".
std::optional<i128> signed_value(const json::Value* value) {
  const std::string* written = text_of(value);
  if (written == nullptr) return std::nullopt;
  std::string_view digits = *written;
  const bool negative = digits.starts_with("-");
  if (negative) digits.remove_prefix(1);
  auto magnitude = parse_unsigned_text(digits);
  if (!magnitude) return std::nullopt;
  const i128 v = static_cast<i128>(*magnitude);
  return negative ? -v : v;
}

// What an answer's value indexes, or "" for values that are no place.
std::string space_of(std::string_view kind, const json::Value& method) {
  const std::string canonical = analysis::canonical_output_kind(kind);
  if (canonical == analysis::output_kind_module_rva ||
      canonical == analysis::output_kind_pointer_slot) {
    const std::string* module = text_of(value_member(method, "moduleName"));
    return "rva:" + (module != nullptr ? ascii_lower(*module) : std::string());
  }
  if (canonical == analysis::output_kind_field_displacement) return "field";
  if (canonical == "runtime_address") return "address";
  return {};
}

// The method a `{"$value": name}` reference reads: the parameter's declared
// method, or the method of that id.
std::optional<std::string> referenced_method(const store::RecipeDocument& recipe,
                                             const json::Value& value) {
  const std::string* name = text_of(value_member(value, analysis::parameter_reference_key));
  if (name == nullptr) return std::nullopt;
  const json::Value* declared = value_member(recipe.parameters, *name);
  if (declared != nullptr) {
    const std::string* method = text_of(value_member(*declared, "method"));
    if (method == nullptr) return std::nullopt;
    return *method;
  }
  return *name;
}

std::uint64_t type_width(const json::Value* type) {
  const std::string* name = text_of(type);
  return runtime::scalar_type_width(name != nullptr ? std::string_view(*name) : "pointer")
      .value_or(1);
}

// The bytes a field reads at its final address, where its layout is a
// scalar; 1 otherwise.
std::uint64_t field_width(const json::Value& field) {
  const json::Value* layout = value_member(field, "layout");
  if (layout == nullptr) return type_width(value_member(field, "type"));
  const std::string* kind = text_of(value_member(*layout, "kind"));
  if ((kind == nullptr || *kind == "scalar") && value_member(*layout, "ref") == nullptr) {
    return type_width(value_member(*layout, "type"));
  }
  return 1;
}

// What the reader does at a method's answer: the widest read there, and
// for an offset the objects it is an offset in (`bases`).
struct ReaderUse {
  std::uint64_t width = 1;
  std::set<std::string> bases;
};

class ReaderUses {
 public:
  explicit ReaderUses(const store::RecipeDocument& recipe) : recipe_(recipe) {}

  std::map<std::string, ReaderUse> collect() {
    const json::Value* profile = value_member(recipe_.reader, "profile");
    const json::Value* fields = profile != nullptr ? value_member(*profile, "fields") : nullptr;
    if (fields == nullptr || !fields->is_object()) return uses_;
    types_ = value_member(*profile, "types");
    for (const json::Member& field : fields->as_object()) visit_field(field.value);
    return uses_;
  }

 private:
  void note(const json::Value& value, std::uint64_t width, const std::string* base = nullptr) {
    const std::optional<std::string> method = referenced_method(recipe_, value);
    if (!method) return;
    ReaderUse& use = uses_[*method];
    use.width = std::max(use.width, width);
    if (base != nullptr) use.bases.insert(*base);
  }

  // The object an offset applies to, as the reader reaches it: the field's
  // module and root and the chain steps before it.
  static std::string base_of(const json::Value& field, const json::Array& steps,
                             std::size_t before) {
    json::Array walked(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(before));
    const json::Value* module = value_member(field, "module");
    const json::Value* root = value_member(field, "root");
    return json::canonical_json(
        json::make_object({{"module", module != nullptr ? *module : json::Value()},
                           {"root", root != nullptr ? *root : json::Value()},
                           {"chain", json::Value(std::move(walked))}}));
  }

  void visit_field(const json::Value& field) {
    const std::uint64_t width = field_width(field);
    const json::Value* chain = value_member(field, "pointerChain");
    const json::Array no_steps;
    const json::Array& steps = chain != nullptr && chain->is_array() ? chain->as_array() : no_steps;
    if (const json::Value* root = value_member(field, "root")) {
      if (const json::Value* rva = value_member(*root, "rva")) {
        const json::Value* dereference = value_member(*root, "dereference");
        const bool loads =
            dereference != nullptr && dereference->is_bool() && dereference->as_bool();
        note(*rva, loads ? pointer_width
                         : (steps.empty() && value_member(*root, "lookup") == nullptr ? width : 1));
      }
    }
    if (const json::Value* root = value_member(field, "root")) {
      if (const json::Value* lookup = value_member(*root, "lookup")) {
        visit_lookup(*lookup, base_of(field, steps, 0) + "/lookup");
      }
      if (const json::Value* selector = value_member(*root, "selector")) {
        visit_program(*selector, base_of(field, steps, 0) + "/selector");
      }
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (const json::Value* lookup = value_member(steps[i], "lookup")) {
        visit_lookup(*lookup, base_of(field, steps, i) + "/lookup");
      }
      const json::Value* offset = value_member(steps[i], "offset");
      if (offset == nullptr) continue;
      const json::Value* dereference = value_member(steps[i], "dereference");
      const bool loads =
          dereference == nullptr || !dereference->is_bool() || dereference->as_bool();
      const std::string base = base_of(field, steps, i);
      note(*offset, loads ? pointer_width : (i + 1 == steps.size() ? width : 1), &base);
    }
    if (const json::Value* layout = value_member(field, "layout")) {
      visit_layout(*layout, base_of(field, steps, steps.size()) + "/layout", 0);
    }
  }

  // The layout itself, or the named type a `ref` names (followed to the
  // end); null when it names nothing.
  const json::Value* resolved(const json::Value* layout) const {
    for (std::size_t hops = 0; layout != nullptr && hops <= max_width_depth; ++hops) {
      const std::string* ref = text_of(value_member(*layout, "ref"));
      if (ref == nullptr) return layout;
      layout = types_ != nullptr ? value_member(*types_, *ref) : nullptr;
    }
    return nullptr;
  }

  // The offsets of a layout's members, each in the object `base` names; an
  // array's item is an object of its own, and so is each struct member.
  void visit_layout(const json::Value& written, const std::string& base, std::size_t depth) {
    if (depth > max_width_depth) return;
    const json::Value* layout = resolved(&written);
    if (layout == nullptr) return;
    if (const json::Value* item = value_member(*layout, "item")) {
      visit_layout(*item, base + "/item", depth + 1);
    }
    // A list's link is a pointer in each node, the object its item reads.
    if (const json::Value* next = value_member(*layout, "nextOffset")) {
      const std::string node = base + "/item";
      note(*next, pointer_width, &node);
    }
    if (const json::Value* program = value_member(*layout, "program")) visit_program(*program, base + "/program");
    if (const json::Value* inner = value_member(*layout, "layout")) visit_layout(*inner, base, depth + 1);
    const json::Value* members = value_member(*layout, "fields");
    if (members == nullptr || !members->is_object()) return;
    for (const json::Member& m : members->as_object()) {
      const json::Value* inner = value_member(m.value, "layout");
      if (const json::Value* offset = value_member(m.value, "offset")) {
        const json::Value* placed = resolved(inner != nullptr ? inner : &m.value);
        const json::Value* type = placed != nullptr ? value_member(*placed, "type") : nullptr;
        note(*offset, type != nullptr ? type_width(type) : 1, &base);
      }
      const std::string member_base = base + "/" + m.key;
      if (inner != nullptr) {
        visit_layout(*inner, member_base, depth + 1);
      } else {
        visit_layout(m.value, member_base, depth + 1);
      }
    }
  }

  // The steps of a bounded program, whose objects are the values its
  // expressions add offsets to: an offset added to `p` is an offset in the
  // object `p` names within this program (`base`), and a walk's link is an
  // offset in its node. An RVA is one of its module, as anywhere.
  void visit_program(const json::Value& program, const std::string& base) {
    if (const json::Value* steps = value_member(program, "steps")) visit_steps(*steps, base, 0);
  }

  void visit_steps(const json::Value& steps, const std::string& base, std::size_t depth) {
    if (!steps.is_array() || depth > max_width_depth) return;
    for (const json::Value& step : steps.as_array()) {
      if (!step.is_object()) continue;
      const std::string* op = text_of(value_member(step, "op"));
      if (op != nullptr && *op == "walk") {
        if (const std::string* node = text_of(value_member(step, "node"))) {
          const std::string in_node = base + "/" + json::canonical_json(json::Value(json::Array{
                                                      json::make_object({{"ref", json::Value(*node)}})}));
          if (const json::Value* next = value_member(step, "nextOffset")) note(*next, pointer_width, &in_node);
        }
      }
      const bool read = op != nullptr && *op == "read";
      for (const json::Member& m : step.as_object()) {
        if (m.key == "steps") {
          visit_steps(m.value, base, depth + 1);
        } else if (m.key != "nextOffset") {
          // A read's address is read at with its type's width.
          const std::uint64_t width = read && m.key == "address" ? type_width(value_member(step, "type")) : 1;
          visit_expression(m.value, base, width, 0);
        }
      }
    }
  }

  void visit_expression(const json::Value& expression, const std::string& base, std::uint64_t width,
                        std::size_t depth) {
    if (!expression.is_object() || depth > max_width_depth) return;
    if (const json::Value* rva = value_member(expression, "rva")) note(*rva, width);
    const json::Value* operands = value_member(expression, "operands");
    if (operands == nullptr || !operands->is_array()) return;
    const json::Array& list = operands->as_array();
    const std::string* op = text_of(value_member(expression, "op"));
    // The number added to an address: `{"offset": …}` or `{"integer": …}`.
    auto added = [](const json::Value& operand) -> const json::Value* {
      if (const json::Value* offset = value_member(operand, "offset")) return offset;
      return value_member(operand, "integer");
    };
    if (op != nullptr && (*op == "add" || *op == "sub")) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        const json::Value* number = added(list[i]);
        if (number == nullptr || !number->is_object() || number->find(analysis::parameter_reference_key) == nullptr) {
          visit_expression(list[i], base, 1, depth + 1);
          continue;
        }
        json::Array others;
        for (std::size_t j = 0; j < list.size(); ++j)
          if (j != i) others.push_back(list[j]);
        const std::string object = base + "/" + json::canonical_json(json::Value(std::move(others)));
        note(*number, width, &object);
      }
      return;
    }
    // A decode or slice reads at its operand plus its offset.
    if (const json::Value* offset = value_member(expression, "offset"); offset != nullptr && op != nullptr) {
      if (const json::Value* number = added(*offset)) {
        const std::string object = base + "/" + json::canonical_json(*operands);
        note(*number, *op == "decode" ? type_width(value_member(expression, "type")) : 1, &object);
      }
    }
    for (const json::Value& operand : list) visit_expression(operand, base, 1, depth + 1);
  }

  // A lookup's offsets are offsets in its table's entries.
  void visit_lookup(const json::Value& lookup, const std::string& base) {
    if (!lookup.is_object()) return;
    for (const json::Member& m : lookup.as_object()) {
      if (m.key.ends_with("Offset")) note(m.value, 1, &base);
    }
  }

  const store::RecipeDocument& recipe_;
  const json::Value* types_ = nullptr;  // the profile's named types
  std::map<std::string, ReaderUse> uses_;
};

// The first `max_named_methods` of `ids`.
std::span<const std::string> named_ids(const std::vector<std::string>& ids) {
  return std::span(ids).first(std::min(ids.size(), max_named_methods));
}

json::Value id_list(const std::vector<std::string>& ids) {
  json::Array out;
  for (const std::string& id : named_ids(ids)) out.emplace_back(id);
  return json::Value(std::move(out));
}

std::string joined_ids(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : named_ids(ids)) out += (out.empty() ? "" : ", ") + id;
  if (ids.size() > max_named_methods) {
    out += " and " + std::to_string(ids.size() - max_named_methods) + " more";
  }
  return out;
}

// The result unverified, with a first issue of `code` naming the first of
// `methods` under `key` and counting them all under `count_key`.
void mark_unverified(json::Value& result, std::string_view code, std::string_view message_prefix,
                     std::string_view key, std::string_view count_key,
                     const std::vector<std::string>& methods, std::string_view next_action) {
  json::Object issue;
  issue.set("code", json::Value(code));
  issue.set("message", json::Value(std::string(message_prefix) + joined_ids(methods)));
  issue.set(std::string(key), id_list(methods));
  issue.set(std::string(count_key), json::Value(std::uint64_t{methods.size()}));
  issue.set("nextAction", json::Value(next_action));
  if (!result.is_object()) result = json::Value(json::Object());
  json::Object& members = result.as_object();
  if (const json::Value* value = members.find("value"); value != nullptr && !value->is_null()) {
    members.set("unverifiedValue", *value);
  }
  members.erase("value");
  members.set("complete", json::Value(false));
  members.set("code", json::Value(code));
  json::Value* issues = members.find("issues");
  if (issues == nullptr || !issues->is_array())
    issues = &members.set("issues", json::Value(json::Array()));
  // The reason comes first: a step's code is read from its first issue.
  json::Array& list = issues->as_array();
  list.insert(list.begin(), json::Value(std::move(issue)));
}

}  // namespace

bool answers_conflict(const PlacedAnswer& a, const PlacedAnswer& b) {
  if (a.space.empty() || a.space != b.space) return false;
  if (!a.bases.empty() && !b.bases.empty() &&
      std::ranges::find_first_of(a.bases, b.bases) == a.bases.end()) {
    return false;
  }
  const bool overlap = a.target < b.target + static_cast<i128>(b.width) &&
                       b.target < a.target + static_cast<i128>(a.width);
  return overlap && b.target - a.target != b.source - a.source;
}

Result<std::map<std::string, std::vector<std::string>>> find_answer_conflicts(
    const std::vector<PlacedAnswer>& answers, analysis::SearchBudget& budget) {
  analysis::SearchBudget held{.limit = max_answer_conflicts, .kind = &answer_conflicts_kind};
  // By space and target value, so that only answers whose spans can meet
  // are compared: each with those that start inside its span.
  std::vector<std::size_t> order(answers.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::sort(order, [&](std::size_t x, std::size_t y) {
    return std::tie(answers[x].space, answers[x].target, x) <
           std::tie(answers[y].space, answers[y].target, y);
  });
  std::vector<std::vector<std::size_t>> others(answers.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const PlacedAnswer& a = answers[order[i]];
    std::uint64_t compared = 0, found = 0;
    for (std::size_t j = i + 1; j < order.size(); ++j, ++compared) {
      const PlacedAnswer& b = answers[order[j]];
      if (b.space != a.space || b.target >= a.target + static_cast<i128>(a.width)) break;
      if (!answers_conflict(a, b)) continue;
      others[order[i]].push_back(order[j]);
      others[order[j]].push_back(order[i]);
      ++found;
    }
    KELBRIN_CHECK(budget.spend(compared + 1, analysis::Cost::conflicts));
    KELBRIN_CHECK(held.spend(found, analysis::Cost::conflicts));
  }
  std::map<std::string, std::vector<std::string>> out;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    std::ranges::sort(others[i]);
    for (std::size_t j : others[i]) out[answers[i].method_id].push_back(answers[j].method_id);
  }
  return out;
}

std::vector<PlacedAnswer> placed_answers(const store::RecipeDocument& recipe,
                                         const json::Object& results) {
  const std::map<std::string, ReaderUse> uses = ReaderUses(recipe).collect();
  std::vector<PlacedAnswer> out;
  for (const json::Value& method : recipe.methods) {
    const std::string* id = text_of(value_member(method, "id"));
    if (id == nullptr) continue;
    const json::Value* result = results.find(*id);
    if (result == nullptr) continue;
    const json::Value* complete = value_member(*result, "complete");
    if (complete == nullptr || !complete->is_bool() || !complete->as_bool()) continue;
    const json::Value* value = value_member(*result, "value");
    const std::string* kind = value != nullptr ? text_of(value_member(*value, "kind")) : nullptr;
    const json::Value* source = value_member(method, "source");
    const std::optional<i128> before =
        source != nullptr ? signed_value(value_member(*source, "value")) : std::nullopt;
    const std::optional<i128> after =
        value != nullptr ? signed_value(value_member(*value, "value")) : std::nullopt;
    if (kind == nullptr || !before || !after) continue;
    std::string space = space_of(*kind, method);
    if (space.empty()) continue;
    PlacedAnswer placed{*id, std::move(space), *before, *after, 1, {}};
    if (const auto use = uses.find(*id); use != uses.end()) {
      placed.width = use->second.width;
      placed.bases.assign(use->second.bases.begin(), use->second.bases.end());
    }
    out.push_back(std::move(placed));
  }
  return out;
}

void mark_answer_conflict(json::Value& result, const std::vector<std::string>& others) {
  mark_unverified(result, answer_conflict_code, conflict_message_prefix, "conflictsWith",
                  "conflictCount", others, answer_conflict_text::next_action);
}

void mark_answer_dependency(json::Value& result, const std::vector<std::string>& unverified) {
  mark_unverified(result, answer_dependency_code, dependency_message_prefix, "dependsOn",
                  "dependencyCount", unverified, answer_conflict_text::dependency_next_action);
}

}  // namespace kelbrin::migration
