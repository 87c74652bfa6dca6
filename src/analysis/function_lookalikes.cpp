#include "analysis/function_lookalikes.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>

#include "analysis/coverage.h"
#include "analysis/function_code.h"
#include "analysis/instruction_forms.h"
#include "analysis/literal_text.h"
#include "analysis/locator/function_extent.h"
#include "analysis/locator/proven_functions.h"
#include "analysis/window_margin.h"

namespace kelbrin::analysis {
namespace {

// The form of every instruction code: its mnemonic and selector ("w64",
// "v128", "rel8.64").
const std::vector<InstructionForm>& forms_by_code() {
  static const std::vector<InstructionForm> table = [] {
    std::vector<InstructionForm> out;
    for (const InstructionForm form : instruction_forms()) {
      if (form.code >= out.size()) out.resize(form.code + 1);
      out[form.code] = form;
    }
    return out;
  }();
  return table;
}

std::string_view selector_of(std::uint32_t code) {
  const auto& table = forms_by_code();
  return code < table.size() ? table[code].selector : std::string_view();
}

// The class of an instruction code: what normalisation keeps of an
// instruction before its operands are read, and the head of its normalised
// form, so that two instructions of one form are always of one class and
// the table's first, operand-free key can never tell them apart. Padding
// has none. Add, sub, lea, mov and xor are one class per width group
// (`sub r, imm` and `lea r, [r + imm]` are adds, `mov r, 0`, `xor r, r`
// and `sub r, r` zeroings, whose 64-bit width is 32); a branch keeps no
// encoding, whether its target lies in the RVA space or not.
std::string class_of(const InstructionForm& form) {
  const std::string_view mnemonic = form.mnemonic;
  if (mnemonic == "Nop" || mnemonic == "Int3") return {};
  if (mnemonic == "Add" || mnemonic == "Sub" || mnemonic == "Lea" || mnemonic == "Mov" ||
      mnemonic == "Xor") {
    const std::string_view width = form.selector == "w8" ? "8" : form.selector == "w16" ? "16" : "";
    return "add/sub/lea/mov/xor" + std::string(width);
  }
  const bool branch = mnemonic.starts_with('J') || mnemonic == "Call" || mnemonic.starts_with("Loop") ||
                      mnemonic == "Xbegin";
  return branch ? std::string(mnemonic) : std::string(mnemonic) + " " + std::string(form.selector);
}

std::uint64_t fnv1a(std::string_view text, std::uint64_t h = 14695981039346656037ull) {
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// The key of a normalised form or class (0 for padding's empty one).
std::uint64_t key_of(std::string_view text) {
  if (text.empty()) return 0;
  const std::uint64_t h = fnv1a(text);
  return h == 0 ? 1 : h;
}

// Every code's class and its key, made once.
struct CodeClasses {
  std::vector<std::string> texts;
  std::vector<std::uint64_t> keys;
  std::vector<bool> adds;  // the class that holds add, sub and lea
};

const CodeClasses& code_classes() {
  static const CodeClasses table = [] {
    CodeClasses out;
    for (const InstructionForm& form : forms_by_code()) {
      out.texts.push_back(class_of(form));
      out.keys.push_back(key_of(out.texts.back()));
      out.adds.push_back(out.texts.back().starts_with("add/"));
    }
    return out;
  }();
  return table;
}

// An unknown code is a class of its own.
constexpr std::uint64_t unknown_class_key = 1;

std::uint64_t class_key(std::uint32_t code) {
  const CodeClasses& classes = code_classes();
  return code < classes.keys.size() ? classes.keys[code] : unknown_class_key;
}

std::string_view class_text(std::uint32_t code) {
  const CodeClasses& classes = code_classes();
  return code < classes.texts.size() ? std::string_view(classes.texts[code]) : "?";
}

bool add_class_code(std::uint32_t code) {
  const CodeClasses& classes = code_classes();
  return code < classes.adds.size() && classes.adds[code];
}

bool add_class(const InstructionFacts& i) { return add_class_code(i.code); }

std::uint64_t coarse_key(const InstructionFacts& i) { return class_key(i.code); }

// A register as normalisation sees it: its family (the 64-bit register it
// is part of), its width, and whether it keeps its name (the stack pointer,
// RIP, and registers no compiler allocates).
struct Register {
  std::string family;
  std::string width;
  bool fixed = false;
};

Register classify_register(std::string_view name) {
  static constexpr std::string_view legacy[] = {"AX", "BX", "CX", "DX", "SI", "DI", "BP", "SP"};
  const auto is_legacy = [&](std::string_view s) {
    return std::ranges::find(legacy, s) != std::end(legacy);
  };
  const auto general = [](std::string family, std::string width) {
    const bool sp = family == "SP";
    return Register{std::move(family), std::move(width), sp};
  };
  if (name.size() >= 2 && name[0] == 'R' && std::isdigit(static_cast<unsigned char>(name[1]))) {
    std::size_t k = 1;
    while (k < name.size() && std::isdigit(static_cast<unsigned char>(name[k]))) ++k;
    const std::string_view suffix = name.substr(k);
    const std::string family(name.substr(0, k));
    if (suffix.empty()) return general(family, "64");
    if (suffix == "D") return general(family, "32");
    if (suffix == "W") return general(family, "16");
    if (suffix == "L") return general(family, "8");
  }
  if (name.size() == 3 && (name[0] == 'R' || name[0] == 'E') && is_legacy(name.substr(1))) {
    return general(std::string(name.substr(1)), name[0] == 'R' ? "64" : "32");
  }
  if (name.size() == 2 && is_legacy(name)) return general(std::string(name), "16");
  if (name.size() == 2 && (name[1] == 'L' || name[1] == 'H') &&
      (name[0] == 'A' || name[0] == 'B' || name[0] == 'C' || name[0] == 'D')) {
    return general(std::string(1, name[0]) + "X", name[1] == 'L' ? "8" : "8h");
  }
  if (name.size() == 3 && name[2] == 'L' && is_legacy(name.substr(0, 2))) {
    return general(std::string(name.substr(0, 2)), "8");
  }
  for (const std::string_view v : {"XMM", "YMM", "ZMM"}) {
    if (name.starts_with(v) && name.size() > 3 &&
        std::isdigit(static_cast<unsigned char>(name[3]))) {
      return Register{"V" + std::string(name.substr(3)), std::string(v), false};
    }
  }
  return Register{std::string(name), "", true};
}

// Letters registers by first use inside one instruction.
class Lettering {
 public:
  std::string name(std::string_view reg) {
    const Register r = classify_register(reg);
    if (r.fixed) return r.family + r.width;
    auto it = std::ranges::find(families_, r.family);
    if (it == families_.end()) {
      families_.push_back(r.family);
      it = families_.end() - 1;
    }
    const char letter = static_cast<char>('a' + (it - families_.begin()) % 26);
    return (r.family.starts_with('V') ? "v" : "r") + r.width + letter;
  }

 private:
  std::vector<std::string> families_;
};

bool is_register(const DecodedOperand& o) { return o.kind == OperandKind::register_operand; }

bool same_register(const DecodedOperand& a, const DecodedOperand& b) {
  if (!is_register(a) || !is_register(b) || !a.register_name || !b.register_name) return false;
  const Register x = classify_register(*a.register_name);
  const Register y = classify_register(*b.register_name);
  return !x.fixed && x.family == y.family && x.width == y.width;
}

std::string zero_key(const DecodedOperand& reg) {
  Register r = classify_register(*reg.register_name);
  // A 32-bit write zeroes the whole register.
  if (r.width == "64") r.width = "32";
  return "Zero r" + r.width + "a";
}

// Instructions the one-after-another decode of a function takes at a time:
// its instructions are visited, never all held at once (a function of 4 MiB
// holds two million, a gigabyte decoded in full).
constexpr std::size_t full_code_chunk = 16384;
// Instructions before a store its link may reach back over: each member at
// most `max_link_lookback` before the one that reads it.
constexpr std::size_t link_context_instructions = max_link_instructions * max_link_lookback;

struct FullWalk {
  std::size_t instructions = 0;  // visited and kept
  bool known = false;
  bool limited = false;
};

// Visits the instructions of a function, fully decoded, in address order:
// its one-after-another decode where that is its code (function_code.h),
// else the instructions its control flow reaches, each decoded again in
// full. `restart` is called where those visited are not its code after all
// (the walk falls back, or fails): the caller drops what it took from them.
template <class Each, class Restart>
Result<FullWalk> walk_full_code(const AnalysisImage& input, const PdataFunction& f, Each&& each,
                                Restart&& restart) {
  FullWalk out;
  if (f.end <= f.begin) return out;
  auto bytes = read_rva_range(input, f.begin, f.end - f.begin);
  if (!bytes) return out;  // bytes not captured: nothing to compare
  const std::span<const std::uint8_t> all(*bytes);
  std::size_t covered = 0;
  bool linear = true;
  while (linear && covered < all.size() && out.instructions < function_code_instruction_limit) {
    const std::size_t want = std::min<std::size_t>(full_code_chunk, function_code_instruction_limit - out.instructions);
    auto chunk = decode_instruction_prefix(all.subspan(covered), f.begin + static_cast<std::uint32_t>(covered), want);
    if (!chunk || chunk->invalid_at || chunk->instructions.empty()) break;
    for (const DecodedInstruction& d : chunk->instructions) {
      if (is_near_jump_code(d.code) && !d.branch_rva) linear = false;
      covered += d.length;
      ++out.instructions;
      each(d);
    }
  }
  if (linear && covered == all.size()) {
    out.known = true;
    return out;
  }
  restart();
  out.instructions = 0;
  auto code = decode_function_code(*bytes, f.begin);
  if (!code) return out;
  out.limited = code->limited;
  for (const InstructionFacts& i : code->instructions) {
    auto one = decode_instructions(all.subspan(i.rva - f.begin, i.length), i.rva, 1);
    if (!one || one->size() != 1) {
      restart();
      return FullWalk{};
    }
    ++out.instructions;
    each(one->front());
  }
  out.known = !out.limited;
  return out;
}

// The same instructions as `walk_full_code`, with their search facts only.
struct FactsCode {
  std::vector<InstructionFacts> instructions;
  bool known = false;
};

FactsCode facts_code(const AnalysisImage& input, const PdataFunction& f) {
  FactsCode out;
  if (f.end <= f.begin) return out;
  auto bytes = read_rva_range(input, f.begin, f.end - f.begin);
  if (!bytes) return out;
  auto linear = decode_facts_prefix(*bytes, f.begin, function_code_instruction_limit);
  if (linear && !linear->invalid_at) {
    std::uint64_t covered = 0;
    bool computed_jump = false;
    for (const InstructionFacts& i : linear->instructions) {
      covered += i.length;
      if (is_near_jump_code(i.code) && !i.branch_rva) computed_jump = true;
    }
    if (covered == bytes->size() && !computed_jump) {
      out.instructions = std::move(linear->instructions);
      out.known = true;
      return out;
    }
  }
  auto code = decode_function_code(*bytes, f.begin);
  if (!code || code->limited) return out;
  out.instructions = std::move(code->instructions);
  out.known = true;
  return out;
}

std::uint64_t multiset_hash(std::vector<std::uint64_t>& keys) {
  std::ranges::sort(keys);
  std::uint64_t h = 14695981039346656037ull;
  for (const std::uint64_t k : keys) {
    h = fnv1a(std::string_view(reinterpret_cast<const char*>(&k), sizeof k), h);
  }
  return h;
}

std::uint32_t extent(const PdataFunction& f) { return f.end > f.begin ? f.end - f.begin : 0; }

bool similar_extent(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t larger = std::max(a, b), smaller = std::min(a, b);
  return larger - smaller <= larger / lookalike_extent_share + lookalike_extent_slack;
}

// The normalised form of `d` after its class (empty for padding), its
// registers lettered by `letters`. With `frame`, a memory operand off the
// stack or frame pointer is one off the frame whichever of the two it is.
std::string form_detail(const DecodedInstruction& d, Lettering& letters, bool frame) {
  const std::string_view mnemonic = d.mnemonic;
  if (class_text(d.code).empty()) return {};
  const std::vector<DecodedOperand>& ops = d.operands;
  const bool two = ops.size() >= 2;
  // `mov r, 0` and `xor r, r` (or `sub r, r`) put zero in a register.
  if (two && mnemonic == "Mov" && is_register(ops[0]) && ops[0].register_name &&
      is_immediate_kind(ops[1].kind) && ops[1].immediate == "0x0" &&
      !classify_register(*ops[0].register_name).fixed) {
    return zero_key(ops[0]);
  }
  if (two && (mnemonic == "Xor" || mnemonic == "Sub") && same_register(ops[0], ops[1])) {
    return zero_key(ops[0]);
  }
  const bool branch = std::ranges::any_of(ops, [](const DecodedOperand& o) {
    return is_near_branch_kind(o.kind);
  });
  std::string key(mnemonic);
  // `lea r, [r + imm]` adds a constant to r.
  if (mnemonic == "Lea" && two && is_register(ops[0]) && ops[0].register_name &&
      d.memory_index == no_register_name && !d.memory_rva &&
      d.memory_base != no_register_name) {
    const Register dest = classify_register(*ops[0].register_name);
    const Register base = classify_register(d.memory_base);
    if (!dest.fixed && dest.family == base.family && dest.width == base.width) {
      return "Add " + std::string(selector_of(d.code)) + " " + letters.name(*ops[0].register_name) +
             ", i";
    }
  }
  // `sub r, imm` is `add r, -imm`: the constant is masked either way.
  if (mnemonic == "Sub" && two && is_immediate_kind(ops.back().kind)) key = "Add";
  if (!branch) {
    key += ' ';
    key += selector_of(d.code);
  }
  bool first = true;
  for (const DecodedOperand& o : ops) {
    key += first ? " " : ", ";
    first = false;
    if (is_register(o)) {
      key += o.register_name ? letters.name(*o.register_name) : "r?";
    } else if (is_immediate_kind(o.kind)) {
      key += 'i';
    } else if (is_near_branch_kind(o.kind)) {
      key += 'b';
    } else if (o.kind == OperandKind::memory) {
      key += "m[";
      if (d.memory_rva) {
        key += "rip";
      } else {
        const bool off_frame = frame && (classify_register(d.memory_base).family == "SP" ||
                                         classify_register(d.memory_base).family == "BP");
        key += d.memory_base == no_register_name ? "-"
               : off_frame                       ? "frame"
                                                 : letters.name(d.memory_base);
        if (d.memory_index != no_register_name) {
          key += '+';
          key += letters.name(d.memory_index);
          key += '*';
          key += std::to_string(d.memory_index_scale);
        }
      }
      key += ']';
    } else {
      key += operand_kind_name(o.kind);
    }
  }
  return key;
}

}  // namespace

std::string normalised_instruction(const DecodedInstruction& d) {
  Lettering letters;
  std::string detail = form_detail(d, letters, false);
  if (detail.empty()) return {};
  return std::string(class_text(d.code)) + ": " + detail;
}

std::uint64_t normalised_key(const DecodedInstruction& d) { return key_of(normalised_instruction(d)); }

std::uint64_t normalised_sequence_key(std::span<const DecodedInstruction* const> code) {
  Lettering letters;
  std::string text;
  for (const DecodedInstruction* d : code) {
    text += class_text(d->code);
    text += ": ";
    text += form_detail(*d, letters, true);
    text += "; ";
  }
  return key_of(text);
}

std::string allocated_register_family(std::string_view name) {
  const Register r = classify_register(name);
  return r.fixed ? std::string() : r.family;
}

LookalikeTable::LookalikeTable(const AnalysisImage& input) : input_(input) {
  const std::vector<PdataFunction> leaves = leaf_functions(input);
  functions_.reserve(input.pdata_functions.size() + leaves.size());
  std::ranges::merge(input.pdata_functions, leaves, std::back_inserter(functions_), {}, &PdataFunction::begin,
                     &PdataFunction::begin);
  fingerprints_.resize(functions_.size());
  by_extent_.resize(functions_.size());
  for (std::uint32_t i = 0; i < by_extent_.size(); ++i) by_extent_[i] = i;
  std::ranges::stable_sort(by_extent_, {}, [&](std::uint32_t i) { return extent(functions_[i]); });
}

LookalikeTable::~LookalikeTable() = default;

ProvenFunctions& LookalikeTable::proven_functions() {
  if (!proven_) proven_ = std::make_unique<ProvenFunctions>(input_, *this);
  return *proven_;
}

const PdataFunction* LookalikeTable::function_at(std::uint32_t begin) const {
  const auto at = std::ranges::lower_bound(functions_, begin, {}, &PdataFunction::begin);
  return at != functions_.end() && at->begin == begin ? &*at : nullptr;
}

const PdataFunction* LookalikeTable::function_containing(std::uint32_t rva) const {
  const auto after = std::ranges::upper_bound(functions_, rva, {}, &PdataFunction::begin);
  if (after == functions_.begin()) return nullptr;
  const PdataFunction& f = *std::prev(after);
  return rva < f.end ? &f : nullptr;
}

std::vector<PdataFunction> LookalikeTable::parts(const PdataFunction& f) {
  if (!std::ranges::binary_search(input_.pdata_functions, f.begin, {}, &PdataFunction::begin)) return {f};  // a leaf
  if (!parts_) parts_ = function_parts_table(input_);
  return function_parts(input_, *parts_, entry_index(input_, f));
}

Result<LookalikeTable::Code> LookalikeTable::code(const PdataFunction& f, SearchBudget& budget) {
  if (const auto kept = codes_.find(f.begin); kept != codes_.end()) return *kept->second;
  auto out = std::make_unique<Code>();
  // Links are found in windows of the walk, each after the instructions its
  // last ones may reach back to: a link reaches back only, so one found in
  // the window is the link the whole function holds.
  std::vector<DecodedInstruction> window;
  std::size_t window_start = 0, carried = 0;
  const auto take_links = [&] {
    for (CodeLink& link : code_links(window)) {
      if (link.members.empty() || link.members.back() < carried) continue;
      for (std::size_t& m : link.members) m += window_start;
      out->links.push_back(std::move(link));
    }
    const std::size_t keep = std::min(window.size(), link_context_instructions);
    window_start += window.size() - keep;
    window.erase(window.begin(), window.end() - static_cast<std::ptrdiff_t>(keep));
    carried = keep;
  };
  KELBRIN_TRY(const FullWalk full, walk_full_code(
                                       input_, f,
                                       [&](const DecodedInstruction& d) {
                                         out->rvas.push_back(d.rva);
                                         out->keys.push_back(normalised_key(d));
                                         window.push_back(d);
                                         if (window.size() >= link_context_instructions + full_code_chunk) {
                                           take_links();
                                         }
                                       },
                                       [&] {
                                         out->rvas.clear();
                                         out->keys.clear();
                                         out->links.clear();
                                         window.clear();
                                         window_start = carried = 0;
                                       }));
  if (!window.empty()) take_links();
  KELBRIN_CHECK(budget.spend(decode_comparisons * full.instructions, Cost::decoding));
  out->limited = full.limited;
  // Past the bound the code is given to this question only, and decoded
  // again for the next.
  if (kept_code_instructions_ + full.instructions > max_kept_code_instructions) return std::move(*out);
  kept_code_instructions_ += full.instructions;
  return *(codes_[f.begin] = std::move(out));
}

Result<FunctionFingerprint> LookalikeTable::fingerprint(std::size_t index, SearchBudget& budget) {
  if (fingerprints_[index]) return *fingerprints_[index];
  const PdataFunction& f = functions_[index];
  if (decoded_bytes_ + extent(f) > max_lookalike_table_bytes) {
    return FunctionFingerprint{};  // not kept: unknown, not "unlike"
  }
  decoded_bytes_ += extent(f);
  const FactsCode facts = facts_code(input_, f);
  KELBRIN_CHECK(budget.spend(decode_comparisons * std::max<std::size_t>(facts.instructions.size(), 1),
                             Cost::decoding));
  FunctionFingerprint fp;
  if (facts.known) {
    std::vector<std::uint64_t> keys, reduced;
    keys.reserve(facts.instructions.size());
    for (const InstructionFacts& i : facts.instructions) {
      const std::uint64_t k = coarse_key(i);
      if (k == 0) continue;
      keys.push_back(k);
      if (!add_class(i)) reduced.push_back(k);
    }
    fp.instructions = keys.size();
    fp.coarse = multiset_hash(keys);
    fp.reduced = multiset_hash(reduced);
    fp.known = !keys.empty();
  }
  fingerprints_[index] = fp;
  return fp;
}

Result<std::uint64_t> LookalikeTable::normalised_hash(std::size_t index, SearchBudget& budget) {
  FunctionFingerprint& fp = *fingerprints_[index];
  if (fp.hashed) return fp.hash;
  std::vector<std::uint64_t> keys;
  keys.reserve(fp.instructions);
  KELBRIN_TRY(const FullWalk full, walk_full_code(
                                       input_, functions_[index],
                                       [&](const DecodedInstruction& d) {
                                         if (const std::uint64_t k = normalised_key(d); k != 0) keys.push_back(k);
                                       },
                                       [&] { keys.clear(); }));
  KELBRIN_CHECK(budget.spend(decode_comparisons * std::max<std::size_t>(full.instructions, 1), Cost::decoding));
  // A decode that no longer gives the same instructions compares as unlike.
  fp.hash = full.known && keys.size() == fp.instructions ? multiset_hash(keys) : index + 1;
  fp.hashed = true;
  return fp.hash;
}

Result<const std::vector<std::uint64_t>*> LookalikeTable::sorted_keys(std::size_t index,
                                                                      SearchBudget& budget) {
  if (const auto kept = sorted_keys_.find(index); kept != sorted_keys_.end()) return &kept->second;
  std::vector<std::uint64_t> keys, adds, adds_or_moves;
  KELBRIN_TRY(const FullWalk full,
              walk_full_code(
                  input_, functions_[index],
                  [&](const DecodedInstruction& d) {
                    Lettering letters;
                    const std::string detail = form_detail(d, letters, false);
                    if (detail.empty()) return;
                    const std::uint64_t k = key_of(std::string(class_text(d.code)) + ": " + detail);
                    keys.push_back(k);
                    if (add_class_code(d.code)) adds_or_moves.push_back(k);
                    // An add of a constant to a register no compiler keeps
                    // fixed (not the stack pointer's frame size).
                    if (detail.starts_with("Add ") && detail.ends_with(", i") && !d.operands.empty() &&
                        is_register(d.operands[0]) && d.operands[0].register_name &&
                        !classify_register(*d.operands[0].register_name).fixed) {
                      adds.push_back(k);
                    }
                  },
                  [&] {
                    keys.clear();
                    adds.clear();
                    adds_or_moves.clear();
                  }));
  KELBRIN_CHECK(budget.spend(decode_comparisons * std::max<std::size_t>(full.instructions, 1), Cost::decoding));
  if (full.known) {
    constant_add_keys_.insert(adds.begin(), adds.end());
    add_class_keys_.insert(adds_or_moves.begin(), adds_or_moves.end());
    std::ranges::sort(keys);
  } else {
    keys.clear();
  }
  return &(sorted_keys_[index] = std::move(keys));
}

Result<bool> LookalikeTable::one_key_apart(std::size_t a, std::size_t b, bool near, SearchBudget& budget) {
  KELBRIN_TRY(const std::vector<std::uint64_t>* x, sorted_keys(a, budget));
  KELBRIN_TRY(const std::vector<std::uint64_t>* y, sorted_keys(b, budget));
  if (x->empty() || y->empty()) return false;
  const std::vector<std::uint64_t>& more = x->size() > y->size() ? *x : *y;
  const std::vector<std::uint64_t>& fewer = x->size() > y->size() ? *y : *x;
  if (more.size() > fewer.size() + 1) return false;
  std::vector<std::uint64_t> extra, missing;
  std::ranges::set_difference(more, fewer, std::back_inserter(extra));
  std::ranges::set_difference(fewer, more, std::back_inserter(missing));
  const auto moved = [&](std::uint64_t k) { return near && add_class_keys_.contains(k); };
  if (more.size() == fewer.size()) {  // one instruction for another
    return near && extra.size() == 1 && missing.size() == 1 && moved(extra.front()) && moved(missing.front());
  }
  return extra.size() == 1 && missing.empty() && (constant_add_keys_.contains(extra.front()) || moved(extra.front()));
}

Result<LookalikeTable::Family> LookalikeTable::band_members(std::size_t own, bool near, SearchBudget& budget) {
  const auto& functions = functions_;
  const FunctionFingerprint mine = *fingerprints_[own];
  KELBRIN_TRY(const std::uint64_t mine_hash, normalised_hash(own, budget));
  const std::uint32_t length = extent(functions[own]);
  Family out;
  out.members.push_back(functions[own].begin);
  const std::uint32_t slack = length / lookalike_extent_share + lookalike_extent_slack;
  const std::uint32_t low = length > slack ? length - slack : 0;
  const auto first = std::ranges::lower_bound(by_extent_, low, {}, [&](std::uint32_t i) {
    return extent(functions[i]);
  });
  std::uint64_t visited = 0;
  for (auto it = first; it != by_extent_.end(); ++it, ++visited) {
    const std::uint32_t other = extent(functions[*it]);
    if (other > length && !similar_extent(length, other)) break;
    if (*it == own || !similar_extent(length, other)) continue;
    KELBRIN_TRY(const FunctionFingerprint fp, fingerprint(*it, budget));
    if (!fp.known) {
      if (!fingerprints_[*it]) out.unknown = true;  // past the table's bound
      continue;
    }
    if (fp.coarse == mine.coarse && fp.instructions == mine.instructions) {
      KELBRIN_TRY(const std::uint64_t hash, normalised_hash(*it, budget));
      bool alike = hash == mine_hash;
      if (!alike && near) {
        KELBRIN_TRY(alike, one_key_apart(own, *it, near, budget));
      }
      if (alike) out.members.push_back(functions[*it].begin);
    } else if (fp.reduced == mine.reduced &&
               (fp.instructions == mine.instructions + 1 || mine.instructions == fp.instructions + 1)) {
      KELBRIN_TRY(const bool apart, one_key_apart(own, *it, near, budget));
      if (apart) out.members.push_back(functions[*it].begin);
    }
  }
  KELBRIN_CHECK(budget.spend(visited, Cost::lookalike_table));
  std::ranges::sort(out.members);
  return out;
}

Result<const LookalikeTable::Family*> LookalikeTable::family(std::size_t own, SearchBudget& budget) {
  const FunctionFingerprint mine = *fingerprints_[own];
  KELBRIN_TRY(const std::uint64_t mine_hash, normalised_hash(own, budget));
  // Every function of one extent and one normalised form has the same
  // look-alikes but for itself: they are looked for once.
  const FamilyKey key{extent(functions_[own]), mine.coarse, mine.reduced, mine.instructions, mine_hash};
  if (const auto kept = families_.find(key); kept != families_.end()) return &kept->second;
  KELBRIN_TRY(Family out, band_members(own, false, budget));
  return &(families_[key] = std::move(out));
}

Result<Lookalikes> LookalikeTable::lookalikes(const PdataFunction& f, SearchBudget& budget) {
  return alike(f, false, budget);
}

Result<Lookalikes> LookalikeTable::near_lookalikes(const PdataFunction& f, SearchBudget& budget) {
  return alike(f, true, budget);
}

Result<Lookalikes> LookalikeTable::alike(const PdataFunction& f, bool near, SearchBudget& budget) {
  Lookalikes out;
  const auto& functions = functions_;
  const auto at = std::ranges::lower_bound(functions, f.begin, {}, &PdataFunction::begin);
  if (at == functions.end() || at->begin != f.begin) {
    out.unknown = true;
    return out;
  }
  const auto own = static_cast<std::size_t>(at - functions.begin());
  KELBRIN_TRY(const FunctionFingerprint mine, fingerprint(own, budget));
  if (!mine.known) {
    out.unknown = true;
    return out;
  }
  Family near_ones;
  const Family* family = &near_ones;
  if (near) {
    KELBRIN_TRY(near_ones, band_members(own, true, budget));
  } else {
    KELBRIN_TRY(family, this->family(own, budget));
  }
  out.unknown = family->unknown;
  // The family less the function itself, which it holds once.
  const bool in_family = std::ranges::binary_search(family->members, f.begin);
  out.count = family->members.size() - (in_family ? 1 : 0);
  const auto others = [&](std::size_t most) {
    std::vector<std::uint32_t> list;
    list.reserve(std::min<std::size_t>(most, out.count));
    for (const std::uint32_t begin : family->members) {
      if (list.size() == most) break;
      if (begin != f.begin) list.push_back(begin);
    }
    return list;
  };
  KELBRIN_CHECK(budget.spend(1, Cost::lookalike_table));
  if (out.count <= max_listed_lookalikes) {
    out.members = others(max_listed_lookalikes);
    out.kept.assign(out.members.begin(),
                    out.members.begin() + static_cast<std::ptrdiff_t>(std::min(out.members.size(), max_kept_lookalikes)));
  } else {
    out.kept = others(max_kept_lookalikes);
  }
  return out;
}

Result<const LookalikeTable::Texts*> LookalikeTable::texts(const PdataFunction& f, SearchBudget& budget) {
  if (const auto kept = texts_.find(f.begin); kept != texts_.end()) return &kept->second;
  const FactsCode facts = facts_code(input_, f);
  KELBRIN_CHECK(budget.spend(decode_comparisons * std::max<std::size_t>(facts.instructions.size(), 1),
                             Cost::decoding));
  Texts out;
  out.complete = facts.known;
  out.texts = literal_texts(input_, facts.instructions);
  if (!names_) names_ = read_image_names(input_);
  KELBRIN_TRY(std::vector<std::string> reached, reached_names(input_, *names_, facts.instructions, budget));
  if (!reached.empty()) {
    out.texts.insert(out.texts.end(), std::make_move_iterator(reached.begin()),
                     std::make_move_iterator(reached.end()));
    std::ranges::sort(out.texts);
  }
  // What the table keeps for the run is bounded apart from the time spent.
  KELBRIN_CHECK(kept_texts_.spend(out.texts.size(), Cost::names));
  return &(texts_[f.begin] = std::move(out));
}

LookalikeTable& LookalikeTables::of(const AnalysisImage& input) {
  std::unique_ptr<LookalikeTable>& table = tables_[&input];
  if (!table) table = std::make_unique<LookalikeTable>(input);
  return *table;
}

}  // namespace kelbrin::analysis
