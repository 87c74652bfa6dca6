// Compiling a schema document into the node graph the evaluator runs.
//
// Schemas are compiled from the root; a `$ref` is resolved after the schema
// holding it, so references may point forwards, backwards or to their own
// ancestors. Every schema location is compiled once (nodes are keyed by
// their absolute pointer). A chain of references and in-place applicators
// (`$ref`, `allOf`, `anyOf`, `oneOf`, `not`, `if`, `then`, `else`) that
// comes back to where it started without stepping into the instance would
// never end; such a cycle fails the compilation.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "json/writer.h"
#include "schema/schema_errors.h"
#include "schema/schema_values.h"
#include "schema/validator_internal.h"

namespace kelbrin::schema::detail {

namespace {

Error invalid(std::string_view pointer, std::string text) {
  return new_error(error_code::schema_invalid,
                   text + " at \"" + std::string(pointer) + "\"");
}

std::optional<std::uint8_t> type_bit(std::string_view name) {
  if (name == "null") return type_null;
  if (name == "boolean") return type_boolean;
  if (name == "object") return type_object;
  if (name == "array") return type_array;
  if (name == "number") return type_number;
  if (name == "string") return type_string;
  if (name == "integer") return type_integer;
  return std::nullopt;
}

// `$schema` and `$defs` are listed here too, but compile_keywords tests them earlier so that their
// values are still checked.
bool is_annotation(std::string_view key) {
  return key == "$schema" || key == "$defs" || key == "description" || key == "title" ||
         key == "$comment" || key == "default" || key == "examples" || key.starts_with("x-");
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two digits must follow the "%": "%41" gives 4 * 16 + 1 = 65, "A", while "%4" at the end of
    // the text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Fills the nodes of one Program. Schemas nested in each other are compiled by recursion, while
// references are only queued and then resolved in a loop, so a reference back to an ancestor never
// recurses.
class Compiler {
 public:
  explicit Compiler(Program& program) : p_(program) {}

  Result<void> run() {
    KELBRIN_TRY(p_.root, compile(p_.document, "", 0));
    // References may add more references; the queue grows while we walk it.
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      // Copied rather than bound by reference, because resolve may append to `pending_` and move
      // its elements.
      auto [from, fragment] = pending_[i];
      KELBRIN_TRY(NodeId target, resolve(fragment, p_.nodes[static_cast<std::size_t>(from)].pointer));
      // The node is looked up by index again, since resolving may have added nodes.
      p_.nodes[static_cast<std::size_t>(from)].ref = target;
    }
    // This has to wait until every `ref` is filled in, because the search follows those links.
    return check_cycles();
  }

 private:
  Result<NodeId> compile(const json::Value& s, const std::string& pointer, std::size_t depth) {
    // A second reference to the same place ends here and shares the node.
    if (auto it = by_pointer_.find(pointer); it != by_pointer_.end()) return it->second;
    if (depth > max_schema_depth) {
      return fail(invalid(pointer, "schema nests deeper than " + std::to_string(max_schema_depth) + " levels"));
    }
    // The slot and its pointer are registered before the keywords are compiled, because the `$ref`
    // branch looks up the id of the node it is in. The node itself is built in a local and moved
    // into its slot at the end: compiling subschemas adds nodes, so a reference to the slot could
    // go stale meanwhile.
    const auto id = static_cast<NodeId>(p_.nodes.size());
    p_.nodes.emplace_back();
    by_pointer_.emplace(pointer, id);
    Node n;
    n.pointer = pointer;
    // Points into the schema document, as the const, enum and bound pointers do, so that document
    // must stay in place and unchanged as long as the nodes are used.
    n.source = &s;
    if (s.is_bool()) {
      n.boolean_schema = s.as_bool();
    } else if (s.is_object()) {
      KELBRIN_CHECK(compile_keywords(n, s.as_object(), depth));
    } else {
      return fail(invalid(pointer, "a schema must be an object or a boolean"));
    }
    p_.nodes[static_cast<std::size_t>(id)] = std::move(n);
    return id;
  }

  Result<NodeId> sub(const json::Value& s, const std::string& pointer, std::string_view key,
                     std::size_t depth) {
    // The key is escaped, so the property "a/b" is placed at "/properties/a~1b". Callers pass
    // depth + 1 already, which puts a property two levels below its schema, like an entry of
    // `allOf`; `items` is one level below.
    return compile(s, pointer + "/" + escape_pointer_token(key), depth + 1);
  }

  Result<std::vector<NodeId>> sub_list(const json::Value& s, const std::string& pointer,
                                       std::string_view key, std::size_t depth) {
    std::string at = pointer + "/" + std::string(key);
    if (!s.is_array() || s.as_array().empty()) {
      return fail(invalid(at, "`" + std::string(key) + "` must be a non-empty array of schemas"));
    }
    std::vector<NodeId> out;
    for (std::size_t i = 0; i < s.as_array().size(); ++i) {
      KELBRIN_TRY(NodeId c, compile(s.as_array()[i], at + "/" + std::to_string(i), depth + 2));
      out.push_back(c);
    }
    return out;
  }

  // Accepts 3 and 3.0 alike, and refuses 2.5 and -1.
  static Result<std::uint64_t> count(const json::Value& v, const std::string& at) {
    if (!v.is_number() || !is_integral_number(v) || compare_numbers(v, json::Value(0)) < 0) {
      return fail(invalid(at, "expected a non-negative integer"));
    }
    if (v.is_u64()) return v.as_u64();
    double d = v.as_double();
    // A bound of 2^64 or more, such as 1e30, does not fit the result type, and casting it would be
    // undefined. It becomes the largest count instead.
    if (d >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(d);
  }

  // Compiles one schema object, member by member, and stops at the first error. `ptr` stays valid
  // through the recursion because `n` is the caller's local, not an element of the node list.
  Result<void> compile_keywords(Node& n, const json::Object& o, std::size_t depth) {
    const std::string& ptr = n.pointer;
    for (const auto& [key, v] : o) {
      const std::string at = ptr + "/" + escape_pointer_token(key);
      if (key == "$schema") {
        if (!v.is_string() || v.as_string() != draft_2020_12) {
          return fail(invalid(at, "unsupported draft " + json::to_compact_string(v)));
        }
      } else if (key == "$defs") {
        // The definitions are not compiled here. One is compiled only when a reference leads to
        // it, so an error in an unused definition goes unreported.
        if (!v.is_object()) return fail(invalid(at, "`$defs` must be an object"));
      } else if (is_annotation(key)) {
        // no effect on validation
      } else if (key == "$id") {
        if (!ptr.empty()) return fail(invalid(at, "`$id` below the root is not supported"));
      } else if (key == "$ref") {
        if (!v.is_string()) return fail(invalid(at, "`$ref` must be a string"));
        // Only the text is stored; the target is looked up once the schema around it is complete.
        pending_.emplace_back(static_cast<NodeId>(by_pointer_.at(ptr)), v.as_string());
      } else if (key == "type") {
        std::vector<const json::Value*> names;
        if (v.is_string()) names.push_back(&v);
        else if (v.is_array())
          for (const auto& e : v.as_array()) names.push_back(&e);
        // Catches an empty list as well as a value that is neither a string nor an array.
        if (names.empty()) return fail(invalid(at, "`type` must be a type name or a list of them"));
        for (const auto* name : names) {
          auto bit = name->is_string() ? type_bit(name->as_string()) : std::nullopt;
          if (!bit) return fail(invalid(at, "unknown type " + json::to_compact_string(*name)));
          n.type_mask |= *bit;
          n.type_names.push_back(name->as_string());
        }
        n.has_type = true;
      } else if (key == "const") {
        // A pointer tells a missing `const` from `"const": null`, which is a real demand.
        n.const_value = &v;
      } else if (key == "enum") {
        if (!v.is_array()) return fail(invalid(at, "`enum` must be an array"));
        n.enum_values = &v.as_array();
      } else if (key == "pattern") {
        if (!v.is_string()) return fail(invalid(at, "`pattern` must be a string"));
        auto compiled = Pattern::compile(v.as_string());
        // The pattern's own error is wrapped again so that the message also names the place in the
        // schema.
        if (!compiled) return fail(invalid(at, compiled.error().message));
        n.pattern = std::move(*compiled);
      } else if (key == "minLength") {
        KELBRIN_TRY(n.min_length, count(v, at));
      } else if (key == "maxLength") {
        KELBRIN_TRY(n.max_length, count(v, at));
      } else if (key == "minItems") {
        KELBRIN_TRY(n.min_items, count(v, at));
      } else if (key == "maxItems") {
        KELBRIN_TRY(n.max_items, count(v, at));
      } else if (key == "minProperties") {
        KELBRIN_TRY(n.min_properties, count(v, at));
      } else if (key == "maxProperties") {
        KELBRIN_TRY(n.max_properties, count(v, at));
      } else if (key == "minimum" || key == "maximum") {
        if (!v.is_number()) return fail(invalid(at, "`" + key + "` must be a number"));
        (key == "minimum" ? n.minimum : n.maximum) = &v;
      } else if (key == "uniqueItems") {
        if (!v.is_bool()) return fail(invalid(at, "`uniqueItems` must be a boolean"));
        n.unique_items = v.as_bool();
      } else if (key == "required") {
        if (!v.is_array()) return fail(invalid(at, "`required` must be an array of strings"));
        for (const auto& e : v.as_array()) {
          if (!e.is_string()) return fail(invalid(at, "`required` must be an array of strings"));
          n.required.push_back(e.as_string());
        }
      } else if (key == "properties") {
        if (!v.is_object()) return fail(invalid(at, "`properties` must be an object"));
        for (const auto& m : v.as_object()) {
          KELBRIN_TRY(NodeId c, sub(m.value, at, m.key, depth + 1));
          // Kept as a list in the order of the schema's members, with the unescaped key.
          n.properties.emplace_back(m.key, c);
        }
      } else if (key == "additionalProperties") {
        KELBRIN_TRY(n.additional_properties, compile(v, at, depth + 1));
      } else if (key == "propertyNames") {
        KELBRIN_TRY(n.property_names, compile(v, at, depth + 1));
      } else if (key == "items") {
        KELBRIN_TRY(n.items, compile(v, at, depth + 1));
      } else if (key == "allOf") {
        // Takes `ptr` and the key instead of `at`, because sub_list builds the keyword's pointer
        // itself.
        KELBRIN_TRY(n.all_of, sub_list(v, ptr, key, depth));
      } else if (key == "anyOf") {
        KELBRIN_TRY(n.any_of, sub_list(v, ptr, key, depth));
      } else if (key == "oneOf") {
        KELBRIN_TRY(n.one_of, sub_list(v, ptr, key, depth));
      } else if (key == "not") {
        KELBRIN_TRY(n.not_schema, compile(v, at, depth + 1));
      } else if (key == "if") {
        KELBRIN_TRY(n.if_schema, compile(v, at, depth + 1));
      } else if (key == "then") {
        // Compiled even when there is no `if`, so mistakes inside are still reported.
        KELBRIN_TRY(n.then_schema, compile(v, at, depth + 1));
      } else if (key == "else") {
        KELBRIN_TRY(n.else_schema, compile(v, at, depth + 1));
      } else {
        return fail(invalid(at, "unsupported keyword \"" + key + "\""));
      }
    }
    return {};
  }

  // Resolves "#<JSON Pointer>" (percent-encoded) against the document.
  Result<NodeId> resolve(const std::string& reference, const std::string& from) {
    // Built before anything is compiled: `from` refers to a string inside the node list, which
    // compile may extend.
    const std::string at = from + "/$ref";
    if (reference.empty() || reference[0] != '#') {
      return fail(invalid(at, "only local references (\"#...\") are supported, not \"" + reference + "\""));
    }
    auto fragment = percent_decode(std::string_view(reference).substr(1));
    // "#" alone leaves an empty fragment, skips the loop below and stands for the whole document.
    // A name without a leading "/", such as "#item", is refused.
    if (!fragment || (!fragment->empty() && (*fragment)[0] != '/')) {
      return fail(invalid(at, "reference \"" + reference + "\" is not a JSON Pointer"));
    }
    // A separate references document, when given, replaces the schema itself as the place to
    // search.
    const json::Value* cur = p_.references != nullptr ? p_.references : &p_.document;
    std::string canonical;
    std::size_t pos = 0;
    const std::string& f = *fragment;
    // `pos` rests on the "/" before the current token. "/$defs/a~1b" gives the tokens "$defs" and
    // "a/b".
    while (pos < f.size()) {
      std::size_t next = f.find('/', pos + 1);
      if (next == std::string::npos) next = f.size();
      std::string token;
      for (std::size_t i = pos + 1; i < next; ++i) {
        // Escapes are undone in a single pass, so "~01" becomes "~1" and not "/".
        if (f[i] == '~' && i + 1 < next && (f[i + 1] == '0' || f[i + 1] == '1')) {
          token.push_back(f[i + 1] == '0' ? '~' : '/');
          ++i;
        } else if (f[i] == '~') {
          return fail(invalid(at, "reference \"" + reference + "\" has a bad escape"));
        } else {
          token.push_back(f[i]);
        }
      }
      const json::Value* nextv = nullptr;
      if (cur->is_object()) {
        nextv = cur->find(token);
      } else if (cur->is_array() && !token.empty() && token.size() < 10 &&
                 std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                 (token == "0" || token[0] != '0')) {
        // At most nine digits get here, so the conversion cannot overflow. An index with a leading
        // zero, such as "01", was refused, which keeps one spelling per element.
        std::size_t index = std::stoul(token);
        if (index < cur->as_array().size()) nextv = &cur->as_array()[index];
      }
      if (nextv == nullptr) return fail(invalid(at, "reference \"" + reference + "\" leads nowhere"));
      cur = nextv;
      // Escaping the decoded token again gives the same pointer that compile builds on its way
      // down, so "#/%24defs/a" and "#/$defs/a" share one node.
      canonical += "/" + escape_pointer_token(token);
      pos = next;
    }
    // Depth starts again at zero: the call comes from the queue in run, not from inside the schema
    // that holds the reference.
    return compile(*cur, canonical, 0);
  }

  // Depth-first search over the edges that keep to the same instance.
  Result<void> check_cycles() {
    const std::size_t count = p_.nodes.size();
    std::vector<std::uint8_t> state(count, 0);  // 0 new, 1 on the path, 2 done
    // Links through `properties`, `items`, `additionalProperties` and `propertyNames` are left out
    // because they move on to another value. A tree whose `properties` refer back to "#" is
    // therefore fine, while an `allOf` entry that refers to "#" is a cycle.
    auto edges = [&](NodeId id) {
      const Node& n = p_.nodes[static_cast<std::size_t>(id)];
      std::vector<NodeId> out;
      for (NodeId e : {n.ref, n.not_schema, n.if_schema, n.then_schema, n.else_schema})
        if (e != no_node) out.push_back(e);
      for (const auto* list : {&n.all_of, &n.any_of, &n.one_of}) out.insert(out.end(), list->begin(), list->end());
      return out;
    };
    // Every node serves as a start, since many cannot be reached from the root over these edges
    // alone.
    for (std::size_t start = 0; start < count; ++start) {
      if (state[start] != 0) continue;
      std::vector<std::pair<NodeId, std::vector<NodeId>>> stack;
      stack.emplace_back(static_cast<NodeId>(start), edges(static_cast<NodeId>(start)));
      state[start] = 1;
      while (!stack.empty()) {
        // Both names refer into the top entry of the stack, so they must not be used after the pop
        // or the push below.
        auto& [id, rest] = stack.back();
        if (rest.empty()) {
          state[static_cast<std::size_t>(id)] = 2;
          stack.pop_back();
          continue;
        }
        NodeId next = rest.back();
        rest.pop_back();
        auto& st = state[static_cast<std::size_t>(next)];
        // Still on the current path, so the search has come back to it. A finished node (2) is
        // passed over, which keeps shared targets from being searched twice.
        if (st == 1) {
          return fail(invalid(p_.nodes[static_cast<std::size_t>(next)].pointer,
                              "reference cycle that never reaches into the instance"));
        }
        if (st == 0) {
          st = 1;
          stack.emplace_back(next, edges(next));
        }
      }
    }
    return {};
  }

  Program& p_;
  // Node by absolute, escaped pointer; "" is the root.
  std::unordered_map<std::string, NodeId> by_pointer_;
  // The node holding each `$ref`, with the reference as written.
  std::vector<std::pair<NodeId, std::string>> pending_;
};

}  // namespace

namespace {

// The const a branch demands of member `key`, when the branch fails every
// object that has the member with another value: it requires the member
// and its subschema (a property of the branch itself) holds a const.
const json::Value* branch_const(const Program& program, NodeId branch, std::string_view key) {
  const Node& b = program.nodes[static_cast<std::size_t>(branch)];
  if (b.boolean_schema) return nullptr;
  // Without `required`, an object lacking the member could still pass the branch, so the const
  // would not decide anything.
  if (std::find(b.required.begin(), b.required.end(), key) == b.required.end()) return nullptr;
  for (const auto& [name, id] : b.properties) {
    if (name == key) return program.nodes[static_cast<std::size_t>(id)].const_value;
  }
  return nullptr;
}

// A schema that is nothing but a `$ref`: its verdict and its problems are
// its target's, so whoever runs it may run the target instead.
bool is_pure_reference(const Node& n) {
  // Each field of Node that affects a verdict has to be tested here. If a new keyword is left out,
  // a schema combining it with `$ref` counts as pure and the keyword is silently skipped.
  return n.ref != no_node && !n.boolean_schema && !n.has_type && n.const_value == nullptr &&
         n.enum_values == nullptr && !n.pattern && !n.min_length && !n.max_length && n.minimum == nullptr &&
         n.maximum == nullptr && n.items == no_node && !n.min_items && !n.max_items && !n.unique_items &&
         n.required.empty() && n.properties.empty() && n.additional_properties == no_node &&
         n.property_names == no_node && !n.min_properties && !n.max_properties && n.all_of.empty() &&
         n.any_of.empty() && n.one_of.empty() && n.not_schema == no_node && n.if_schema == no_node &&
         n.then_schema == no_node && n.else_schema == no_node;
}

// Every use of a pure reference (but `not`, whose message shows the schema
// as written) goes straight to the end of its chain. The compiler has
// refused chains that never reach a schema of their own.
void skip_pure_references(Program& program) {
  auto end_of = [&](NodeId id) {
    // The hop limit only bounds the loop; the cycle check has already ensured that a chain ends.
    // `no_node` comes back unchanged.
    for (std::size_t hops = 0; id != no_node && hops <= program.nodes.size(); ++hops) {
      const Node& n = program.nodes[static_cast<std::size_t>(id)];
      if (!is_pure_reference(n)) return id;
      id = n.ref;
    }
    return id;
  };
  // Links are rewritten in place during the walk. That is harmless, because a link already moved
  // to the end of its chain still leads to the same end. Skipped nodes stay in the list, so ids
  // keep their meaning.
  for (Node& n : program.nodes) {
    for (NodeId* id : {&n.ref, &n.items, &n.additional_properties, &n.property_names, &n.if_schema,
                       &n.then_schema, &n.else_schema}) {
      *id = end_of(*id);
    }
    for (auto& property : n.properties) property.second = end_of(property.second);
    for (std::vector<NodeId>* list : {&n.all_of, &n.any_of, &n.one_of}) {
      for (NodeId& id : *list) id = end_of(id);
    }
  }
  program.root = end_of(program.root);
}

// Sets `choice_key` and `choice_consts` of every oneOf / anyOf node whose
// branches all name their choice by one required const member.
void find_choice_keys(Program& program) {
  for (Node& n : program.nodes) {
    const std::vector<NodeId>& branches = !n.one_of.empty() ? n.one_of : n.any_of;
    // Also passes over nodes with neither keyword, whose list is empty. A node with both is left
    // out because it has room for only one choice.
    if (branches.size() < 2 || (!n.one_of.empty() && !n.any_of.empty())) continue;
    const Node& first = program.nodes[static_cast<std::size_t>(branches.front())];
    // A key shared by all branches must be in the first one's list, so searching that list is
    // enough. The first key that fits wins.
    for (const std::string& key : first.required) {
      std::vector<const json::Value*> consts;
      for (NodeId b : branches) {
        const json::Value* c = branch_const(program, b, key);
        if (c == nullptr) break;
        consts.push_back(c);
      }
      if (consts.size() != branches.size()) continue;
      n.choice_key = key;
      // The consts stand in branch order: branches that require `kind` with the consts "a" and "b"
      // give the key "kind" and the list "a", "b". They are not checked to be distinct, so one
      // value may fit several branches.
      n.choice_consts = std::move(consts);
      break;
    }
  }
}

}  // namespace

Result<std::shared_ptr<const Program>> compile_program(json::Value schema,
                                                       const json::Value* references) {
  auto program = std::make_shared<Program>();
  // Stored before compiling, because the nodes will point into this copy.
  program->document = std::move(schema);
  program->references = references;
  Compiler compiler(*program);
  KELBRIN_CHECK(compiler.run());
  // Needs the cycle check done in run. It also has to come before the choice keys, which look for
  // a const directly on a member's node and would miss one that sits behind a reference.
  skip_pure_references(*program);
  find_choice_keys(*program);
  return std::shared_ptr<const Program>(std::move(program));
}

}  // namespace kelbrin::schema::detail
