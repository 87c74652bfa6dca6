#include "migration/read_places.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <variant>

#include "analysis/locator/locator_loader.h"
#include "analysis/locator/method_parameters.h"
#include "core/text.h"
#include "core/unsigned_integer.h"
#include "json/writer.h"
#include "runtime/evaluation/field_evaluation.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/profile/bounded/bounded_static_types.h"

namespace kelbrin::migration {
namespace {

using i128 = __int128;
using PerBuild = std::array<i128, 2>;
using Widths = std::array<std::uint64_t, 2>;

// Bytes read on each build, and the methods whose answers give that many.
struct Span {
  Widths width{1, 1};
  std::set<std::string> methods;
};

/// Bytes read where the reader loads a pointer.
constexpr std::uint64_t pointer_width = 8;
/// Nesting of named types, members, items, program steps and expressions
/// followed; deeper parts place no reads. Profiles are checked to far less
/// at load, so only a document no run accepts reaches it.
constexpr std::size_t max_place_depth = 64;
/// Addresses of one selector or collection followed as roots or elements
/// (each one place per `match` or `emit` step, not per run-time match);
/// programs are checked to far fewer steps.
constexpr std::size_t max_followed_addresses = 256;

const json::Value* value_member(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

const std::string* text_of(const json::Value* value) {
  return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
}

// "0x…", decimal, or either after "-".
std::optional<i128> signed_text(std::string_view digits) {
  const bool negative = digits.starts_with("-");
  if (negative) digits.remove_prefix(1);
  auto magnitude = parse_unsigned_text(digits);
  if (!magnitude) return std::nullopt;
  const i128 v = static_cast<i128>(*magnitude);
  return negative ? -v : v;
}

std::optional<i128> signed_value(const json::Value* value) {
  const std::string* written = text_of(value);
  return written != nullptr ? signed_text(*written) : std::nullopt;
}

std::string number_text(i128 v) {
  const bool negative = v < 0;
  unsigned __int128 m =
      negative ? static_cast<unsigned __int128>(-v) : static_cast<unsigned __int128>(v);
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdef"[static_cast<unsigned>(m % 16)]);
    m /= 16;
  } while (m != 0);
  return (negative ? "-0x" : "0x") + digits;
}

// What an unused answer's value indexes, or "" for values that are no place.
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

// A number of the reader: known on both builds, with the method that
// answers it, or a symbol that stands for it on both.
struct Term {
  std::optional<PerBuild> value;
  std::string method;
  std::string symbol;
};

// A value the reader computes: an object on each build ("" for plain
// numbers and absolute addresses, "M:<module>" for a module's image, an
// interned key for everything loaded or computed) plus a displacement.
struct Sym {
  std::array<std::string, 2> base;
  PerBuild disp{};
  std::set<std::string> methods;
};

// Bytes a bounded program read: where, and how many.
struct Bytes {
  Sym at;
  Span size;
};

using ProgramValue = std::variant<Sym, Bytes>;
using Variables = std::map<std::string, ProgramValue>;

Sym symbol_sym(const std::string& symbol) { return Sym{{symbol, symbol}, {}, {}}; }

class Placer {
 public:
  Placer(const store::RecipeDocument& recipe, const json::Object& results) : recipe_(recipe) {
    for (const json::Value& method : recipe.methods) {
      const std::string* id = text_of(value_member(method, "id"));
      if (id == nullptr) continue;
      const json::Value* result = results.find(*id);
      if (result == nullptr) continue;
      const json::Value* complete = value_member(*result, "complete");
      if (complete == nullptr || !complete->is_bool() || !complete->as_bool()) continue;
      const json::Value* value = value_member(*result, "value");
      if (const std::string* kind =
              value != nullptr ? text_of(value_member(*value, "kind")) : nullptr) {
        if (std::string space = space_of(*kind, method); !space.empty())
          answer_space_[*id] = std::move(space);
      }
      const json::Value* source = value_member(method, "source");
      const std::optional<i128> before =
          source != nullptr ? signed_value(value_member(*source, "value")) : std::nullopt;
      const std::optional<i128> after =
          value != nullptr ? signed_value(value_member(*value, "value")) : std::nullopt;
      if (!before || !after) continue;
      answers_[*id] = PerBuild{*before, *after};
    }
  }

  std::vector<ReadPlace> run() {
    const json::Value* profile = value_member(recipe_.reader, "profile");
    const json::Value* fields = profile != nullptr ? value_member(*profile, "fields") : nullptr;
    if (fields != nullptr && fields->is_object()) {
      types_ = value_member(*profile, "types");
      const std::string* module = text_of(value_member(*profile, "module"));
      profile_module_ = module != nullptr ? ascii_lower(*module) : std::string();
      for (const json::Member& field : fields->as_object()) {
        place_field(field.value, "/reader/profile/fields/" + json_pointer_token(field.key));
      }
    }
    place_unused_answers();
    return std::move(reads_);
  }

 private:
  static std::string json_pointer_token(std::string_view key) {
    std::string out;
    for (const char c : key) {
      if (c == '~')
        out += "~0";
      else if (c == '/')
        out += "~1";
      else
        out += c;
    }
    return out;
  }

  // The method a `{"$value": name}` reference reads: the parameter's
  // declared method, or the method of that id.
  std::optional<std::string> referenced_method(const json::Value& value) const {
    const std::string* name = text_of(value_member(value, analysis::parameter_reference_key));
    if (name == nullptr) return std::nullopt;
    if (const json::Value* declared = value_member(recipe_.parameters, *name)) {
      const std::string* method = text_of(value_member(*declared, "method"));
      if (method == nullptr) return std::nullopt;
      return *method;
    }
    return *name;
  }

  Term term(const json::Value* written, i128 fallback = 0) {
    if (written == nullptr) return Term{PerBuild{fallback, fallback}, {}, {}};
    if (written->is_u64()) {
      const i128 v = written->as_u64();
      return Term{PerBuild{v, v}, {}, {}};
    }
    if (written->is_i64()) {
      const i128 v = written->as_i64();
      return Term{PerBuild{v, v}, {}, {}};
    }
    if (written->is_string()) {
      if (const std::optional<i128> v = signed_text(written->as_string()))
        return Term{PerBuild{*v, *v}, {}, {}};
    }
    if (const std::optional<std::string> method = referenced_method(*written)) {
      if (const auto answer = answers_.find(*method); answer != answers_.end()) {
        used_.insert(*method);
        return Term{answer->second, *method, {}};
      }
      return Term{std::nullopt, {}, "$" + *method};
    }
    return Term{std::nullopt, {}, "?" + json::canonical_json(*written)};
  }

  // A width or count on each build; 1 where it is not known.
  Span size_of(const json::Value* written, std::uint64_t fallback) {
    const Term t = term(written, static_cast<i128>(fallback));
    if (!t.value) return {};
    Span out;
    for (std::size_t b = 0; b < 2; ++b) {
      const i128 v = (*t.value)[b];
      out.width[b] =
          v > 0 && v <= static_cast<i128>(UINT64_MAX) ? static_cast<std::uint64_t>(v) : 1;
    }
    if (!t.method.empty()) out.methods.insert(t.method);
    return out;
  }

  std::string intern(std::string key) {
    const auto [at, inserted] = interned_.try_emplace(std::move(key), interned_.size());
    return "#" + std::to_string(at->second);
  }

  static std::string key_of(const Sym& s, std::size_t b) {
    return s.base[b] + "+" + number_text(s.disp[b]);
  }
  static std::string key_of(const ProgramValue& v, std::size_t b) {
    if (const Sym* s = std::get_if<Sym>(&v)) return key_of(*s, b);
    const Bytes& bytes = std::get<Bytes>(v);
    return "B(" + key_of(bytes.at, b) + "," + std::to_string(bytes.size.width[b]) + ")";
  }

  // An object computed from `operands` by `op`: the same operation on the
  // same operands is the same object.
  Sym composite(std::string_view op, const std::vector<ProgramValue>& operands) {
    Sym out;
    for (std::size_t b = 0; b < 2; ++b) {
      std::string key = std::string(op) + "(";
      for (std::size_t i = 0; i < operands.size(); ++i)
        key += (i != 0 ? "," : "") + key_of(operands[i], b);
      out.base[b] = intern(key + ")");
    }
    return out;
  }

  static Sym plus(Sym s, const Sym& number) {
    for (std::size_t b = 0; b < 2; ++b) s.disp[b] += number.disp[b];
    s.methods.insert(number.methods.begin(), number.methods.end());
    return s;
  }

  static bool is_number(const Sym& s) { return s.base[0].empty() && s.base[1].empty(); }

  Sym number(const Term& t) {
    if (!t.value) return symbol_sym(t.symbol);
    Sym s{{"", ""}, *t.value, {}};
    if (!t.method.empty()) s.methods.insert(t.method);
    return s;
  }

  // `s` moved by `t`: a known number adds to the displacement, an unknown
  // one makes a new object.
  Sym offset(const Sym& s, const Term& t) {
    const Sym n = number(t);
    if (is_number(n)) return plus(s, n);
    return composite("add", {s, n});
  }

  Sym load(const Sym& slot, std::uint64_t width, const json::Value* mask = nullptr) {
    std::string op = "L" + std::to_string(width);
    if (mask != nullptr) op += "&" + json::canonical_json(*mask);
    return composite(op, {slot});
  }

  void read(const Sym& at, const Span& span, const std::string& label) {
    const Widths& width = span.width;
    ReadPlace place;
    place.label = label;
    const std::string& base = at.base[source_build];
    place.space = base.empty()             ? "address"
                  : base.starts_with("M:") ? "rva:" + base.substr(2)
                                           : "field";
    place.object = at.base;
    // A base object that is a plain number is the absolute address space.
    for (std::string& object : place.object) {
      if (object.empty()) object = "=";
    }
    place.start = at.disp;
    place.width = width;
    std::set<std::string> methods = at.methods;
    methods.insert(span.methods.begin(), span.methods.end());
    place.methods.assign(methods.begin(), methods.end());
    std::string key = place.space + "|" + place.object[0] + "|" + place.object[1];
    for (std::size_t b = 0; b < 2; ++b)
      key += "|" + number_text(place.start[b]) + "|" + std::to_string(width[b]);
    for (const std::string& m : place.methods) key += "|" + m;
    if (seen_.insert(std::move(key)).second) reads_.push_back(std::move(place));
  }

  Sym loaded_pointer(const Sym& slot, const std::string& label, const json::Value* mask = nullptr) {
    read(slot, pointer_span(), label);
    return load(slot, pointer_width, mask);
  }

  std::string module_of(const json::Value& root, const json::Value& field) const {
    const std::string* module = text_of(value_member(root, "module"));
    if (module == nullptr) module = text_of(value_member(field, "module"));
    return module != nullptr ? ascii_lower(*module) : profile_module_;
  }

  // A root with `rva` or `address`, followed when it says `dereference`.
  Sym address_root(const json::Value& root, const std::string& label) {
    Sym s;
    if (const json::Value* rva = value_member(root, "rva")) {
      s = offset(Sym{{"M:" + module_, "M:" + module_}, {}, {}}, term(rva));
    } else {
      s = number(term(value_member(root, "address")));
    }
    const json::Value* dereference = value_member(root, "dereference");
    if (dereference != nullptr && dereference->is_bool() && dereference->as_bool())
      s = loaded_pointer(s, label);
    return s;
  }

  void place_field(const json::Value& field, const std::string& path) {
    const json::Value* root = value_member(field, "root");
    if (root == nullptr || !root->is_object()) return;
    module_ = module_of(*root, field);
    std::vector<Sym> starts;
    if (const json::Value* selector = value_member(*root, "selector")) {
      starts = place_program(*selector, path + "/root/selector", std::nullopt);
    } else {
      Sym s = address_root(*root, path + "/root");
      if (const json::Value* lookup = value_member(*root, "lookup"))
        s = place_lookup(*lookup, s, path + "/root/lookup");
      starts.push_back(std::move(s));
    }
    const json::Value* chain = value_member(field, "pointerChain");
    for (Sym s : starts) {
      if (chain != nullptr && chain->is_array()) {
        const json::Array& steps = chain->as_array();
        for (std::size_t i = 0; i < steps.size(); ++i) {
          const std::string step_path = path + "/pointerChain/" + std::to_string(i);
          if (const json::Value* lookup = value_member(steps[i], "lookup")) {
            s = place_lookup(*lookup, s, step_path + "/lookup");
            continue;
          }
          s = offset(s, term(value_member(steps[i], "offset")));
          const json::Value* dereference = value_member(steps[i], "dereference");
          if (dereference != nullptr && dereference->is_bool() && !dereference->as_bool()) continue;
          s = loaded_pointer(s, step_path, value_member(steps[i], "mask"));
        }
      }
      place_guards(field, s, path);
      if (const json::Value* layout = value_member(field, "layout")) {
        place_layout(*layout, s, path + "/layout", 0);
      } else {
        const json::Value* type = value_member(field, "type");
        read(s, scalar_width(type, nullptr), path);
      }
    }
  }

  // What a field's guards read at its address: a stable span, the pointer
  // a mask is checked on, a predicate's reads.
  void place_guards(const json::Value& field, const Sym& at, const std::string& path) {
    const json::Value* guards = value_member(field, "guards");
    if (guards == nullptr || !guards->is_array()) return;
    const json::Array& list = guards->as_array();
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string* kind = text_of(value_member(list[i], "kind"));
      if (kind == nullptr) continue;
      const std::string label = path + "/guards/" + std::to_string(i);
      if (*kind == "stable") {
        read(offset(at, term(value_member(list[i], "offset"))),
             size_of(value_member(list[i], "size"), 1), label);
      } else if (*kind == "pointerMask") {
        read(at, pointer_span(), label);
      } else if (*kind == "predicate") {
        place_program(list[i], label, at);
      }
    }
  }

  // The bytes a scalar reads: its type's width, a byte string's size, the
  // first byte of a text, a pointer's 8 where no type is given.
  Span scalar_width(const json::Value* type, const json::Value* size) {
    const std::string* name = text_of(type);
    const std::string_view written = name != nullptr ? std::string_view(*name) : "pointer";
    if (const std::optional<std::uint64_t> width = runtime::scalar_type_width(written))
      return Span{{*width, *width}, {}};
    if (written == "bytes") return size_of(size, 1);
    return {};
  }

  static Span pointer_span() { return Span{{pointer_width, pointer_width}, {}}; }

  // The layout itself, or the named type its `ref` names (followed to the
  // end); null when it names nothing.
  const json::Value* resolved(const json::Value* layout) const {
    for (std::size_t hops = 0; layout != nullptr && hops <= max_place_depth; ++hops) {
      const std::string* ref = text_of(value_member(*layout, "ref"));
      if (ref == nullptr) return layout;
      layout = types_ != nullptr ? value_member(*types_, *ref) : nullptr;
    }
    return nullptr;
  }

  // Places the reads of a layout at `at` and answers its span on each
  // build: a struct its size (declared, or the end of its last member; only
  // a declared one is read as a whole), an array its count times its
  // stride, a list or collection one element.
  // The span's methods are those its members' offsets and sizes depend on.
  Span place_layout(const json::Value& written, const Sym& at, const std::string& label,
                    std::size_t depth) {
    const json::Value* layout = resolved(&written);
    if (layout == nullptr || depth > max_place_depth) return {};
    const std::string* kind_text = text_of(value_member(*layout, "kind"));
    const std::string_view kind = kind_text != nullptr ? std::string_view(*kind_text) : "scalar";
    if (kind == "struct") return place_struct(*layout, at, label, depth);
    if (kind == "array") {
      const Span item = place_item(*layout, composite("E", {at}), label, depth);
      const Span stride = value_member(*layout, "stride") != nullptr
                              ? size_of(value_member(*layout, "stride"), 1)
                              : item;
      const json::Value* count = value_member(*layout, "count");
      const Span n = size_of(count != nullptr ? count : value_member(*layout, "maxItems"), 1);
      Span span{{stride.width[0] * n.width[0], stride.width[1] * n.width[1]}, stride.methods};
      span.methods.insert(n.methods.begin(), n.methods.end());
      read(at, span, label);
      return span;
    }
    if (kind == "linked_list" || kind == "tagged_list") {
      // The field's address is the first node; every node is alike.
      const Span item = place_item(*layout, at, label, depth);
      read(offset(at, term(value_member(*layout, "nextOffset"),
                           runtime::evaluation::default_list_next_offset)),
           pointer_span(), label + "/nextOffset");
      return item;
    }
    if (kind == "bounded_collection") {
      Span item;
      if (const json::Value* program = value_member(*layout, "program")) {
        for (const Sym& element : place_program(*program, label + "/program", at)) {
          item = place_item(*layout, element, label, depth);
        }
      }
      return item;
    }
    const Span width = scalar_width(value_member(*layout, "type"), value_member(*layout, "size"));
    read(at, width, label);
    return width;
  }

  Span place_item(const json::Value& layout, const Sym& at, const std::string& label,
                  std::size_t depth) {
    const json::Value* item = value_member(layout, "item");
    if (item == nullptr) return {};
    return place_layout(*item, at, label + "/item", depth + 1);
  }

  Span place_struct(const json::Value& layout, const Sym& at, const std::string& label,
                    std::size_t depth) {
    Span extent{{0, 0}, {}};
    if (const json::Value* members = value_member(layout, "fields");
        members != nullptr && members->is_object()) {
      for (const json::Member& m : members->as_object()) {
        const Term t = term(value_member(m.value, "offset"));
        const json::Value* inner = value_member(m.value, "layout");
        const Span span = place_layout(inner != nullptr ? *inner : m.value, offset(at, t),
                                       label + "/fields/" + json_pointer_token(m.key), depth + 1);
        if (!t.value) continue;
        if (!t.method.empty()) extent.methods.insert(t.method);
        extent.methods.insert(span.methods.begin(), span.methods.end());
        for (std::size_t b = 0; b < 2; ++b) {
          const i128 member_end = (*t.value)[b] + static_cast<i128>(span.width[b]);
          if (member_end > static_cast<i128>(extent.width[b]))
            extent.width[b] = static_cast<std::uint64_t>(member_end);
        }
      }
    }
    for (std::uint64_t& w : extent.width) w = std::max<std::uint64_t>(w, 1);
    // A declared size is the object's whole extent. Without one the struct
    // is its members: a field the new build puts between them meets none.
    if (value_member(layout, "size") == nullptr) return extent;
    const Span span = size_of(value_member(layout, "size"), 1);
    read(at, span, label);
    return span;
  }

  // A lookup's table entries are objects of their own, and so is the
  // object it finds: each is the table's (and the key's), wherever written.
  Sym place_lookup(const json::Value& lookup, const Sym& applied_to, const std::string& label) {
    const json::Value* table_root = value_member(lookup, "table");
    const Sym table =
        table_root != nullptr ? address_root(*table_root, label + "/table") : applied_to;
    const Sym entry = composite("E", {table});
    const Span key_size = size_of(value_member(lookup, "keySize"), 1);
    read(offset(entry, term(value_member(lookup, "entryKeyOffset"))), key_size,
         label + "/entryKeyOffset");
    read(offset(entry, term(value_member(lookup, "valueOffset"))), pointer_span(),
         label + "/valueOffset");
    if (const json::Value* count_root = value_member(lookup, "countRoot")) {
      const std::string* count_type = text_of(value_member(lookup, "countType"));
      const std::uint64_t w = count_type != nullptr && *count_type == "u64" ? 8 : 4;
      read(address_root(*count_root, label + "/countRoot"), Span{{w, w}, {}}, label + "/countRoot");
    }
    ProgramValue key = symbol_sym("K:" + json::canonical_json(member_or_null(lookup, "key")));
    if (const json::Value* key_root = value_member(lookup, "keyRoot")) {
      const Sym at = offset(address_root(*key_root, label + "/keyRoot"),
                            term(value_member(lookup, "keyOffset")));
      read(at, key_size, label + "/keyOffset");
      key = at;
    }
    const Sym found = composite("K", {table, key});
    read(offset(found, term(value_member(lookup, "objectKeyOffset"))), key_size,
         label + "/objectKeyOffset");
    return found;
  }

  static const json::Value& member_or_null(const json::Value& value, std::string_view key) {
    static const json::Value null;
    const json::Value* found = value_member(value, key);
    return found != nullptr ? *found : null;
  }

  // The reads of a bounded program and the addresses it matches or emits;
  // a collection starts with the field's address as `address`.
  std::vector<Sym> place_program(const json::Value& program, const std::string& label,
                                 std::optional<Sym> address) {
    Variables variables;
    variables.emplace("moduleSize", symbol_sym("moduleSize"));
    if (address) variables.emplace("address", *address);
    std::vector<Sym> matches;
    place_steps(member_or_null(program, "steps"), variables, label + "/steps", 0, matches);
    return matches;
  }

  void place_steps(const json::Value& steps, Variables variables, const std::string& label,
                   std::size_t depth, std::vector<Sym>& matches) {
    if (!steps.is_array() || depth > max_place_depth) return;
    const json::Array& list = steps.as_array();
    for (std::size_t i = 0; i < list.size(); ++i) {
      const json::Value& step = list[i];
      const std::string path = label + "/" + std::to_string(i);
      const std::string* op = text_of(value_member(step, "op"));
      const std::string* name = text_of(value_member(step, "name"));
      if (op == nullptr) continue;
      if (*op == "let" && name != nullptr) {
        variables.insert_or_assign(
            *name, expression(member_or_null(step, "value"), variables, path + "/value", 0));
      } else if (*op == "read" && name != nullptr) {
        const Sym at =
            as_sym(expression(member_or_null(step, "address"), variables, path + "/address", 0));
        const json::Value* type = value_member(step, "type");
        const Span width = scalar_width(type, value_member(step, "size"));
        read(at, width, path);
        const std::string* type_name = text_of(type);
        if (type_name != nullptr && *type_name == "bytes") {
          variables.insert_or_assign(*name, Bytes{at, width});
        } else {
          variables.insert_or_assign(*name, load(at, width.width[0]));
        }
      } else if (*op == "scan") {
        const json::Value* start = value_member(step, "start");
        const ProgramValue from = start != nullptr
                                      ? expression(*start, variables, path + "/start", 0)
                                      : ProgramValue(Sym{{"", ""}, {}, {}});
        Variables inner = variables;
        if (const std::string* index = text_of(value_member(step, "index"))) {
          inner.insert_or_assign(
              *index, composite("I:" + json::canonical_json(member_or_null(step, "id")), {from}));
        }
        place_steps(member_or_null(step, "steps"), std::move(inner), path + "/steps", depth + 1,
                    matches);
      } else if (*op == "walk") {
        const ProgramValue head =
            expression(member_or_null(step, "head"), variables, path + "/head", 0);
        const Sym node = composite("W:" + json::canonical_json(member_or_null(step, "id")), {head});
        read(offset(node, term(value_member(step, "nextOffset"),
                               runtime::bounded::default_walk_next_offset)),
             pointer_span(), path + "/nextOffset");
        Variables inner = variables;
        if (const std::string* node_name = text_of(value_member(step, "node")))
          inner.insert_or_assign(*node_name, node);
        place_steps(member_or_null(step, "steps"), std::move(inner), path + "/steps", depth + 1,
                    matches);
      } else if (*op == "match" || *op == "emit") {
        const Sym at =
            as_sym(expression(member_or_null(step, "address"), variables, path + "/address", 0));
        if (matches.size() < max_followed_addresses) matches.push_back(at);
      } else {
        // Tests and keys read nothing but what they decode.
        for (const char* key : {"test", "value"}) {
          if (const json::Value* e = value_member(step, key))
            expression(*e, variables, path + "/" + key, 0);
        }
      }
    }
  }

  Sym as_sym(const ProgramValue& value) {
    if (const Sym* s = std::get_if<Sym>(&value)) return *s;
    return composite("bytes", {value});
  }

  ProgramValue expression(const json::Value& e, const Variables& variables,
                          const std::string& label, std::size_t depth) {
    if (!e.is_object() || depth > max_place_depth) return symbol_sym("?" + json::canonical_json(e));
    const json::Value* op_value = value_member(e, "op");
    if (op_value == nullptr) {
      if (const json::Value* n = value_member(e, "integer")) return number(term(n));
      if (const json::Value* n = value_member(e, "offset")) return number(term(n));
      if (const json::Value* rva = value_member(e, "rva"))
        return offset(Sym{{"M:" + module_, "M:" + module_}, {}, {}}, term(rva));
      if (const std::string* ref = text_of(value_member(e, "ref"))) {
        if (const auto found = variables.find(*ref); found != variables.end() && *ref != "value")
          return found->second;
      }
      return symbol_sym("?" + json::canonical_json(e));
    }
    const std::string* op = text_of(op_value);
    std::vector<ProgramValue> operands;
    if (const json::Value* list = value_member(e, "operands");
        list != nullptr && list->is_array()) {
      for (std::size_t i = 0; i < list->as_array().size(); ++i) {
        operands.push_back(expression(list->as_array()[i], variables,
                                      label + "/operands/" + std::to_string(i), depth + 1));
      }
    }
    const std::string name = op != nullptr ? *op : std::string("?");
    if ((name == "add" || name == "sub") && operands.size() == 2) {
      const Sym* a = std::get_if<Sym>(&operands[0]);
      const Sym* b = std::get_if<Sym>(&operands[1]);
      if (a != nullptr && b != nullptr) {
        if (is_number(*b)) {
          Sym moved = *b;
          if (name == "sub") {
            for (i128& d : moved.disp) d = -d;
          }
          return plus(*a, moved);
        }
        if (name == "add" && is_number(*a)) return plus(*b, *a);
      }
    }
    if ((name == "decode" || name == "slice") && operands.size() == 1 &&
        std::holds_alternative<Bytes>(operands[0])) {
      const Bytes& bytes = std::get<Bytes>(operands[0]);
      const json::Value* written = value_member(e, "offset");
      const ProgramValue moved = written != nullptr
                                     ? expression(*written, variables, label + "/offset", depth + 1)
                                     : ProgramValue(Sym{{"", ""}, {}, {}});
      const Sym* by = std::get_if<Sym>(&moved);
      const Sym at = by != nullptr && is_number(*by) ? plus(bytes.at, *by)
                                                     : composite("add", {bytes.at, moved});
      if (name == "slice") return Bytes{at, size_of(value_member(e, "size"), 1)};
      const Span width = scalar_width(value_member(e, "type"), nullptr);
      read(at, width, label);
      return load(at, width.width[0]);
    }
    return composite(name, operands);
  }

  void place_unused_answers() {
    for (const json::Value& method : recipe_.methods) {
      const std::string* id = text_of(value_member(method, "id"));
      if (id == nullptr || used_.contains(*id)) continue;
      const auto answer = answers_.find(*id);
      if (answer == answers_.end()) continue;
      const auto space = answer_space_.find(*id);
      if (space == answer_space_.end()) continue;
      reads_.push_back(ReadPlace{*id, space->second, {}, answer->second, {1, 1}, {*id}});
    }
  }

  const store::RecipeDocument& recipe_;
  std::map<std::string, PerBuild> answers_;          // complete answers, source and target
  std::map<std::string, std::string> answer_space_;  // what each answer's kind is a place in
  std::set<std::string> used_;                       // answers the reader reads with
  std::map<std::string, std::size_t> interned_;      // composite object keys to their numbers
  std::set<std::string> seen_;                       // reads placed so far, by their place
  std::vector<ReadPlace> reads_;
  const json::Value* types_ = nullptr;  // the profile's named types
  std::string profile_module_;
  std::string module_;  // the module of the field being placed
};

}  // namespace

std::vector<ReadPlace> read_places(const store::RecipeDocument& recipe,
                                   const json::Object& results) {
  return Placer(recipe, results).run();
}

}  // namespace kelbrin::migration
