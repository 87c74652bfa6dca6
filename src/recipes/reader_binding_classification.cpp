#include "recipes/reader_binding_classification.h"

#include <set>

#include "analysis/locator/method_parameters.h"
#include "json/identity_records.h"
#include "core/unsigned_integer.h"
#include "recipes/legacy_binding_candidates.h"
#include "recipes/program_address_literals.h"
#include "runtime/evaluation/field_evaluation.h"
#include "runtime/profile/layouts.h"

namespace kelbrin::recipes {
namespace {

std::string pointer_token(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

json::Value field_value(const std::optional<std::string>& field) {
  return field ? json::Value(*field) : json::Value();
}

bool declares_method(const store::RecipeDocument& recipe, std::string_view id) {
  for (const json::Value& method : recipe.methods) {
    const json::Value* method_id = method.is_object() ? method.find("id") : nullptr;
    if (method_id != nullptr && method_id->is_string() && method_id->as_string() == id) return true;
  }
  return false;
}

// The legacy `structure.bindings` declarations that may describe one input.
json::Array candidate_bindings(const ReaderBindingWalk& walk, const std::string& path,
                               const std::optional<std::string>& field, const json::Value& value) {
  const json::Value* structure_bindings =
      walk.recipe.structure.is_object() ? walk.recipe.structure.find("bindings") : nullptr;
  json::Array candidates;
  CandidateQuery query{walk.recipe, path, field, value};
  collect_binding_candidates(structure_bindings != nullptr ? *structure_bindings : json::Value(), std::nullopt, query,
                             candidates);
  return candidates;
}

// The record of a value below the depth limit; the walk is then incomplete.
void add_depth_limit(ReaderBindingWalk& walk, const std::string& path, const std::optional<std::string>& field) {
  walk.inputs.push_back(json::make_object({
      {"path", json::Value(path)},
      {"field", field_value(field)},
      {"reason", json::Value(binding_reason::depth_limit)},
      {"formallyBound", false},
      {"blocksTargetReader", true},
      {"candidateBindings", json::Value::array()},
  }));
  walk.inspection_complete = false;
}

void classify_member(ReaderBindingWalk& walk, const json::Value& value, std::string_view kind, const std::string& path,
                     const std::optional<std::string>& field) {
  auto [bound, binding] = classify_parameter_binding(walk.recipe, value, walk.target);
  const bool has_reference = value.is_object() && value.find(analysis::parameter_reference_key) != nullptr;
  const bool module_rva = kind == input_kind::module_rva;
  bool blocks = false;
  if (!bound) blocks = is_cross_build(walk.source, walk.target) || !module_rva || has_reference;
  const json::Value* method = binding.is_object() ? binding.find("methodId") : nullptr;
  const bool unverified = bound && walk.unverified_methods != nullptr && method != nullptr && method->is_string() &&
                          walk.unverified_methods->contains(method->as_string());
  blocks = blocks || unverified;
  std::string_view reason = unverified      ? binding_reason::answer_unverified
                            : bound         ? binding_reason::formal_reader
                            : has_reference ? binding_reason::formal_unresolved
                            : module_rva    ? binding_reason::fixed_rva
                                            : binding_reason::fixed_va;
  json::Array candidates = candidate_bindings(walk, path, field, value);
  walk.inputs.push_back(json::make_object({
      {"path", json::Value(path)},
      {"field", field_value(field)},
      {"kind", json::Value(kind)},
      {"value", value},
      {"formallyBound", bound},
      {"binding", std::move(binding)},
      {"blocksTargetReader", blocks},
      {"reason", json::Value(reason)},
      {"candidateBindings", json::Value(std::move(candidates))},
  }));
}

}  // namespace

bool is_cross_build(const BuildIdentity& source, const BuildIdentity& target) {
  return source.product != target.product || source.buildKey != target.buildKey ||
         source.executableSha256 != target.executableSha256;
}

std::pair<bool, json::Value> classify_parameter_binding(const store::RecipeDocument& recipe,
                                                        const json::Value& value, const BuildIdentity& target) {
  const json::Value* reference = value.is_object() ? value.find(analysis::parameter_reference_key) : nullptr;
  if (reference == nullptr || !reference->is_string()) return {false, json::Value()};
  const std::string& name = reference->as_string();
  const json::Value* declared = recipe.parameters.is_object() ? recipe.parameters.find(name) : nullptr;
  if (declared != nullptr) {
    const json::Value* method = declared->is_object() ? declared->find("method") : nullptr;
    if (method != nullptr && method->is_string()) {
      const bool exists = declares_method(recipe, method->as_string());
      return {exists, json::make_object({
                          {"parameter", json::Value(name)},
                          {"methodId", *method},
                          {"declaredMethodExists", exists},
                          {"reason", json::Value(exists ? binding_reason::formal_locator
                                                        : binding_reason::method_undeclared)},
                          {"locatorExecutionVerified", false},
                      })};
    }
    const json::Value* source = declared->is_object() ? declared->find("source") : nullptr;
    if (source != nullptr) {
      const json::Value* identity = source->is_object() ? source->find("identity") : nullptr;
      const json::Value& id = identity != nullptr ? *identity : *source;
      const bool has_value = declared->find("value") != nullptr || (source->is_object() && source->find("value"));
      const bool bound = id == json::build_identity_to_json(target) && has_value;
      return {bound, json::make_object({
                         {"parameter", json::Value(name)},
                         {"reason", json::Value(bound ? binding_reason::fixed_bound : binding_reason::fixed_unbound)},
                         {"source", id},
                     })};
    }
    return {false, json::make_object({
                       {"parameter", json::Value(name)},
                       {"reason", json::Value(binding_reason::fixed_unbound)},
                       {"source", json::Value()},
                   })};
  }
  if (declares_method(recipe, name)) {
    return {true, json::make_object({
                      {"parameter", json::Value(name)},
                      {"methodId", json::Value(name)},
                      {"reason", json::Value(binding_reason::direct_method)},
                      {"declaredMethodExists", true},
                      {"locatorExecutionVerified", false},
                  })};
  }
  return {false, json::make_object({{"parameter", json::Value(name)},
                                    {"reason", json::Value(binding_reason::parameter_undeclared)}})};
}

namespace {

bool has_parameter_reference(const json::Value& value) {
  return value.is_object() && value.find(analysis::parameter_reference_key) != nullptr;
}

// `classified`: the value was already recorded as its parent's address or
// RVA member, so a reference it holds is not recorded twice.
void walk_reader(ReaderBindingWalk& walk, const json::Value& value, const std::string& path,
                 const std::optional<std::string>& field, std::uint64_t depth, bool classified) {
  if (depth > max_reader_binding_depth) {
    add_depth_limit(walk, path, field);
    return;
  }
  if (value.is_array()) {
    const json::Array& elements = value.as_array();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      walk_reader(walk, elements[i], path + "/" + std::to_string(i), field, depth + 1, false);
    }
    return;
  }
  if (!value.is_object()) return;
  // Any other reference the reader substitutes at run time (a pointer
  // chain's offset, a size, a key) must be bound as well.
  if (!classified && has_parameter_reference(value)) {
    classify_member(walk, value, input_kind::parameter_reference, path, field);
  }
  for (const json::Member& member : value.as_object()) {
    const std::string child_path = path + "/" + pointer_token(member.key);
    const json::Value& child = member.value;
    bool child_classified = false;
    if (member.key == "address") {
      if (!child.is_object() || has_parameter_reference(child)) {
        classify_member(walk, child, input_kind::absolute_address, child_path, field);
        child_classified = true;
      }
    } else if (member.key == "rva") {
      classify_member(walk, child, input_kind::module_rva, child_path, field);
      child_classified = true;
    }
    if (member.key == "fields" && path == "/reader/profile" && child.is_object()) {
      for (const json::Member& definition : child.as_object()) {
        walk_reader(walk, definition.value, child_path + "/" + pointer_token(definition.key), definition.key,
                    depth + 1, false);
      }
      continue;
    }
    walk_reader(walk, child, child_path, field, depth + 1, child_classified);
  }
}

// A member that places a read inside an object: `offset`, or a name
// ending in "Offset" (a list's `nextOffset`, a lookup's `keyOffset`).
bool is_offset_key(std::string_view key) { return key == "offset" || key.ends_with("Offset"); }

// What a literal number is to the reader: its record's kind and reason.
struct LiteralKind {
  std::string_view kind;
  std::string_view reason;
};
constexpr LiteralKind offset_literal{input_kind::literal_offset, binding_reason::literal_offset};
constexpr LiteralKind stride_literal{input_kind::literal_stride, binding_reason::literal_stride};
constexpr LiteralKind element_size_literal{input_kind::literal_element_size, binding_reason::literal_element_size};
constexpr LiteralKind entry_size_literal{input_kind::literal_entry_size, binding_reason::literal_entry_size};

// A literal of the source build the field addresses memory with. `implied`:
// nothing is written at `path`; the reader uses `value` there all the same,
// and `next_action` says where to write a reference instead.
void classify_literal(ReaderBindingWalk& walk, const LiteralKind& literal, const json::Value& value,
                      const std::string& path, const std::string& field, std::string_view next_action = {}) {
  json::Array candidates = candidate_bindings(walk, path, field, value);
  json::Value record = json::make_object({
      {"path", json::Value(path)},
      {"field", json::Value(field)},
      {"kind", json::Value(literal.kind)},
      {"value", value},
      {"formallyBound", false},
      {"binding", json::Value()},
      {"blocksTargetReader", is_cross_build(walk.source, walk.target)},
      {"reason", json::Value(literal.reason)},
      {"sourceBuild", json::build_identity_to_json(walk.source)},
      {"candidateBindings", json::Value(std::move(candidates))},
  });
  if (!next_action.empty()) {
    record.as_object().set("implied", json::Value(true));
    record.as_object().set("nextAction", json::Value(next_action));
  }
  walk.inputs.push_back(std::move(record));
}

bool is_true_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.is_object() ? object.find(key) : nullptr;
  return member != nullptr && member->is_bool() && member->as_bool();
}

// A pointer-chain step loads a pointer unless it says `"dereference": false`;
// a lookup step yields the address of the value it found.
bool step_loads_pointer(const json::Value& step) {
  if (!step.is_object() || step.find("lookup") != nullptr) return false;
  const json::Value* dereference = step.find("dereference");
  return dereference == nullptr || !dereference->is_bool() || dereference->as_bool();
}

// Whether the field's layout places its members at written offsets (a
// struct, inline or named), so no offset is implied at its start.
bool layout_is_struct(const json::Value* layout, const json::Value* types) {
  for (std::uint64_t hops = 0; layout != nullptr && layout->is_object() && hops <= max_reader_binding_depth; ++hops) {
    const json::Value* kind = layout->find("kind");
    if (kind != nullptr) return *kind == json::Value("struct");
    const json::Value* ref = layout->find("ref");
    if (ref == nullptr || !ref->is_string() || types == nullptr || !types->is_object()) return false;
    layout = types->find(ref->as_string());
  }
  return false;
}

// Whether a field (its `type`, or a scalar layout, named types followed)
// reads text: a string pointer points at its first character, so the text
// starts at the pointer with no offset of the source build.
bool reads_text(const json::Value& definition, const json::Value* types) {
  const json::Value* at = &definition;
  for (std::uint64_t hops = 0; at != nullptr && at->is_object() && hops <= max_reader_binding_depth; ++hops) {
    const json::Value* type = at->find("type");
    if (type != nullptr) return *type == json::Value("utf8") || *type == json::Value("utf16");
    if (const json::Value* layout = at->find("layout")) {
      at = layout;
      continue;
    }
    const json::Value* ref = at->find("ref");
    if (ref == nullptr || !ref->is_string() || types == nullptr || !types->is_object()) return false;
    at = types->find(ref->as_string());
  }
  return false;
}

// The offsets of 0 a field reads through without writing them: a chain step
// without `offset` (it loads the pointer at the address itself), and the
// read of the field where the root or the last step loaded a pointer (the
// field sits at that pointer). Each is a number of the source build as much
// as a written "0x0" is.
void classify_implied_offsets(ReaderBindingWalk& walk, const json::Value& definition, const std::string& path,
                              const std::string& field, const json::Value* types) {
  const json::Value* root = definition.find("root");
  if (root == nullptr || !root->is_object()) return;
  const json::Value* chain = definition.find("pointerChain");
  const json::Array no_steps;
  const json::Array& steps = chain != nullptr && chain->is_array() ? chain->as_array() : no_steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (step_loads_pointer(steps[i]) && steps[i].find("offset") == nullptr) {
      classify_literal(walk, offset_literal, json::Value(std::uint64_t{0}),
                       path + "/pointerChain/" + std::to_string(i) + "/offset", field,
                       binding_text::implied_step_offset_next);
    }
  }
  const bool at_pointer = steps.empty() ? is_true_member(*root, "dereference") && root->find("lookup") == nullptr
                                        : step_loads_pointer(steps.back());
  if (!at_pointer || layout_is_struct(definition.find("layout"), types) || reads_text(definition, types)) return;
  classify_literal(walk, offset_literal, json::Value(std::uint64_t{0}),
                   path + "/pointerChain/" + std::to_string(steps.size()) + "/offset", field,
                   binding_text::implied_read_offset_next);
}

// A record for each offset member of `object` that holds a literal.
void classify_offset_members(ReaderBindingWalk& walk, const json::Value& object, const std::string& path,
                             const std::string& field) {
  if (!object.is_object()) return;
  for (const json::Member& member : object.as_object()) {
    if (is_offset_key(member.key) && is_literal_number(member.value)) {
      classify_literal(walk, offset_literal, member.value, path + "/" + pointer_token(member.key), field);
    }
  }
}

// A lookup's offsets and its entry size.
void classify_lookup(ReaderBindingWalk& walk, const json::Value& lookup, const std::string& path,
                     const std::string& field) {
  classify_offset_members(walk, lookup, path, field);
  const json::Value* stride = lookup.is_object() ? lookup.find("stride") : nullptr;
  if (stride != nullptr && is_literal_number(*stride)) {
    classify_literal(walk, entry_size_literal, *stride, path + "/stride", field);
  }
}

// The literals a bounded program at `path` addresses memory with.
// `match_read_in_place`: what it matches or emits is read at that address.
void classify_program(ReaderBindingWalk& walk, const json::Value& program, const std::string& path,
                      const std::string& field, bool match_read_in_place) {
  ProgramLiterals found = program_address_literals(program, path, max_reader_binding_depth, match_read_in_place);
  for (const ProgramLiteral& literal : found.literals) {
    if (literal.role == ProgramLiteralRole::address) {
      // A virtual address of the source process, like a root's `address`.
      classify_member(walk, literal.value, input_kind::absolute_address, literal.path, field);
      continue;
    }
    classify_literal(walk, literal.role == ProgramLiteralRole::stride ? stride_literal : offset_literal, literal.value,
                     literal.path, field, literal.next_action);
  }
  if (found.truncated) add_depth_limit(walk, path, field);
}

// Whether a number written as `value` is 1: a literal, or a reference to a
// parameter of a fixed value.
bool is_one(const store::RecipeDocument& recipe, const json::Value& value) {
  const json::Value* number = &value;
  const json::Value* reference = value.is_object() ? value.find(analysis::parameter_reference_key) : nullptr;
  if (reference != nullptr) {
    const json::Value* declared = reference->is_string() && recipe.parameters.is_object()
                                      ? recipe.parameters.find(reference->as_string())
                                      : nullptr;
    if (declared == nullptr || !declared->is_object() || declared->find("method") != nullptr) return false;
    const json::Value* source = declared->find("source");
    number = declared->find("value");
    if (number == nullptr && source != nullptr && source->is_object()) number = source->find("value");
    if (number == nullptr) return false;
  }
  Result<std::uint64_t> parsed = parse_unsigned(*number);
  return parsed && *parsed == 1;
}

// An array of one item (its `count`, else its `maxItems`, is 1) never steps
// from item to item.
bool holds_one_item(const store::RecipeDocument& recipe, const json::Value& array) {
  const json::Value* count = array.find("count");
  if (count == nullptr) count = array.find("maxItems");
  return count != nullptr && is_one(recipe, *count);
}

// The literal numbers one field addresses memory with, below one layout. Named
// types are followed once per field, so a recursive type ends.
struct LiteralWalk {
  ReaderBindingWalk& walk;
  const json::Value* types;  // the profile's `types`, or null
  const std::string& field;
  std::set<std::string> followed;
};

// The layout a `ref` names, followed to the end, with its path; null where
// a name is missing or the chain does not end.
std::pair<const json::Value*, std::string> resolved_layout(const LiteralWalk& literals, const json::Value* layout,
                                                           std::string path) {
  for (std::uint64_t hops = 0; layout != nullptr && layout->is_object(); ++hops) {
    const json::Value* ref = layout->find("ref");
    if (ref == nullptr) return {layout, std::move(path)};
    if (hops > max_reader_binding_depth || !ref->is_string() || literals.types == nullptr ||
        !literals.types->is_object()) {
      break;
    }
    layout = literals.types->find(ref->as_string());
    path = "/reader/profile/types/" + pointer_token(ref->as_string());
  }
  return {nullptr, {}};
}

// The item span an array without a stride steps by, where its layout is
// complete without the recipe's parameters; null otherwise.
json::Value item_span(const LiteralWalk& literals, const json::Value& item) {
  static const json::Value no_types = json::Value::object();
  const json::Value& types = literals.types != nullptr && literals.types->is_object() ? *literals.types : no_types;
  runtime::profile::LayoutExpansion expansion{types, {}, 0};
  Result<json::Value> expanded = runtime::profile::expand_layouts(item, expansion, 0);
  if (!expanded) return json::Value();
  Result<std::uint64_t> span = runtime::profile::layout_span(*expanded);
  return span ? json::Value(*span) : json::Value();
}

// How far an array steps from item to item: its `stride`, else the size of
// its item. A scalar item of a fixed-width type steps by its type, which the
// reader names rather than numbers.
void classify_array_step(LiteralWalk& literals, const json::Value& array, const std::string& path) {
  if (holds_one_item(literals.walk.recipe, array)) return;
  if (const json::Value* stride = array.find("stride")) {
    if (is_literal_number(*stride)) classify_literal(literals.walk, stride_literal, *stride, path + "/stride", literals.field);
    return;
  }
  const json::Value* item = array.find("item");
  auto [layout, item_path] = resolved_layout(literals, item, path + "/item");
  if (layout == nullptr) return;
  if (const json::Value* size = layout->find("size")) {
    if (is_literal_number(*size)) {
      classify_literal(literals.walk, element_size_literal, *size, item_path + "/size", literals.field);
    }
    return;
  }
  const json::Value* kind = layout->find("kind");
  if (kind == nullptr || *kind != json::Value("struct")) return;
  classify_literal(literals.walk, element_size_literal, item_span(literals, *item), path + "/stride", literals.field,
                   binding_text::implied_element_size_next);
}

void walk_layout_offsets(LiteralWalk& literals, const json::Value& layout, const std::string& path,
                         std::uint64_t depth) {
  if (!layout.is_object()) return;
  if (depth > max_reader_binding_depth) {
    add_depth_limit(literals.walk, path, literals.field);
    return;
  }
  classify_offset_members(literals.walk, layout, path, literals.field);
  const std::string kind_text = runtime::profile::layout_kind(layout);
  if (kind_text == "array") classify_array_step(literals, layout, path);
  if ((kind_text == "linked_list" || kind_text == "tagged_list") && layout.find("nextOffset") == nullptr) {
    classify_literal(literals.walk, offset_literal, json::Value(runtime::evaluation::default_list_next_offset),
                     path + "/nextOffset", literals.field, binding_text::implied_next_offset_next);
  }
  if (const json::Value* program = kind_text == "bounded_collection" ? layout.find("program") : nullptr) {
    const json::Value* item = layout.find("item");
    classify_program(literals.walk, *program, path + "/program", literals.field,
                     !layout_is_struct(item, literals.types) && !(item != nullptr && reads_text(*item, literals.types)));
  }
  const json::Value* ref = layout.find("ref");
  if (ref != nullptr && ref->is_string() && literals.types != nullptr && literals.types->is_object()) {
    const json::Value* type = literals.types->find(ref->as_string());
    if (type != nullptr && literals.followed.insert(ref->as_string()).second) {
      walk_layout_offsets(literals, *type, "/reader/profile/types/" + pointer_token(ref->as_string()), depth + 1);
    }
  }
  if (const json::Value* inner = layout.find("layout")) {
    walk_layout_offsets(literals, *inner, path + "/layout", depth + 1);
  }
  if (const json::Value* item = layout.find("item")) walk_layout_offsets(literals, *item, path + "/item", depth + 1);
  const json::Value* kind = layout.find("kind");
  const json::Value* members = layout.find("fields");
  if (kind == nullptr || *kind != json::Value("struct") || members == nullptr || !members->is_object()) return;
  for (const json::Member& member : members->as_object()) {
    walk_layout_offsets(literals, member.value, path + "/fields/" + pointer_token(member.key), depth + 1);
  }
}

// Every literal number a profile reader's fields address memory with, per field.
void classify_literal_numbers(ReaderBindingWalk& walk, const json::Value& reader) {
  const json::Value* profile = reader.is_object() ? reader.find("profile") : nullptr;
  const json::Value* fields = profile != nullptr && profile->is_object() ? profile->find("fields") : nullptr;
  if (fields == nullptr || !fields->is_object()) return;
  const json::Value* types = profile->find("types");
  for (const json::Member& definition : fields->as_object()) {
    if (!definition.value.is_object()) continue;
    const std::string path = "/reader/profile/fields/" + pointer_token(definition.key);
    const json::Value* root = definition.value.find("root");
    if (const json::Value* lookup = root != nullptr && root->is_object() ? root->find("lookup") : nullptr) {
      classify_lookup(walk, *lookup, path + "/root/lookup", definition.key);
    }
    if (const json::Value* selector = root != nullptr && root->is_object() ? root->find("selector") : nullptr) {
      const json::Value* chain = definition.value.find("pointerChain");
      const bool in_place = (chain == nullptr || !chain->is_array() || chain->as_array().empty()) &&
                            !layout_is_struct(definition.value.find("layout"), types) &&
                            !reads_text(definition.value, types);
      classify_program(walk, *selector, path + "/root/selector", definition.key, in_place);
    }
    const json::Value* guards = definition.value.find("guards");
    for (std::size_t i = 0; guards != nullptr && guards->is_array() && i < guards->as_array().size(); ++i) {
      const json::Value& guard = guards->as_array()[i];
      const std::string guard_path = path + "/guards/" + std::to_string(i);
      classify_offset_members(walk, guard, guard_path, definition.key);
      if (guard.is_object() && guard.find("kind") != nullptr && *guard.find("kind") == json::Value("predicate")) {
        classify_program(walk, guard, guard_path, definition.key, false);
      }
    }
    const json::Value* chain = definition.value.find("pointerChain");
    if (chain != nullptr && chain->is_array()) {
      for (std::size_t i = 0; i < chain->as_array().size(); ++i) {
        const json::Value& step = chain->as_array()[i];
        const std::string step_path = path + "/pointerChain/" + std::to_string(i);
        classify_offset_members(walk, step, step_path, definition.key);
        if (const json::Value* lookup = step.is_object() ? step.find("lookup") : nullptr) {
          classify_lookup(walk, *lookup, step_path + "/lookup", definition.key);
        }
      }
    }
    if (const json::Value* layout = definition.value.find("layout")) {
      LiteralWalk literals{walk, types, definition.key, {}};
      walk_layout_offsets(literals, *layout, path + "/layout", 0);
    }
    classify_implied_offsets(walk, definition.value, path, definition.key, types);
  }
}

}  // namespace

void classify_reader_bindings(ReaderBindingWalk& walk, const json::Value& value, const std::string& path,
                              const std::optional<std::string>& field, std::uint64_t depth) {
  walk_reader(walk, value, path, field, depth, false);
  if (path == "/reader" && depth == 0) classify_literal_numbers(walk, value);
}

}  // namespace kelbrin::recipes
