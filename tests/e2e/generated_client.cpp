#include "generated_client.h"

#include <algorithm>
#include <numeric>
#include <regex>
#include <utility>

namespace kelbrin::e2e::generated {
namespace {

// xorshift32: the same numbers from a seed on every platform.
std::uint32_t next(std::uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

std::uint32_t below(std::uint32_t& state, std::uint32_t n) { return next(state) % n; }

template <class T>
void shuffle(std::uint32_t& state, std::vector<T>& items) {
  for (std::size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[below(state, static_cast<std::uint32_t>(i))]);
}

// Names of fields and getters, dealt out per shape.
const std::vector<std::string> words = {
    "hp",    "mp",    "xp",    "level", "gold",  "armor", "speed", "luck",  "str",   "dex",   "wis",
    "cha",   "con",   "fame",  "age",   "rage",  "focus", "mana",  "stam",  "crit",  "dodge", "block",
    "haste", "regen", "aegis", "power", "honor", "karma", "zone",  "guild", "mount", "pet"};

// `count` distinct words in a seeded order.
std::vector<std::string> deal(std::uint32_t& random, std::size_t count) {
  std::vector<std::string> out = words;
  shuffle(random, out);
  out.resize(count);
  return out;
}

// Positions (in the B list) of `inserted` new entries among `count` old
// ones, never before the second: B's list as indexes into `old` (or, from
// `old.size()` on, the new entries).
std::vector<std::size_t> with_insertions(std::uint32_t& random, std::size_t count, std::size_t inserted) {
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  for (std::size_t k = 0; k < inserted; ++k) {
    const std::size_t at = 2 + below(random, static_cast<std::uint32_t>(order.size() - 2));
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), count + k);
  }
  return order;
}

void both(Client& c, const std::string& text) {
  c.source_a += text;
  c.source_b += text;
}

// gcc -O2 stores the table's pointers in pairs through rotating xmm
// registers (-Os one by one); B inserts two getters into the table.
void sse_table_run(std::uint32_t& random, const std::string& tag, Client& c) {
  const std::size_t count = 12 + below(random, 5);
  std::vector<std::string> names = deal(random, count + 2);
  for (std::string& n : names) n = tag + "_get_" + n;
  const std::vector<std::size_t> order_b = with_insertions(random, count, 2);
  std::vector<std::size_t> order_a(count);
  std::iota(order_a.begin(), order_a.end(), 0);
  for (bool b : {false, true}) {
    const std::vector<std::size_t>& order = b ? order_b : order_a;
    std::string& source = b ? c.source_b : c.source_a;
    for (std::size_t i : order) {
      source += "KEEP int " + names[i] + "(void) { return " + std::to_string(11 + i) + "; }\n";
    }
    source += "getter " + tag + "_table[" + std::to_string(order.size()) + "];\nKEEP void " + tag + "_init(void) {\n";
    for (std::size_t k = 0; k < order.size(); ++k) {
      source += "  " + tag + "_table[" + std::to_string(k) + "] = " + names[order[k]] + ";\n";
      (b ? c.layout_b : c.layout_a)[tag + "_table"].push_back({names[order[k]], static_cast<std::uint32_t>(8 * k), 8});
    }
    source += "}\n";
  }
  for (std::size_t i = 0; i < count; ++i) c.shape_of[names[i]] = "sse table run";
  c.shape_of[tag + "_init"] = "sse table run";
  c.data.push_back(tag + "_table");
}

// B's emit calls a new function at the same site; the old callee stays,
// called elsewhere.
void caller_swapped_callee(std::uint32_t&, const std::string& tag, Client& c) {
  both(c, "int " + tag + "_seed;\nint " + tag + "_out;\nKEEP int " + tag + "_escape(int v) { return (v * 7) ^ " +
              tag + "_seed; }\n");
  c.source_b += "KEEP int " + tag + "_escape_fast(int v) { return (v * 5 + 1) ^ " + tag + "_seed; }\n";
  const auto emit = [&](const std::string& callee) {
    return "KEEP void " + tag + "_emit(int v) { " + tag + "_out += 3; " + tag + "_out ^= " + callee + "(v); " + tag +
           "_out += 5; }\n";
  };
  c.source_a += emit(tag + "_escape");
  c.source_b += emit(tag + "_escape_fast");
  both(c, "KEEP int " + tag + "_other(int v) { return " + tag + "_escape(v + 1) * 2; }\n");
  for (const char* f : {"_escape", "_emit", "_other"}) c.shape_of[tag + f] = "caller with a swapped callee";
  for (const char* d : {"_seed", "_out"}) c.data.push_back(tag + d);
}

// B's calc keeps its name and callers, gains a cache of its own and calls
// a helper holding its old body.
void body_moved_into_helper(std::uint32_t&, const std::string& tag, Client& c) {
  for (const char* d : {"_k", "_b", "_last", "_memo", "_hits"}) {
    both(c, "int " + tag + d + ";\n");
    c.data.push_back(tag + d);
  }
  const auto body = [&](const std::string& name) {
    return "KEEP int " + name + "(int x) { int r = x * " + tag + "_k; r ^= r >> 3; r += " + tag + "_b; return r; }\n";
  };
  c.source_a += body(tag + "_calc");
  c.source_b += body(tag + "_calc_body") + "KEEP int " + tag + "_calc(int x) { if (x == " + tag + "_last) { " + tag +
                "_hits++; return " + tag + "_memo; } " + tag + "_last = x; " + tag + "_memo = " + tag +
                "_calc_body(x); return " + tag + "_memo; }\n";
  both(c, "KEEP int " + tag + "_use(int x) { return " + tag + "_calc(x) + " + tag + "_calc(x + 1); }\n");
  for (const char* f : {"_calc", "_use"}) c.shape_of[tag + f] = "body moved into a helper";
}

// Getters of a struct's fields through the local player pointer; B inserts
// fields and renames a getter.
void accessor_row(std::uint32_t& random, const std::string& tag, Client& c) {
  const std::size_t count = 6 + below(random, 5), inserted = 1 + below(random, 2);
  const std::vector<std::string> fields = deal(random, count + inserted);
  const std::vector<std::size_t> order_b = with_insertions(random, count, inserted);
  const std::size_t renamed = 1 + below(random, static_cast<std::uint32_t>(count - 1));
  const auto getter = [&](std::size_t i) { return tag + "_" + fields[i]; };
  c.renamed[getter(renamed)] = getter(renamed) + "_v2";
  for (bool b : {false, true}) {
    std::string& source = b ? c.source_b : c.source_a;
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    if (b) order = order_b;
    source += "struct " + tag + "_player {";
    for (std::size_t i : order) source += " int " + fields[i] + ";";
    source += " };\nstruct " + tag + "_player *" + tag + "_local;\n";
    for (std::size_t i : order) {
      const std::string name = b && i == renamed ? c.renamed[getter(i)] : getter(i);
      source += "KEEP int " + name + "(void) { return " + tag + "_local->" + fields[i] + "; }\n";
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const auto at_b = std::ranges::find(order_b, i) - order_b.begin();
    c.field_offsets[getter(i)][static_cast<std::uint32_t>(4 * i)] = static_cast<std::uint32_t>(4 * at_b);
    c.shape_of[getter(i)] = "accessor row";
  }
  c.data.push_back(tag + "_local");
}

// Getters of globals side by side; B inserts globals and their getters.
void global_row(std::uint32_t& random, const std::string& tag, Client& c) {
  const std::size_t count = 5 + below(random, 4), inserted = 1 + below(random, 2);
  const std::vector<std::string> names = deal(random, count + inserted);
  const std::vector<std::size_t> order_b = with_insertions(random, count, inserted);
  for (std::size_t i = 0; i < count; ++i) c.source_a += "int " + tag + "_" + names[i] + ";\n";
  for (std::size_t i : order_b) c.source_b += "int " + tag + "_" + names[i] + ";\n";
  for (std::size_t i = 0; i < count; ++i) {
    c.source_a += "KEEP int " + tag + "_read_" + names[i] + "(void) { return " + tag + "_" + names[i] + "; }\n";
    c.shape_of[tag + "_read_" + names[i]] = "global getter row";
    c.data.push_back(tag + "_" + names[i]);
  }
  for (std::size_t i : order_b) {
    c.source_b += "KEEP int " + tag + "_read_" + names[i] + "(void) { return " + tag + "_" + names[i] + "; }\n";
  }
}

// Getters of a global struct's fields (RIP-relative, the field in the
// displacement's addend); B inserts fields.
void struct_global_row(std::uint32_t& random, const std::string& tag, Client& c) {
  const std::size_t count = 6 + below(random, 4), inserted = 1 + below(random, 2);
  const std::vector<std::string> fields = deal(random, count + inserted);
  const std::vector<std::size_t> order_b = with_insertions(random, count, inserted);
  std::vector<std::size_t> order_a(count);
  std::iota(order_a.begin(), order_a.end(), 0);
  for (bool b : {false, true}) {
    const std::vector<std::size_t>& order = b ? order_b : order_a;
    std::string& source = b ? c.source_b : c.source_a;
    source += "struct " + tag + "_stats {";
    for (std::size_t i : order) source += " int " + fields[i] + ";";
    source += " } " + tag + "_stats;\n";
    for (std::size_t k = 0; k < order.size(); ++k) {
      const std::string& f = fields[order[k]];
      source += "KEEP int " + tag + "_stat_" + f + "(void) { return " + tag + "_stats." + f + "; }\n";
      (b ? c.layout_b : c.layout_a)[tag + "_stats"].push_back({f, static_cast<std::uint32_t>(4 * k), 4});
    }
  }
  for (std::size_t i = 0; i < count; ++i) c.shape_of[tag + "_stat_" + fields[i]] = "struct field row";
  c.data.push_back(tag + "_stats");
}

// A table of {id, getter} entries filled one store at a time; B inserts
// entries.
void scalar_table_run(std::uint32_t& random, const std::string& tag, Client& c) {
  const std::size_t count = 8 + below(random, 5), inserted = 1 + below(random, 2);
  std::vector<std::string> names = deal(random, count + inserted);
  for (std::string& n : names) n = tag + "_get_" + n;
  const std::vector<std::size_t> order_b = with_insertions(random, count, inserted);
  std::vector<std::size_t> order_a(count);
  std::iota(order_a.begin(), order_a.end(), 0);
  const std::string type = "struct " + tag + "_entry";
  both(c, type + " { int id; getter fn; };\n");
  for (bool b : {false, true}) {
    const std::vector<std::size_t>& order = b ? order_b : order_a;
    std::string& source = b ? c.source_b : c.source_a;
    for (std::size_t i : order) {
      source += "KEEP int " + names[i] + "(void) { return " + std::to_string(40 + 3 * i) + "; }\n";
    }
    source += type + " " + tag + "_entries[" + std::to_string(order.size()) + "];\nKEEP void " + tag + "_init(void) {\n";
    for (std::size_t k = 0; k < order.size(); ++k) {
      const std::string slot = "  " + tag + "_entries[" + std::to_string(k) + "].";
      source += slot + "id = " + std::to_string(100 + order[k]) + ";\n" + slot + "fn = " + names[order[k]] + ";\n";
      auto& layout = (b ? c.layout_b : c.layout_a)[tag + "_entries"];
      layout.push_back({names[order[k]] + ".id", static_cast<std::uint32_t>(16 * k), 4});
      layout.push_back({names[order[k]] + ".fn", static_cast<std::uint32_t>(16 * k + 8), 8});
    }
    source += "}\n";
  }
  for (std::size_t i = 0; i < count; ++i) c.shape_of[names[i]] = "scalar table run";
  c.shape_of[tag + "_init"] = "scalar table run";
  c.data.push_back(tag + "_entries");
}

// Functions that differ only in a constant; B lays them out in another
// order and changes one constant.
void constant_twins(std::uint32_t& random, const std::string& tag, Client& c) {
  const std::vector<std::string> names = deal(random, 4);
  std::vector<std::size_t> order_b = {0, 1, 2, 3};
  shuffle(random, order_b);
  const std::size_t changed = below(random, 4);
  for (bool b : {false, true}) {
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t i = b ? order_b[k] : k;
      const std::uint32_t addend = 7 + 2 * static_cast<std::uint32_t>(i) + (b && i == changed ? 300 : 0);
      (b ? c.source_b : c.source_a) += "KEEP int " + tag + "_scale_" + names[i] + "(int x) { return x * 3 + " +
                                       std::to_string(addend) + "; }\n";
    }
  }
  for (const std::string& n : names) c.shape_of[tag + "_scale_" + n] = "functions differing in a constant";
}

// Functions that differ only in the order of their calls; B lays them out
// in another order.
void order_twins(std::uint32_t& random, const std::string& tag, Client& c) {
  for (const char* s : {"a", "b", "c"}) {
    both(c, "int " + tag + "_n" + s + ";\nKEEP void " + tag + "_step_" + s + "(void) { " + tag + "_n" + s + " += " +
                std::to_string(s[0] - 'a' + 2) + "; }\n");
    c.shape_of[tag + "_step_" + s] = "functions differing in order";
    c.data.push_back(tag + "_n" + s);
  }
  std::vector<std::string> orders = {"abc", "acb", "bac", "bca", "cab", "cba"};
  shuffle(random, orders);
  orders.resize(4);
  std::vector<std::string> orders_b = orders;
  shuffle(random, orders_b);
  for (bool b : {false, true}) {
    for (const std::string& o : b ? orders_b : orders) {
      std::string text = "KEEP void " + tag + "_seq_" + o + "(void) {";
      for (char s : o) text += " " + tag + "_step_" + std::string(1, s) + "();";
      (b ? c.source_b : c.source_a) += text + " }\n";
    }
  }
  for (const std::string& o : orders) c.shape_of[tag + "_seq_" + o] = "functions differing in order";
}

// Functions of code of their own (seeded statements over a few globals and
// a context's fields, calls of earlier ones): B inserts a statement into
// one, changes a constant in another, renames a third and inserts a field
// into the context.
void distinct_workers(std::uint32_t& random, const std::string& tag, Client& c) {
  const std::size_t count = 5 + below(random, 4);
  const std::vector<std::string> names = deal(random, count);
  for (const char* g : {"_u", "_v", "_w"}) {
    both(c, "int " + tag + g + ";\n");
    c.data.push_back(tag + g);
  }
  // A context read through a pointer: fields f0..f5, B inserting one.
  constexpr std::uint32_t fields = 6;
  const std::uint32_t inserted = 1 + below(random, fields - 1);
  c.source_a += "struct " + tag + "_ctx {";
  c.source_b += "struct " + tag + "_ctx {";
  for (std::uint32_t f = 0; f < fields; ++f) {
    if (f == inserted) c.source_b += " int added;";
    c.source_a += " int f" + std::to_string(f) + ";";
    c.source_b += " int f" + std::to_string(f) + ";";
  }
  both(c, " };\nstruct " + tag + "_ctx *" + tag + "_context;\n");
  c.data.push_back(tag + "_context");
  std::map<std::uint32_t, std::uint32_t> offsets;
  for (std::uint32_t f = 0; f < fields; ++f) offsets[4 * f] = 4 * (f + (f >= inserted ? 1 : 0));
  static const char* const globals[] = {"_u", "_v", "_w"};
  // Each number drawn in its own statement: the operands of one expression
  // are evaluated in no fixed order.
  const auto statement = [&](std::size_t i) -> std::string {
    const std::uint32_t form = below(random, i == 0 ? 5 : 6);
    const std::string number = std::to_string(3 + below(random, 4000));
    const std::string global = tag + globals[below(random, 3)];
    switch (form) {
      case 0: return "x = x * " + number + " + " + global + ";";
      case 1: return "x ^= x >> " + std::to_string(1 + below(random, 9)) + ";";
      case 2: return global + " += x;";
      case 3: return "if (x > " + number + ") x -= " + global + ";";
      case 4: return "x += " + tag + "_context->f" + std::to_string(1 + below(random, fields - 1)) + ";";
      default: return "x += " + tag + "_work_" + names[below(random, static_cast<std::uint32_t>(i))] + "(x);";
    }
  };
  std::vector<std::vector<std::string>> bodies(count);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0, n = 3 + below(random, 3); k < n; ++k) bodies[i].push_back(statement(i));
  }
  std::vector<std::vector<std::string>> bodies_b = bodies;
  const std::size_t grown = below(random, static_cast<std::uint32_t>(count));
  const std::uint32_t at = below(random, static_cast<std::uint32_t>(bodies_b[grown].size()));
  bodies_b[grown].insert(bodies_b[grown].begin() + at, tag + "_w ^= x + " + std::to_string(5 + below(random, 90)) + ";");
  const std::size_t changed = below(random, static_cast<std::uint32_t>(count));
  bodies_b[changed].back() = statement(0);
  const std::size_t renamed = below(random, static_cast<std::uint32_t>(count));
  c.renamed[tag + "_work_" + names[renamed]] = tag + "_work_" + names[renamed] + "_v2";
  for (bool b : {false, true}) {
    for (std::size_t i = 0; i < count; ++i) {
      std::string name = tag + "_work_" + names[i];
      // A renamed worker keeps its callers: they are written with its new name.
      if (b && c.renamed.contains(name)) name = c.renamed.at(name);
      std::string text = "KEEP int " + name + "(int x) {";
      for (std::string line : (b ? bodies_b : bodies)[i]) {
        const std::string old_call = tag + "_work_" + names[renamed] + "(";
        if (b && line.find(old_call) != std::string::npos) {
          line.replace(line.find(old_call), old_call.size(), c.renamed.at(tag + "_work_" + names[renamed]) + "(");
        }
        text += " " + line;
      }
      (b ? c.source_b : c.source_a) += text + " return x; }\n";
    }
  }
  for (const std::string& n : names) {
    c.shape_of[tag + "_work_" + n] = "distinct workers";
    c.field_offsets[tag + "_work_" + n] = offsets;
  }
}


// kernel32 functions of no argument the client imports: called through
// their IAT slots (declared dllimport) or through the linker's thunks.
const std::vector<std::string> slot_imports = {"GetTickCount", "GetCurrentProcessId", "GetACP", "GetOEMCP",
                                               "GetVersion"};
const std::vector<std::string> thunk_imports = {"GetCurrentThreadId", "GetLastError", "GetProcessHeap",
                                                "GetCurrentProcess", "GetCommandLineA"};

// The names the map gives an import's call: its slot, and its thunk.
void imported(Client& c, const std::string& name) {
  c.imports.insert("__imp_" + name);
  c.imports.insert(name);
}

// How a look-alike calls its import (`@` the import, `#` the function's tag):
// `call [rip+slot]`, a tail `jmp [rip+slot]`, `call thunk`, the slot loaded
// into a register and called twice, and `mov rax,[slot]; jmp rax`.
struct CallForm {
  const char* name;
  bool through_thunk;
  const char* body;
};
const CallForm call_forms[] = {
    {"direct", false, "int #(int x) { return x * 5 + (int)@(); }"},
    {"tail", false, "DWORD #(int x) { $n += x; return @(); }"},
    {"thunk", true, "int #(int x) { return x * 5 + (int)@(); }"},
    {"twice", false, "DWORD #(void) { DWORD a = @(); $n += a; return a + @(); }"},
    {"register tail", false, "DWORD #(int x) { clock_fn f = @; __asm__(\"\" : \"+r\"(f)); $n += x; return f(); }"},
};

std::string replaced(std::string text, char mark, const std::string& with) {
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size())) {
    text.replace(at, 1, with);
  }
  return text;
}

// Functions alike but for the import each calls, in two call forms; B lays
// them out in another order and adds one of another import.
void import_twins(std::uint32_t& random, const std::string& tag, Client& c) {
  std::vector<std::size_t> forms(std::size(call_forms));
  std::iota(forms.begin(), forms.end(), 0);
  shuffle(random, forms);
  forms.resize(2);
  for (std::size_t form : forms) {
    const CallForm& f = call_forms[form];
    const std::string group = tag + "_" + std::to_string(form);
    std::vector<std::string> imports = f.through_thunk ? thunk_imports : slot_imports;
    shuffle(random, imports);
    const std::size_t count = 3 + below(random, 2);
    both(c, "int " + group + "_n;\n");
    c.data.push_back(group + "_n");
    const auto function = [&](std::size_t i) {
      const std::string name = group + "_via_" + imports[i];
      return "KEEP " + replaced(replaced(replaced(f.body, '#', name), '@', imports[i]), '$', group + "_") + "\n";
    };
    std::vector<std::size_t> order_b(count);
    std::iota(order_b.begin(), order_b.end(), 0);
    shuffle(random, order_b);
    order_b.insert(order_b.begin() + below(random, static_cast<std::uint32_t>(count + 1)), count);
    for (std::size_t i = 0; i < count; ++i) {
      c.source_a += function(i);
      c.shape_of[group + "_via_" + imports[i]] = std::string("look-alikes told apart by an import (") + f.name + ")";
    }
    for (std::size_t i : order_b) c.source_b += function(i);
    for (std::size_t i = 0; i <= count; ++i) imported(c, imports[i]);
  }
}

// Sentences of the client's texts.
std::string sentence(std::uint32_t& random) {
  const std::vector<std::string> w = deal(random, 3);
  return "the " + w[0] + " of the " + w[1] + " calls for " + w[2];
}

// Functions alike but for the text each hands to an import, a text only it
// refers to; B lays them out in another order, adds one and rewords a text.
void text_owners(std::uint32_t& random, const std::string& tag, Client& c) {
  const std::size_t count = 3 + below(random, 2);
  std::vector<std::string> texts(count + 1);
  for (std::string& t : texts) t = sentence(random);
  std::vector<std::string> texts_b = texts;
  texts_b[below(random, static_cast<std::uint32_t>(count))] += " again";
  std::vector<std::size_t> order_b(count);
  std::iota(order_b.begin(), order_b.end(), 0);
  shuffle(random, order_b);
  order_b.insert(order_b.begin() + below(random, static_cast<std::uint32_t>(count + 1)), count);
  both(c, "int " + tag + "_said;\n");
  c.data.push_back(tag + "_said");
  for (bool b : {false, true}) {
    std::string& source = b ? c.source_b : c.source_a;
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    if (b) order = order_b;
    for (std::size_t i : order) {
      const std::string n = std::to_string(i);
      source += "const char " + tag + "_text" + n + "[] = \"" + (b ? texts_b : texts)[i] + "\";\n";
    }
    for (std::size_t i : order) {
      const std::string n = std::to_string(i);
      source += "KEEP void " + tag + "_say" + n + "(int x) { " + tag + "_said += x; OutputDebugStringA(" + tag +
                "_text" + n + "); }\n";
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    c.shape_of[tag + "_say" + std::to_string(i)] = "texts of their own";
    c.data.push_back(tag + "_text" + std::to_string(i));
  }
  imported(c, "OutputDebugStringA");
}

// A function whose import tells it from its look-alike; B moves its body
// into a helper and gives the name a cache of its own.
void import_body_moved(std::uint32_t& random, const std::string& tag, Client& c) {
  std::vector<std::string> imports = slot_imports;
  shuffle(random, imports);
  for (const char* d : {"_last", "_memo", "_hits"}) {
    both(c, "int " + tag + d + ";\n");
    c.data.push_back(tag + d);
  }
  const auto body = [&](const std::string& name, const std::string& import) {
    return "KEEP int " + name + "(int x) { return (x * 9) ^ (int)" + import + "(); }\n";
  };
  c.source_a += body(tag + "_stamp", imports[0]);
  c.source_b += body(tag + "_stamp_body", imports[0]) + "KEEP int " + tag + "_stamp(int x) { if (x == " + tag +
                "_last) { " + tag + "_hits++; return " + tag + "_memo; } " + tag + "_last = x; " + tag + "_memo = " +
                tag + "_stamp_body(x); return " + tag + "_memo; }\n";
  both(c, body(tag + "_stamp_alike", imports[1]));
  both(c, "KEEP int " + tag + "_stamp_use(int x) { return " + tag + "_stamp(x) + " + tag + "_stamp_alike(x); }\n");
  for (const char* f : {"_stamp", "_stamp_alike", "_stamp_use"}) c.shape_of[tag + f] = "import body moved into a helper";
  imported(c, imports[0]);
  imported(c, imports[1]);
}

// Two look-alikes told apart by their imports, which B swaps; each keeps
// its caller.
void swapped_imports(std::uint32_t& random, const std::string& tag, Client& c) {
  std::vector<std::string> imports = slot_imports;
  shuffle(random, imports);
  const auto pair = [&](const std::string& first, const std::string& second) {
    return "KEEP int " + tag + "_left(int x) { return x * 11 + (int)" + first + "(); }\nKEEP int " + tag +
           "_right(int x) { return x * 11 + (int)" + second + "(); }\n";
  };
  c.source_a += pair(imports[0], imports[1]);
  c.source_b += pair(imports[1], imports[0]);
  both(c, "int " + tag + "_seen;\nKEEP void " + tag + "_on_left(int x) { " + tag + "_seen += " + tag +
              "_left(x); }\nKEEP void " + tag + "_on_right(int x) { " + tag + "_seen ^= " + tag + "_right(x); }\n");
  c.data.push_back(tag + "_seen");
  for (const char* f : {"_left", "_right", "_on_left", "_on_right"}) c.shape_of[tag + f] = "swapped imports";
  imported(c, imports[0]);
  imported(c, imports[1]);
}

// A name A's source folds onto its callee (an alias), given a body of its
// own in B that calls the callee; each name keeps its caller.
void folded_name(std::uint32_t& random, const std::string& tag, Client& c) {
  const std::string import = slot_imports[below(random, static_cast<std::uint32_t>(slot_imports.size()))];
  both(c, "int " + tag + "_calls;\nKEEP int " + tag + "_core(int x) { return (x << 2) - (int)" + import + "(); }\n");
  c.data.push_back(tag + "_calls");
  c.source_a += "extern int " + tag + "_entry(int) __attribute__((alias(\"" + tag + "_core\")));\n";
  c.source_b += "KEEP int " + tag + "_entry(int x) { " + tag + "_calls++; return " + tag + "_core(x) + 1; }\n";
  both(c, "KEEP int " + tag + "_by_entry(int x) { return " + tag + "_entry(x) * 3; }\nKEEP int " + tag +
              "_by_core(int x) { return " + tag + "_core(x) * 7; }\n");
  c.folded[tag + "_entry"] = tag + "_core";
  c.calls_in_b[tag + "_by_entry"] = tag + "_entry";
  for (const char* f : {"_core", "_by_entry", "_by_core"}) c.shape_of[tag + f] = "a folded name comes apart";
  imported(c, import);
}

// Near look-alikes (the second reads one field more) called by the two
// arms of one dispatcher; B inserts a field before theirs and tests the
// arms in the other order, so the dispatcher's first call now reaches the
// other look-alike (a type switch's arms reordered).
void swapped_lookalike_calls(std::uint32_t& random, const std::string& tag, Client& c) {
  const std::vector<std::string> names = deal(random, 2);
  const std::string first = tag + "_read_" + names[0], second = tag + "_read_" + names[1];
  const std::string scale = std::to_string(3 + below(random, 60)), mix = std::to_string(1 + below(random, 7));
  const auto kind = [&](int k) { return tag + "_kind == " + std::to_string(k); };
  for (bool b : {false, true}) {
    std::string& source = b ? c.source_b : c.source_a;
    source += "struct " + tag + "_src {" + std::string(b ? " int added;" : "") + " int seed; int state; int extra; };\n";
    source += "struct " + tag + "_src *" + tag + "_source;\nint " + tag + "_kind;\nint " + tag + "_last;\n";
    const std::string body = "struct " + tag + "_src *p = " + tag + "_source; int r = p->state * n + " + scale +
                             "; r ^= r >> " + mix + "; return r + p->seed";
    source += "KEEP int " + first + "(int n) { " + body + "; }\n";
    source += "KEEP int " + second + "(int n) { " + body + " + p->extra; }\n";
    const std::string one = "if (" + kind(1) + ") r = " + first + "(n);", two = "if (" + kind(2) + ") r = " + second + "(n);";
    source += "KEEP int " + tag + "_read(int n) { int r = 0; " + (b ? two + " else " + one : one + " else " + two) +
              " " + tag + "_last = r; return r; }\n";
  }
  // seed, state, extra: each one field on in B.
  const std::map<std::uint32_t, std::uint32_t> offsets = {{0, 4}, {4, 8}, {8, 12}};
  for (const std::string& f : {first, second}) c.field_offsets[f] = offsets;
  for (const std::string& f : {first, second, tag + "_read"}) c.shape_of[f] = "near look-alikes whose calls swapped";
  for (const char* d : {"_source", "_kind", "_last"}) c.data.push_back(tag + d);
}

}  // namespace

// A callee B inlines into its caller (its body forced inline, the name no
// longer kept): B holds neither its code as a function nor the call.
void callee_inlined(std::uint32_t& random, const std::string& tag, Client& c) {
  for (const char* d : {"_g", "_acc"}) {
    both(c, "int " + tag + d + ";\n");
    c.data.push_back(tag + d);
  }
  const std::string k = std::to_string(3 + below(random, 40)), shift = std::to_string(1 + below(random, 5));
  const std::string body = " int " + tag + "_mix(int v) { int r = v * " + k + " + " + tag + "_g; r ^= r >> " + shift +
                           "; return r - " + tag + "_acc; }\n";
  c.source_a += "KEEP" + body;
  c.source_b += "static inline __attribute__((always_inline))" + body;
  both(c, "KEEP int " + tag + "_post(int v) { return (v << 3) - " + tag + "_g; }\n");
  both(c, "KEEP int " + tag + "_step(int v) { " + tag + "_acc += " + tag + "_mix(v); " + tag + "_acc ^= " + tag +
              "_post(v + 2); return " + tag + "_acc; }\n");
  for (const char* f : {"_mix", "_post", "_step"}) c.shape_of[tag + f] = "callee inlined into its caller";
  c.gone.insert(tag + "_mix");
}

// A callee B removes with its call: the caller goes on without it.
void callee_removed(std::uint32_t& random, const std::string& tag, Client& c) {
  for (const char* d : {"_log", "_acc"}) {
    both(c, "int " + tag + d + ";\n");
    c.data.push_back(tag + d);
  }
  const std::string k = std::to_string(3 + below(random, 40));
  c.source_a += "KEEP int " + tag + "_trace(int v) { " + tag + "_log ^= v * " + k + "; return " + tag + "_log; }\n";
  const auto run = [&](const std::string& first) {
    return "KEEP int " + tag + "_run(int v) { int r = " + first + "; " + tag + "_acc += r + (v << 2); return " + tag +
           "_acc; }\n";
  };
  c.source_a += run(tag + "_trace(v)");
  c.source_b += run("v ^ " + tag + "_acc");
  for (const char* f : {"_trace", "_run"}) c.shape_of[tag + f] = "callee removed with its call";
  c.gone.insert(tag + "_trace");
}

// The first rows of the table, which neither import nor hold texts.
constexpr std::size_t shapes_without_imports = 10;
// The shapes before the ones added later, which draw after them so that a
// seed's code of the earlier ones stays as it was.
constexpr std::size_t first_shapes = 16;

// The entry: it calls every function the build keeps, in the order the
// source defines them, as a client's code reaches its functions (a leaf
// without an exception-table entry is known by its callers).
std::string entry_calling_all(const std::string& source) {
  // What a function returns is summed and returned: a call whose value
  // nobody uses of a function without side effects is no call after -O2.
  static const std::regex kept(R"(KEEP (int|void) (\w+)\((void|int \w+)\))");
  std::string body;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), kept); it != std::sregex_iterator(); ++it) {
    const std::string call = (*it)[2].str() + ((*it)[3].str() == "void" ? "()" : "(1)");
    body += ((*it)[1].str() == "int" ? "  sum += " : "  ") + call + ";\n";
  }
  return "KEEP int client_entry(void) {\n  int sum = 0;\n" + body + "  return sum;\n}\n";
}

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> table = {
      {"sse table run", sse_table_run},
      {"caller with a swapped callee", caller_swapped_callee},
      {"body moved into a helper", body_moved_into_helper},
      {"accessor row", accessor_row},
      {"global getter row", global_row},
      {"struct field row", struct_global_row},
      {"scalar table run", scalar_table_run},
      {"functions differing in a constant", constant_twins},
      {"functions differing in order", order_twins},
      {"distinct workers", distinct_workers},
      {"look-alikes told apart by an import", import_twins},
      {"texts of their own", text_owners},
      {"import body moved into a helper", import_body_moved},
      {"swapped imports", swapped_imports},
      {"a folded name comes apart", folded_name},
      {"near look-alikes whose calls swapped", swapped_lookalike_calls},
      {"callee inlined into its caller", callee_inlined},
      {"callee removed with its call", callee_removed},
  };
  return table;
}

Client generate(std::uint32_t seed) {
  std::uint32_t random = seed * 2654435761u + 1;  // never 0, which xorshift keeps
  if (random == 0) random = 1;
  Client c;
  both(c, "/* generated */\n#define KEEP __attribute__((noinline, noclone, used))\ntypedef int (*getter)(void);\n"
          "typedef unsigned long DWORD;\ntypedef DWORD (*clock_fn)(void);\n"
          "__declspec(dllimport) void OutputDebugStringA(const char*);\n");
  for (const std::string& i : slot_imports) both(c, "__declspec(dllimport) DWORD " + i + "(void);\n");
  for (const std::string& i : thunk_imports) both(c, "DWORD " + i + "(void);\n");
  // The shapes without imports first, in the order their seeds always had,
  // so that a seed's code of them stays as it was; then the others, and
  // last the shapes added since.
  for (const auto& [first, last] : {std::pair<std::size_t, std::size_t>{0, shapes_without_imports},
                                    {shapes_without_imports, first_shapes},
                                    {first_shapes, shapes().size()}}) {
    std::vector<std::size_t> order(last - first);
    std::iota(order.begin(), order.end(), first);
    shuffle(random, order);
    for (std::size_t i : order) shapes()[i].emit(random, "s" + std::to_string(i), c);
  }
  c.source_a += entry_calling_all(c.source_a);
  c.source_b += entry_calling_all(c.source_b);
  return c;
}

}  // namespace kelbrin::e2e::generated
