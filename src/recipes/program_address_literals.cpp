#include "recipes/program_address_literals.h"

#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/unsigned_integer.h"
#include "recipes/reader_binding_classification.h"
#include "runtime/profile/bounded/bounded_static_types.h"

namespace kelbrin::recipes {
namespace {

// How a literal reaches an address: as a term of an address with a base the
// process gives (an offset), as a factor, divisor, shift or modulus (a
// stride), or in an address with nothing the process gives (part of a fixed
// address).
enum class AddressRole : std::uint8_t { address, offset, stride };

// What an expression's value depends on: a value the process gives (a module,
// a pointer or bytes read, a walk's node, the collection's `address`, a
// parameter or a located number), a loop index, both or neither (then it is
// made of numbers written in the program).
struct Origin {
  bool base = false;
  bool index = false;
};

// Operators whose literal operands scale what they combine: their numbers are
// strides. Any other operator's literal is a term of the address it forms.
bool scales(std::string_view op) {
  return op == "mul" || op == "mul_u64" || op == "shl" || op == "shr" || op == "div" || op == "mod";
}

// Bytes a decoded type takes; 0 for a name that is none.
std::uint64_t decoded_width(std::string_view type) {
  if (type == "u8" || type == "i8") return 1;
  if (type == "u16" || type == "i16") return 2;
  if (type == "u32" || type == "i32") return 4;
  if (type == "u64" || type == "i64" || type == "pointer") return 8;
  return 0;
}

// What a variable in scope is: a `let` (its value and the value's path), a
// loop index (its start and the start's path; null where none is written),
// a scalar or bytes read from memory (with the bytes' size), a walk's node.
struct ProgramVariable {
  enum class Kind : std::uint8_t { let, index, read, node } kind = Kind::let;
  const json::Value* value = nullptr;
  std::string path;
  std::uint64_t size = 0;  // of bytes read; 0 where unknown or a scalar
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

const json::Array* operand_list(const json::Value& expression) {
  const json::Value* operands = program_member(expression, "operands");
  return operands != nullptr && operands->is_array() ? &operands->as_array() : nullptr;
}

// Every address a program reads at, emits or walks from is judged by what
// it depends on: each number written in the program that flows into it, by
// any operator, a `let`, a loop index's start or bytes decoded, is an input
// of the source build. Only values the process gives, located numbers and
// parameters are not.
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

  // Whether `expression` is a pointer read from memory (as a scalar, or
  // decoded from bytes read) or a walk's node, through `let`, `u64` and
  // `and`, with nothing added.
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
    const json::Array* operands = operand_list(expression);
    if (operands == nullptr) return false;
    if (op == "decode") {
      return operands->size() == 1 && from_memory(operands->front(), scope, depth + 1);
    }
    if (op != "u64" && op != "and") return false;
    const json::Value* pointer = nullptr;
    for (const json::Value& operand : *operands) {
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
      if (name.empty()) return;
      if (op == "let") {
        if (value != nullptr)
          scope[std::string(name)] =
              ProgramVariable{ProgramVariable::Kind::let, value, path + "/value"};
        return;
      }
      const json::Value* size = program_member(step, "size");
      Result<std::uint64_t> bytes = size != nullptr && program_text(step, "type") == "bytes"
                                        ? parse_unsigned(*size)
                                        : Result<std::uint64_t>(std::uint64_t{0});
      scope[std::string(name)] =
          ProgramVariable{ProgramVariable::Kind::read, nullptr, {}, bytes ? *bytes : 0};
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
      nested[std::string(bound)] =
          op == "walk" ? ProgramVariable{ProgramVariable::Kind::node, nullptr, {}, 0}
                       : ProgramVariable{ProgramVariable::Kind::index,
                                         program_member(step, "start"), path + "/start", 0};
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
      // The mask a node is cleared by forms the next node's address.
      const json::Value* clear = program_member(step, "clearMask");
      Result<std::uint64_t> mask = clear != nullptr && is_literal_number(*clear)
                                       ? parse_unsigned(*clear)
                                       : Result<std::uint64_t>(std::uint64_t{0});
      if (!mask || *mask != 0) record(AddressRole::offset, path + "/clearMask", *clear);
    }
    if (const json::Value* body = program_member(step, "steps"))
      steps(*body, path + "/steps", std::move(nested), depth + 1);
  }

  void address(const json::Value* expression, const std::string& path, const ProgramScope& scope,
               std::uint64_t depth) {
    if (expression == nullptr) return;
    const Origin from = origin(*expression, scope, depth + 1);
    flow(*expression, from, false, path, scope, depth + 1);
  }

  // What `expression` depends on, `let`s and loop starts followed.
  Origin origin(const json::Value& expression, const ProgramScope& scope, std::uint64_t depth) {
    if (!deep_enough(depth) || !expression.is_object()) return {};
    if (const std::string_view key = program_literal_key(expression); !key.empty()) {
      // A located number (`{"$value": …}`) is no number of the program.
      return Origin{!is_literal_number(*expression.find(key)), false};
    }
    if (const json::Value* bytes = program_member(expression, "bytes"))
      return Origin{!is_literal_number(*bytes), false};
    if (const json::Value* ref = program_member(expression, "ref");
        ref != nullptr && ref->is_string()) {
      auto variable = scope.find(ref->as_string());
      if (variable == scope.end()) return Origin{true, false};  // `address`, `moduleSize`
      const ProgramVariable& found = variable->second;
      if (found.kind == ProgramVariable::Kind::read || found.kind == ProgramVariable::Kind::node)
        return Origin{true, false};
      Origin of{false, found.kind == ProgramVariable::Kind::index};
      if (found.value == nullptr) return of;
      auto known = origins_.find(found.path);
      if (known == origins_.end())
        known = origins_.emplace(found.path, origin(*found.value, scope, depth + 1)).first;
      return Origin{known->second.base, of.index || known->second.index};
    }
    const json::Array* operands = operand_list(expression);
    if (operands == nullptr) return Origin{true, false};  // `rva`, `param`
    Origin all;
    const auto join = [&](const json::Value& part) {
      const Origin one = origin(part, scope, depth + 1);
      all.base = all.base || one.base;
      all.index = all.index || one.index;
    };
    for (const json::Value& operand : *operands) join(operand);
    if (const json::Value* offset = program_member(expression, "offset")) join(*offset);
    return all;
  }

  // Records every number written in the program that `expression`, part of
  // an address of origin `from`, depends on. `scaled`: below an operator
  // that scales.
  void flow(const json::Value& expression, const Origin& from, bool scaled, const std::string& path,
            const ProgramScope& scope, std::uint64_t depth) {
    if (!deep_enough(depth) || !expression.is_object()) return;
    const AddressRole role = !from.base && !from.index ? AddressRole::address
                             : scaled                  ? AddressRole::stride
                             : from.base               ? AddressRole::offset
                                                       : AddressRole::address;
    if (const std::string_view key = program_literal_key(expression); !key.empty()) {
      const json::Value& value = *expression.find(key);
      if (is_literal_number(value)) record(role, path + "/" + std::string(key), value);
      return;
    }
    if (const json::Value* bytes = program_member(expression, "bytes")) {
      if (is_literal_number(*bytes))
        record(role, path + "/bytes", *bytes);  // a number written as its bytes
      return;
    }
    if (const json::Value* ref = program_member(expression, "ref");
        ref != nullptr && ref->is_string()) {
      auto variable = scope.find(ref->as_string());
      if (variable == scope.end() || variable->second.value == nullptr) return;
      const ProgramVariable& found = variable->second;
      // A loop index counts from its start: the start is a term of the
      // address, whatever scales the index.
      // address, whatever scales the index, and what it is made of is judged
      // as part of the address.
      const bool let = found.kind == ProgramVariable::Kind::let;
      const Origin inner_from = let ? from : Origin{from.base, false};
      const bool inner_scaled = let && scaled;
      if (!followed_.insert({found.path, inner_from.base, inner_from.index, inner_scaled}).second)
        return;
      flow(*found.value, inner_from, inner_scaled, found.path, scope, depth + 1);
      return;
    }
    const json::Array* operands = operand_list(expression);
    if (operands == nullptr) return;
    const std::string_view op = program_text(expression, "op");
    const bool inner = scaled || scales(op);
    for (std::size_t i = 0; i < operands->size(); ++i) {
      flow((*operands)[i], from, inner, path + "/operands/" + std::to_string(i), scope, depth + 1);
    }
    // The offset out of bytes read is a term of their read (see `extracts`);
    // out of bytes written in the program, it is part of the number they make.
    const json::Value* offset = program_member(expression, "offset");
    const bool of_memory =
        operands->size() == 1 && from_memory(operands->front(), scope, depth + 1);
    if (offset != nullptr && !((op == "decode" || op == "slice") && of_memory)) {
      flow(*offset, from, scaled, path + "/offset", scope, depth + 1);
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
    const json::Array* operands = operand_list(expression);
    return operands != nullptr && operands->size() == 1 &&
           from_memory(operands->front(), scope, depth + 1);
  }

  // The size of bytes an expression yields; 0 where it is not known.
  std::uint64_t bytes_size(const json::Value& expression, const ProgramScope& scope,
                           std::uint64_t depth) {
    if (!deep_enough(depth) || !expression.is_object()) return 0;
    if (const json::Value* ref = program_member(expression, "ref");
        ref != nullptr && ref->is_string()) {
      auto variable = scope.find(ref->as_string());
      if (variable == scope.end()) return 0;
      if (variable->second.kind == ProgramVariable::Kind::read) return variable->second.size;
      return variable->second.kind == ProgramVariable::Kind::let
                 ? bytes_size(*variable->second.value, scope, depth + 1)
                 : 0;
    }
    const json::Value* size =
        program_text(expression, "op") == "slice" ? program_member(expression, "size") : nullptr;
    Result<std::uint64_t> parsed =
        size != nullptr ? parse_unsigned(*size) : Result<std::uint64_t>(std::uint64_t{0});
    return parsed ? *parsed : 0;
  }

  // Each `decode` and `slice` of bytes read from memory below `expression`
  // reads at the bytes' address plus its offset: every number that offset
  // depends on is a term of that address. One that takes part of the bytes
  // with no offset written takes it at 0, a number written nowhere.
  void extracts(const json::Value& expression, const std::string& path, const ProgramScope& scope,
                std::uint64_t depth) {
    if (!deep_enough(depth) || !expression.is_object()) return;
    const std::string_view op = program_text(expression, "op");
    const json::Array* operands = operand_list(expression);
    if (operands == nullptr) return;
    const json::Value* offset = program_member(expression, "offset");
    if ((op == "decode" || op == "slice") && operands->size() == 1 &&
        from_memory(operands->front(), scope, depth + 1)) {
      if (offset != nullptr) {
        flow(*offset, Origin{true, false}, false, path + "/offset", scope, depth + 1);
      } else {
        const json::Value* size = program_member(expression, "size");
        Result<std::uint64_t> taken =
            op == "decode" ? Result<std::uint64_t>(decoded_width(program_text(expression, "type")))
            : size != nullptr ? parse_unsigned(*size)
                              : Result<std::uint64_t>(std::uint64_t{0});
        const std::uint64_t whole = bytes_size(operands->front(), scope, depth + 1);
        if (!taken || *taken == 0 || whole == 0 || *taken < whole) {
          record(AddressRole::offset, path + "/offset", json::Value(std::uint64_t{0}),
                 binding_text::implied_decode_offset_next);
        }
      }
    }
    if (offset != nullptr) extracts(*offset, path + "/offset", scope, depth + 1);
    for (std::size_t i = 0; i < operands->size(); ++i) {
      extracts((*operands)[i], path + "/operands/" + std::to_string(i), scope, depth + 1);
    }
  }

  std::uint64_t max_depth_;
  bool match_read_in_place_;
  ProgramLiterals result_;
  std::set<std::string> recorded_;
  std::set<std::tuple<std::string, bool, bool, bool>>
      followed_;                           // each `let` and start followed, by path and context
  std::map<std::string, Origin> origins_;  // of each `let` and loop start asked about, by its path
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
