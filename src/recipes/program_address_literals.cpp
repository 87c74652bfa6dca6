#include "recipes/program_address_literals.h"

#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "recipes/reader_binding_classification.h"
#include "runtime/profile/bounded/bounded_static_types.h"

namespace kelbrin::recipes {
namespace {

// How an expression's value reaches an address: it is the address (a read's,
// a walk's head, an emitted one), a term added to one, or a factor an index
// is scaled by. A literal in the address role is a fixed address.
enum class AddressRole : std::uint8_t { address, offset, stride };

// What an expression's value derives from: a base the process gives (a
// module, a pointer read, a walk's node, the collection's `address`, a
// parameter or a located number), a loop index, both or neither (then it is
// a number written in the program).
struct Origin {
  bool base = false;
  bool index = false;
};

// What a variable in scope is: a `let` (its value and the value's path),
// bytes or an integer read from memory, a walk's node, or something else (a
// loop index, `address`, `moduleSize`).
struct ProgramVariable {
  enum class Kind : std::uint8_t { let, read, node, other } kind = Kind::other;
  const json::Value* value = nullptr;
  std::string path;
};
using ProgramScope = std::map<std::string, ProgramVariable, std::less<>>;

const json::Value* program_member(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

std::string_view program_text(const json::Value& value, std::string_view key) {
  const json::Value* found = program_member(value, key);
  return found != nullptr && found->is_string() ? std::string_view(found->as_string())
                                                : std::string_view();
}

// The key of an expression that is a literal integer ("integer", or
// "offset" without an "op"), else empty.
std::string_view program_literal_key(const json::Value& expression) {
  if (program_member(expression, "integer") != nullptr) return "integer";
  if (program_member(expression, "offset") != nullptr &&
      program_member(expression, "op") == nullptr)
    return "offset";
  return {};
}

class ProgramWalk {
 public:
  ProgramWalk(std::uint64_t max_depth, bool match_read_in_place)
      : max_depth_(max_depth), match_read_in_place_(match_read_in_place) {}

  void steps(const json::Value& list, const std::string& path, ProgramScope scope,
             std::uint64_t depth) {
    if (!deep_enough(depth) || !list.is_array()) return;
    for (std::size_t i = 0; i < list.as_array().size(); ++i) {
      step(list.as_array()[i], path + "/" + std::to_string(i), scope, depth + 1);
    }
  }

  ProgramLiterals result() && { return std::move(result_); }

 private:
  bool deep_enough(std::uint64_t depth) {
    if (depth <= max_depth_) return true;
    result_.truncated = true;
    return false;
  }

  void record(AddressRole role, const std::string& path, const json::Value& value,
              std::string_view next_action = {}) {
    if (!recorded_.insert(path).second) return;
    const ProgramLiteralRole kind = role == AddressRole::address  ? ProgramLiteralRole::address
                                    : role == AddressRole::stride ? ProgramLiteralRole::stride
                                                                  : ProgramLiteralRole::offset;
    result_.literals.push_back(ProgramLiteral{kind, path, value, next_action});
  }

  // An address that is a pointer the program loaded, used as it is: the
  // offset 0 it is read at is written nowhere.
  void at_loaded_pointer(const json::Value* expression, const std::string& path,
                         const ProgramScope& scope, std::uint64_t depth) {
    if (expression != nullptr && loaded_pointer(*expression, scope, depth + 1)) {
      record(AddressRole::offset, path, json::Value(std::uint64_t{0}),
             binding_text::implied_program_offset_next);
    }
  }

  // Whether `expression` is a pointer read from memory or a walk's node,
  // through `let`, `u64` and `and` masks, with nothing added (an `or` or
  // `xor` literal is an offset of its own).
  bool loaded_pointer(const json::Value& expression, const ProgramScope& scope,
                      std::uint64_t depth) {
    if (!deep_enough(depth) || !expression.is_object()) return false;
    if (const json::Value* ref = program_member(expression, "ref");
        ref != nullptr && ref->is_string()) {
      auto variable = scope.find(ref->as_string());
      if (variable == scope.end()) return false;
      const ProgramVariable::Kind kind = variable->second.kind;
      if (kind == ProgramVariable::Kind::read || kind == ProgramVariable::Kind::node) return true;
      return kind == ProgramVariable::Kind::let &&
             loaded_pointer(*variable->second.value, scope, depth + 1);
    }
    const std::string_view op = program_text(expression, "op");
    const json::Value* operands = program_member(expression, "operands");
    if (operands == nullptr || !operands->is_array() ||
        (op != "u64" && op != "and")) {
      return false;
    }
    const json::Value* pointer = nullptr;
    for (const json::Value& operand : operands->as_array()) {
      if (!program_literal_key(operand).empty()) continue;
      if (pointer != nullptr) return false;
      pointer = &operand;
    }
    return pointer != nullptr && loaded_pointer(*pointer, scope, depth + 1);
  }

  void step(const json::Value& step, const std::string& path, ProgramScope& scope,
            std::uint64_t depth) {
    const std::string_view op = program_text(step, "op");
    for (std::string_view key : {"value", "address", "start", "count", "head", "test"}) {
      if (const json::Value* expression = program_member(step, key)) {
        extracts(*expression, path + "/" + std::string(key), scope, depth + 1);
      }
    }
    if (op == "let" || op == "read") {
      const std::string_view name = program_text(step, "name");
      const json::Value* value = program_member(step, "value");
      if (op == "read") {
        address(program_member(step, "address"), path + "/address", scope, depth);
        at_loaded_pointer(program_member(step, "address"), path + "/address", scope, depth);
      }
      if (!name.empty()) {
        scope[std::string(name)] =
            op == "let" && value != nullptr
                ? ProgramVariable{ProgramVariable::Kind::let, value, path + "/value"}
                : ProgramVariable{
                      op == "read" ? ProgramVariable::Kind::read : ProgramVariable::Kind::other,
                      nullptr,
                      {}};
      }
      return;
    }
    if (op == "match" || op == "emit") {
      address(program_member(step, "address"), path + "/address", scope, depth);
      if (match_read_in_place_)
        at_loaded_pointer(program_member(step, "address"), path + "/address", scope, depth);
      return;
    }
    if (op != "scan" && op != "walk") return;
    ProgramScope nested = scope;
    const std::string_view bound = program_text(step, op == "scan" ? "index" : "node");
    if (!bound.empty()) {
      nested[std::string(bound)] = ProgramVariable{
          op == "walk" ? ProgramVariable::Kind::node : ProgramVariable::Kind::other, nullptr, {}};
    }
    if (op == "walk") {
      address(program_member(step, "head"), path + "/head", scope, depth);
      const json::Value* next = program_member(step, "nextOffset");
      if (next == nullptr) {
        record(AddressRole::offset, path + "/nextOffset",
               json::Value(runtime::bounded::default_walk_next_offset),
               binding_text::implied_next_offset_next);
      } else if (is_literal_number(*next)) {
        record(AddressRole::offset, path + "/nextOffset", *next);
      }
    }
    if (const json::Value* body = program_member(step, "steps"))
      steps(*body, path + "/steps", std::move(nested), depth + 1);
  }

  void address(const json::Value* expression, const std::string& path, const ProgramScope& scope,
               std::uint64_t depth) {
    if (expression != nullptr) flow(*expression, AddressRole::address, path, scope, depth + 1);
  }

  // What `expression` derives from, `let`s followed.
  Origin origin(const json::Value& expression, const ProgramScope& scope, std::uint64_t depth) {
    if (!deep_enough(depth) || !expression.is_object()) return {};
    if (const std::string_view key = program_literal_key(expression); !key.empty()) {
      // A located number (`{"$value": …}`) is no number of the program.
      return Origin{!is_literal_number(*expression.find(key)), false};
    }
    if (program_member(expression, "bytes") != nullptr) return {};
    if (const json::Value* ref = program_member(expression, "ref");
        ref != nullptr && ref->is_string()) {
      auto variable = scope.find(ref->as_string());
      if (variable == scope.end()) return Origin{true, false};  // `address`, `moduleSize`
      switch (variable->second.kind) {
        case ProgramVariable::Kind::let: {
          auto known = origins_.find(variable->second.path);
          if (known != origins_.end()) return known->second;
          const Origin found = origin(*variable->second.value, scope, depth + 1);
          origins_.emplace(variable->second.path, found);
          return found;
        }
        case ProgramVariable::Kind::other:
          return Origin{false, true};
        default:
          return Origin{true, false};
      }
    }
    const json::Value* operands = program_member(expression, "operands");
    if (operands == nullptr || !operands->is_array()) return Origin{true, false};  // `rva`, `param`
    Origin all;
    for (const json::Value& operand : operands->as_array()) {
      const Origin one = origin(operand, scope, depth + 1);
      all.base = all.base || one.base;
      all.index = all.index || one.index;
    }
    return all;
  }

  // The literals of `expression` that reach an address in `role`. Every
  // literal that goes into an address is one: a term added, subtracted or
  // combined by `or`/`xor` is an offset, and where nothing of the process is
  // in the address, part of an address written down; a factor, divisor,
  // shift or modulus is a stride; an address computed from literals alone is
  // a fixed address, each of them. An `and` mask on an address the process
  // gives is none.
  void flow(const json::Value& expression, AddressRole role, const std::string& path,
            const ProgramScope& scope, std::uint64_t depth) {
    if (!deep_enough(depth) || !expression.is_object()) return;
    if (const std::string_view key = program_literal_key(expression); !key.empty()) {
      const json::Value& value = *expression.find(key);
      if (is_literal_number(value)) record(role, path + "/" + std::string(key), value);
      return;
    }
    if (const json::Value* ref = program_member(expression, "ref");
        ref != nullptr && ref->is_string()) {
      auto variable = scope.find(ref->as_string());
      if (variable == scope.end() || variable->second.kind != ProgramVariable::Kind::let) return;
      if (!followed_.insert({variable->second.path, role}).second) return;
      flow(*variable->second.value, role, variable->second.path, scope, depth + 1);
      return;
    }
    const std::string_view op = program_text(expression, "op");
    const json::Value* operands = program_member(expression, "operands");
    if (operands == nullptr || !operands->is_array()) return;
    const bool additive = op == "add" || op == "sub" || op == "or" || op == "xor";
    const bool scaling = op == "mul" || op == "mul_u64" || op == "shl" || op == "shr" ||
                         op == "div" || op == "mod";
    if (!additive && !scaling && op != "and" && op != "u64") {
      return;  // comparisons and extracts yield no address term
    }
    const Origin from = role == AddressRole::address ? origin(expression, scope, depth) : Origin{true, false};
    const bool written_down = !from.base && !from.index;
    AddressRole inner = role;
    if (written_down) {
      inner = AddressRole::address;
    } else if (additive) {
      inner = role == AddressRole::stride                     ? AddressRole::stride
              : role == AddressRole::address && !from.base ? AddressRole::address
                                                           : AddressRole::offset;
    } else if (scaling) {
      inner = AddressRole::stride;
    }
    const bool masks = op == "and" && !written_down;
    for (std::size_t i = 0; i < operands->as_array().size(); ++i) {
      const json::Value& operand = operands->as_array()[i];
      if (masks) {
        // A mask keeps the address it masks; the number it is (written, or
        // through a `let`) is no term of the address.
        const Origin part = origin(operand, scope, depth + 1);
        if (!part.base && !part.index) continue;
      }
      flow(operand, inner, path + "/operands/" + std::to_string(i), scope, depth + 1);
    }
  }

  // Whether bytes an expression yields were read from memory.
  bool from_memory(const json::Value& expression, const ProgramScope& scope, std::uint64_t depth) {
    if (!deep_enough(depth) || !expression.is_object()) return false;
    if (const json::Value* ref = program_member(expression, "ref");
        ref != nullptr && ref->is_string()) {
      auto variable = scope.find(ref->as_string());
      if (variable == scope.end()) return false;
      if (variable->second.kind == ProgramVariable::Kind::read) return true;
      return variable->second.kind == ProgramVariable::Kind::let &&
             from_memory(*variable->second.value, scope, depth + 1);
    }
    if (program_text(expression, "op") != "slice") return false;
    const json::Value* operands = program_member(expression, "operands");
    return operands != nullptr && operands->is_array() && operands->as_array().size() == 1 &&
           from_memory(operands->as_array()[0], scope, depth + 1);
  }

  // The offsets every `decode` and `slice` below `expression` takes out of
  // bytes read from memory.
  void extracts(const json::Value& expression, const std::string& path, const ProgramScope& scope,
                std::uint64_t depth) {
    if (!deep_enough(depth) || !expression.is_object()) return;
    const std::string_view op = program_text(expression, "op");
    const json::Value* operands = program_member(expression, "operands");
    if (operands == nullptr || !operands->is_array()) return;
    if ((op == "decode" || op == "slice") && operands->as_array().size() == 1 &&
        from_memory(operands->as_array()[0], scope, depth + 1)) {
      if (const json::Value* offset = program_member(expression, "offset")) {
        flow(*offset, AddressRole::offset, path + "/offset", scope, depth + 1);
      }
    }
    if (const json::Value* offset = program_member(expression, "offset"))
      extracts(*offset, path + "/offset", scope, depth + 1);
    for (std::size_t i = 0; i < operands->as_array().size(); ++i) {
      extracts(operands->as_array()[i], path + "/operands/" + std::to_string(i), scope, depth + 1);
    }
  }

  std::uint64_t max_depth_;
  bool match_read_in_place_;
  ProgramLiterals result_;
  std::set<std::string> recorded_;
  std::set<std::pair<std::string, AddressRole>> followed_;
  std::map<std::string, Origin> origins_;  // of each `let` asked about, by its value's path
};

}  // namespace

bool is_literal_number(const json::Value& value) { return value.is_number() || value.is_string(); }

ProgramLiterals program_address_literals(const json::Value& program, const std::string& path,
                                         std::uint64_t max_depth, bool match_read_in_place) {
  ProgramWalk walk(max_depth, match_read_in_place);
  const json::Value* steps = program_member(program, "steps");
  if (steps != nullptr) walk.steps(*steps, path + "/steps", ProgramScope{}, 0);
  return std::move(walk).result();
}

}  // namespace kelbrin::recipes
