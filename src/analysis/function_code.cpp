#include "analysis/function_code.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <optional>
#include <string_view>

#include "analysis/coverage.h"
#include "analysis/instruction_forms.h"
#include "json/writer.h"

namespace kelbrin::analysis {
namespace {

// ---------------------------------------------------------------------------
// Registers by family: the 64-bit register an operand name is part of.

constexpr int no_family = -1;
constexpr int family_rax = 0;

struct FamilyNames {
  std::string_view names[5];
};

// Display names (x86_names.h) of the general-purpose registers.
constexpr std::array<FamilyNames, 16> family_names = {{
    {{"RAX", "EAX", "AX", "AL", "AH"}},
    {{"RCX", "ECX", "CX", "CL", "CH"}},
    {{"RDX", "EDX", "DX", "DL", "DH"}},
    {{"RBX", "EBX", "BX", "BL", "BH"}},
    {{"RSP", "ESP", "SP", "SPL", ""}},
    {{"RBP", "EBP", "BP", "BPL", ""}},
    {{"RSI", "ESI", "SI", "SIL", ""}},
    {{"RDI", "EDI", "DI", "DIL", ""}},
    {{"R8", "R8D", "R8W", "R8L", ""}},
    {{"R9", "R9D", "R9W", "R9L", ""}},
    {{"R10", "R10D", "R10W", "R10L", ""}},
    {{"R11", "R11D", "R11W", "R11L", ""}},
    {{"R12", "R12D", "R12W", "R12L", ""}},
    {{"R13", "R13D", "R13W", "R13L", ""}},
    {{"R14", "R14D", "R14W", "R14L", ""}},
    {{"R15", "R15D", "R15W", "R15L", ""}},
}};

int family_of(std::string_view name) {
  for (std::size_t f = 0; f < family_names.size(); ++f) {
    for (std::string_view n : family_names[f].names) {
      if (!n.empty() && n == name) return static_cast<int>(f);
    }
  }
  return no_family;
}

bool is_full_width(std::string_view name) {
  const int f = family_of(name);
  return f != no_family && family_names[static_cast<std::size_t>(f)].names[0] == name;
}

bool is_dword(std::string_view name) {
  const int f = family_of(name);
  return f != no_family && family_names[static_cast<std::size_t>(f)].names[1] == name;
}

// The family of operand `k` when it is a general-purpose register.
int operand_family(const DecodedInstruction& d, std::size_t k) {
  if (k >= d.operands.size() || d.operands[k].kind != OperandKind::register_operand) {
    return no_family;
  }
  return family_of(d.operands[k].register_name.value_or(""));
}

// Instructions that write general-purpose registers their operands do not
// name: a table read across one of them is not followed.
constexpr std::array<std::string_view, 29> hidden_writers = {
    "Cdq",   "Cqo",   "Cwd",  "Cbw",   "Cwde",   "Mul",    "Div",   "Idiv",  "Syscall",
    "Cpuid", "Rdtsc", "Rdtscp", "Xgetbv", "Movsb", "Movsw", "Movsd", "Movsq", "Stosb", "Stosw",
    "Stosd", "Stosq", "Lodsb", "Lodsw", "Lodsd", "Lodsq", "Cmpxchg", "Xadd", "Enter", "Leave"};

constexpr std::array<std::string_view, 5> reading_only = {"Cmp", "Test", "Bt", "Nop", "Push"};

// The registers a call may change (the Windows x64 convention's volatile
// ones: rax, rcx, rdx, r8 to r11).
bool call_clobbers(int family) {
  return family == 0 || family == 1 || family == 2 || (family >= 8 && family <= 11);
}

bool writes(const DecodedInstruction& d, int family) {
  if (d.mnemonic == "Call") return call_clobbers(family);
  if (std::ranges::find(hidden_writers, d.mnemonic) != hidden_writers.end()) return true;
  if (d.mnemonic == "Cdqe") return family == family_rax;
  if (d.mnemonic == "Imul" && d.operands.size() == 1) return true;
  if (d.mnemonic == "Xchg") return operand_family(d, 0) == family || operand_family(d, 1) == family;
  if (std::ranges::find(reading_only, d.mnemonic) != reading_only.end()) return false;
  if (d.mnemonic.starts_with("J")) return false;
  return operand_family(d, 0) == family;
}

bool is_register(const DecodedInstruction& d, std::size_t k) {
  return k < d.operands.size() && d.operands[k].kind == OperandKind::register_operand;
}

bool is_memory(const DecodedInstruction& d, std::size_t k) {
  return k < d.operands.size() && d.operands[k].kind == OperandKind::memory;
}

// A non-negative hexadecimal text of the decoder ("0xaeb6c") as a number.
std::optional<std::uint64_t> hex_value(const std::optional<std::string>& text) {
  if (!text || !text->starts_with("0x")) return std::nullopt;
  const std::string_view digits = std::string_view(*text).substr(2);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A table's RVA: the displacement of a memory operand with a base register.
std::optional<std::uint32_t> displacement_of(const DecodedInstruction& d) {
  const std::optional<std::uint64_t> value = hex_value(d.field_displacement);
  if (!value || *value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// The entries a `cmp x, N` followed by `next` lets through to the code
// after `next`: N + 1 past `ja`, N past `jae`.
std::optional<std::uint64_t> bound_of(const DecodedInstruction& cmp, const DecodedInstruction& next) {
  if (cmp.operands.size() != 2 || !is_immediate_kind(cmp.operands[1].kind)) return std::nullopt;
  const std::optional<std::uint64_t> bound = hex_value(cmp.immediate);
  if (!bound) return std::nullopt;
  if (next.mnemonic == "Jnbe") return *bound + 1;
  if (next.mnemonic == "Jnb") return *bound;
  return std::nullopt;
}

// The two instructions' memory operands name the same place.
bool same_memory(const DecodedInstruction& a, const DecodedInstruction& b) {
  return a.memory_base == b.memory_base && a.memory_index == b.memory_index &&
         a.memory_index_scale == b.memory_index_scale &&
         a.field_displacement == b.field_displacement && !a.memory_rva && !b.memory_rva;
}

// ---------------------------------------------------------------------------
// The walk over one function's bytes.

// Instructions no user-mode program runs (port I/O, privileged ones): a
// path that meets one is decoding data.
constexpr std::array<std::string_view, 22> system_mnemonics = {
    "In",    "Out",  "Insb",  "Insw",  "Insd",  "Outsb",  "Outsw", "Outsd",
    "Hlt",   "Cli",  "Sti",   "Iretd", "Iretq", "Rdmsr",  "Wrmsr", "Invd",
    "Wbinvd", "Lgdt", "Lidt", "Lldt",  "Clts",  "Sysexit"};

bool is_system_instruction(std::uint32_t code) {
  static const std::vector<std::uint32_t> codes = [] {
    std::vector<std::uint32_t> out;
    for (std::string_view m : system_mnemonics) {
      for (const InstructionForm form : instruction_forms_of(m)) out.push_back(form.code);
    }
    std::ranges::sort(out);
    return out;
  }();
  return std::ranges::binary_search(codes, code);
}

// The instruction's opcode, past its legacy and REX prefixes, is a near
// branch or call with a relative target (jmp, jcc, call, loop, jrcxz).
bool is_relative_branch(std::span<const std::uint8_t> instruction) {
  std::size_t k = 0;
  while (k < instruction.size()) {
    const std::uint8_t b = instruction[k];
    const bool legacy = b == 0x66 || b == 0x67 || b == 0xf2 || b == 0xf3 || b == 0x2e ||
                        b == 0x3e || b == 0x26 || b == 0x36 || b == 0x64 || b == 0x65;
    if (!legacy && (b & 0xf0) != 0x40) break;
    ++k;
  }
  if (k >= instruction.size()) return false;
  const std::uint8_t op = instruction[k];
  if (op == 0xe8 || op == 0xe9 || op == 0xeb || (op >= 0x70 && op <= 0x7f) ||
      (op >= 0xe0 && op <= 0xe3)) {
    return true;
  }
  return op == 0x0f && k + 1 < instruction.size() && (instruction[k + 1] & 0xf0) == 0x80;
}

// `jmp reg` or `jmp [reg...]`: a jump whose target the code computes.
bool is_register_jump(const InstructionFacts& i) {
  return i.code == jmp_code::rm64 && !i.memory_rva;
}

enum class ByteState : std::uint8_t { free, start, inside, table };

class Walk {
 public:
  Walk(std::span<const std::uint8_t> bytes, std::uint32_t begin)
      : bytes_(bytes), begin_(begin), state_(bytes.size(), ByteState::free) {}

  Result<void> run() {
    pending_.push_back(0);
    while (!pending_.empty() || !tables_.empty()) {
      while (!pending_.empty()) {
        const std::size_t at = pending_.back();
        pending_.pop_back();
        KELBRIN_CHECK(follow(at));
        if (limited_) return {};
      }
      // Tables are read once every path known so far is decoded, so that
      // the base register's load is found wherever the function keeps it.
      std::vector<std::vector<std::uint32_t>> paths = std::move(tables_);
      tables_.clear();
      for (const std::vector<std::uint32_t>& path : paths) read_table(path);
    }
    return {};
  }

  bool read_a_table() const { return read_table_; }
  /// A path met a branch out of the RVA space or a system instruction.
  bool implausible() const { return implausible_; }

  /// The instructions the walk kept, as runs, and the bytes it did not reach.
  FunctionLayout layout() const {
    FunctionLayout code;
    code.limited = limited_;
    code.count = count_;
    for (std::size_t k = 0; k < state_.size(); ++k) {
      if (state_[k] != ByteState::start) continue;
      std::size_t end = k + 1;
      while (end < state_.size() && state_[end] == ByteState::inside) ++end;
      std::vector<CodeRun>& runs = code.runs;
      if (runs.empty() || runs.back().end != rva(k) || runs.back().count == code_run_instructions) {
        runs.push_back({rva(k), rva(k), 0});
      }
      runs.back().end = rva(end);
      ++runs.back().count;
      k = end - 1;
    }
    if (limited_) return code;  // not every path was followed: nothing is known unreached
    for (const auto& [entry, target] : entries_) {
      if (state_[target - begin_] != ByteState::start) code.unfollowed.push_back({entry, target});
    }
    std::size_t k = 0;
    while (k < state_.size()) {
      if (state_[k] == ByteState::start || state_[k] == ByteState::inside) {
        ++k;
        continue;
      }
      // Unreached bytes, cut where a table the code reads begins or ends.
      const bool table = state_[k] == ByteState::table;
      std::size_t end = k;
      while (end < state_.size() && state_[end] != ByteState::start &&
             state_[end] != ByteState::inside && (state_[end] == ByteState::table) == table) {
        ++end;
      }
      // Where no instruction of the function decodes, none of it is code.
      const std::size_t clean = table || count_ == 0 ? end : clean_suffix(k, end);
      if (table) {
        code.unreached.push_back(
            {{rva(k), rva(end)},
             new_error(x86_error::decode_invalid, std::string(table_message_prefix) +
                                                      json::hex_address(rva(k)) +
                                                      std::string(table_message_suffix))});
      } else if (clean > k) {
        code.unreached.push_back({{rva(k), rva(clean)}, unreached_reason(k, clean)});
      }
      if (clean < end) {
        code.unreached.push_back({{rva(clean), rva(end)},
                                  new_error(code_unreached, std::string(unreached_message_prefix) +
                                                                json::hex_address(rva(clean)))});
      }
      k = end;
    }
    return code;
  }

 private:
  std::uint32_t rva(std::size_t offset) const {
    return static_cast<std::uint32_t>(begin_ + offset);
  }

  bool inside_function(std::uint32_t target) const {
    return target >= begin_ && target - begin_ < bytes_.size();
  }

  // Whether the instruction at `i` is one a program runs: no system
  // instruction, no relative branch out of the RVA space.
  bool plausible(const InstructionFacts& i, std::size_t at) const {
    return !is_system_instruction(i.code) &&
           (i.branch_rva || !is_relative_branch(bytes_.subspan(at, i.length)));
  }

  // The first offset of [start, end) from which the bytes decode one
  // plausible instruction after another exactly to `end`; `end` when none
  // does. Found from the end back, one instruction decode per byte.
  std::size_t clean_suffix(std::size_t start, std::size_t end) const {
    std::vector<bool> clean(end - start + 1, false);
    clean[end - start] = true;
    std::size_t first = end;
    for (std::size_t o = end; o-- > start;) {
      auto one = decode_facts_prefix(bytes_.subspan(o, end - o), rva(o), 1);
      if (!one || one->instructions.empty()) continue;
      const InstructionFacts& i = one->instructions.front();
      if (o + i.length > end || !clean[o + i.length - start] || !plausible(i, o)) continue;
      clean[o - start] = true;
      first = o;
    }
    return first;
  }

  Error unreached_reason(std::size_t start, std::size_t end) const {
    auto decoded = decode_facts_prefix(bytes_.subspan(start, end - start), rva(start),
                                       function_code_instruction_limit);
    if (decoded && decoded->invalid_at) return decode_invalid_error(*decoded->invalid_at);
    return new_error(x86_error::decode_invalid,
                     std::string(unreached_message_prefix) + json::hex_address(rva(start)));
  }

  // Decodes one path from `at` until it ends, meets decoded bytes or a
  // byte that is no instruction.
  Result<void> follow(std::size_t at) {
    // The path's last instructions (offsets), where a table read is looked for.
    std::vector<std::uint32_t> path;
    while (at < bytes_.size() && state_[at] == ByteState::free) {
      if (count_ >= function_code_instruction_limit) {
        limited_ = true;
        return {};
      }
      KELBRIN_TRY(auto one, decode_facts_prefix(bytes_.subspan(at), rva(at), 1));
      if (one.instructions.empty()) return {};  // not an instruction
      const InstructionFacts& i = one.instructions.front();
      // A branch out of the RVA space, or an instruction no program runs:
      // the path is data, and so may be the function's start.
      if (is_system_instruction(i.code) ||
          (!i.branch_rva && is_relative_branch(bytes_.subspan(at, i.length)))) {
        implausible_ = true;
        return {};
      }
      for (std::size_t b = at; b < at + i.length; ++b) {
        if (state_[b] != ByteState::free) return {};  // overlaps code or a table
      }
      state_[at] = ByteState::start;
      std::fill(state_.begin() + static_cast<std::ptrdiff_t>(at + 1),
                state_.begin() + static_cast<std::ptrdiff_t>(at + i.length), ByteState::inside);
      if (path.size() == 2 * jump_table_lookback) {
        path.erase(path.begin(), path.begin() + jump_table_lookback);
      }
      path.push_back(static_cast<std::uint32_t>(at));
      ++count_;
      if (i.memory_rva == 0u) image_relative_.push_back(static_cast<std::uint32_t>(at));
      if (i.branch_rva && inside_function(*i.branch_rva)) {
        pending_.push_back(*i.branch_rva - begin_);
      }
      if (i.terminator) {
        if (is_register_jump(i)) {
          tables_.push_back(std::move(path));
        }
        return {};
      }
      if (i.code == ud2_code()) return {};
      at += i.length;
    }
    return {};
  }

  static std::uint32_t ud2_code() {
    static const std::uint32_t code = instruction_form_code("Ud2", "other").value_or(0);
    return code;
  }

  // The whole record of the kept instruction at `offset`.
  std::optional<DecodedInstruction> full(std::uint32_t offset) const {
    auto decoded = decode_instruction_prefix(bytes_.subspan(offset), rva(offset), 1);
    if (!decoded || decoded->instructions.empty()) return std::nullopt;
    return std::move(decoded->instructions.front());
  }

  // An RVA-sized little-endian entry of the function's bytes.
  std::optional<std::uint32_t> dword_at(std::uint64_t rva_at) const {
    if (rva_at < begin_ || rva_at + 4 > std::uint64_t{begin_} + bytes_.size()) return std::nullopt;
    const std::size_t o = static_cast<std::size_t>(rva_at - begin_);
    return std::uint32_t{bytes_[o]} | std::uint32_t{bytes_[o + 1]} << 8 |
           std::uint32_t{bytes_[o + 2]} << 16 | std::uint32_t{bytes_[o + 3]} << 24;
  }

  bool free_span(std::uint64_t rva_at, std::uint64_t size) const {
    if (rva_at < begin_ || rva_at + size > std::uint64_t{begin_} + bytes_.size()) return false;
    const std::size_t o = static_cast<std::size_t>(rva_at - begin_);
    return std::all_of(state_.begin() + static_cast<std::ptrdiff_t>(o),
                       state_.begin() + static_cast<std::ptrdiff_t>(o + size),
                       [](ByteState s) { return s == ByteState::free || s == ByteState::table; });
  }

  // Whether `family` holds the image base at `before` in the window: the
  // last write to it there is a `lea reg, [rip + image base]`, or, when the
  // window does not write it, the function holds such a lea (a compiler
  // loads the base once for many tables). The entries are checked too: all
  // must lie in the function.
  bool holds_image_base(const std::vector<DecodedInstruction>& window, std::size_t before,
                        int family) const {
    for (std::size_t j = before; j-- > 0;) {
      const DecodedInstruction& d = window[j];
      if (!writes(d, family)) continue;
      return d.mnemonic == "Lea" && d.memory_rva == 0u && is_register(d, 0) &&
             is_full_width(*d.operands[0].register_name);
    }
    for (const std::uint32_t offset : image_relative_) {
      const auto d = full(offset);
      if (d && d->mnemonic == "Lea" && operand_family(*d, 0) == family &&
          is_full_width(*d->operands[0].register_name)) {
        return true;
      }
    }
    return false;
  }

  // Follows the entries of the jump table that the path ending in `path`,
  // an indirect jump, reads, when its code shows the table's base and bound.
  void read_table(const std::vector<std::uint32_t>& path) {
    const std::size_t first =
        path.size() > jump_table_lookback ? path.size() - jump_table_lookback : 0;
    std::vector<DecodedInstruction> w;
    for (std::size_t k = first; k < path.size(); ++k) {
      auto d = full(path[k]);
      if (!d) return;
      w.push_back(std::move(*d));
    }
    const std::size_t n = w.size();
    // jmp target
    if (n < 3 || w[n - 1].mnemonic != "Jmp" || !is_register(w[n - 1], 0) ||
        !is_full_width(*w[n - 1].operands[0].register_name)) {
      return;
    }
    const int target = operand_family(w[n - 1], 0);
    // add target, base
    std::size_t j = n - 1;
    while (j-- > 0 && !writes(w[j], target)) {}
    if (j >= n || w[j].mnemonic != "Add" || operand_family(w[j], 0) != target ||
        !is_full_width(*w[j].operands[0].register_name) || !is_register(w[j], 1) ||
        !is_full_width(*w[j].operands[1].register_name)) {
      return;
    }
    const int add_base = operand_family(w[j], 1);
    const std::size_t add = j;
    // mov target32, dword ptr [base + index*4 + table]
    while (j-- > 0 && !writes(w[j], target)) {}
    if (j >= n) return;
    const DecodedInstruction& load = w[j];
    const bool load_form =
        (load.mnemonic == "Mov" && is_dword(load.operands[0].register_name.value_or(""))) ||
        load.mnemonic == "Movsxd";
    const int base = family_of(load.memory_base);
    if (!load_form || operand_family(load, 0) != target || !is_memory(load, 1) ||
        base == no_family || load.memory_index_scale != 4) {
      return;
    }
    const std::optional<std::uint32_t> table = displacement_of(load);
    int index = family_of(load.memory_index);
    if (!table || index == no_family || index == base) return;
    const std::size_t at_load = j;
    // The bound on the index, through the moves that widen it, and an
    // optional byte table that maps the index to an entry.
    std::optional<std::uint32_t> byte_table;
    std::optional<std::uint64_t> entries;
    while (j-- > 0) {
      const DecodedInstruction& d = w[j];
      if (d.mnemonic == "Cmp" && operand_family(d, 0) == index && j + 1 < at_load) {
        entries = bound_of(d, w[j + 1]);
        break;
      }
      if (!writes(d, index)) continue;
      if (d.mnemonic == "Cdqe" && index == family_rax) continue;
      if (d.mnemonic == "Movzx" && !byte_table && is_memory(d, 1) &&
          family_of(d.memory_base) == base && d.memory_index_scale == 1 &&
          family_of(d.memory_index) != no_family && family_of(d.memory_index) != base) {
        byte_table = displacement_of(d);
        if (!byte_table) return;
        index = family_of(d.memory_index);
        continue;
      }
      if ((d.mnemonic == "Mov" || d.mnemonic == "Movsxd" || d.mnemonic == "Movzx") &&
          is_register(d, 1) && operand_family(d, 1) != no_family) {
        index = operand_family(d, 1);
        continue;
      }
      // The index loaded from a stack slot just compared: cmp [m], N; ja; mov idx, [m].
      if ((d.mnemonic == "Mov" || d.mnemonic == "Movsxd") && is_memory(d, 1) && j >= 2 &&
          w[j - 2].mnemonic == "Cmp" && is_memory(w[j - 2], 0) && same_memory(d, w[j - 2])) {
        entries = bound_of(w[j - 2], w[j - 1]);
      }
      break;
    }
    if (!entries || *entries == 0 || *entries > max_jump_table_entries) return;
    if (!holds_image_base(w, at_load, base) || !holds_image_base(w, add, add_base)) return;
    std::uint64_t count = *entries;
    if (byte_table) {
      if (!free_span(*byte_table, *entries)) return;
      std::uint32_t highest = 0;
      for (std::uint64_t k = 0; k < *entries; ++k) {
        highest = std::max<std::uint32_t>(highest, bytes_[*byte_table - begin_ + k]);
      }
      count = std::uint64_t{highest} + 1;
    }
    if (!free_span(*table, count * 4)) return;
    std::vector<std::uint32_t> targets;
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::optional<std::uint32_t> entry = dword_at(*table + 4 * k);
      if (!entry || !inside_function(*entry)) return;  // not this function's table
      targets.push_back(*entry);
    }
    mark_table(*table, count * 4);
    if (byte_table) mark_table(*byte_table, *entries);
    for (std::size_t k = 0; k < targets.size(); ++k) {
      entries_.emplace_back(static_cast<std::uint32_t>(*table + 4 * k), targets[k]);
    }
    // Followed lowest first: a case's code is decoded from its own start
    // before an entry naming a byte inside it could claim those bytes.
    std::ranges::sort(targets, std::greater<>());
    for (const std::uint32_t t : targets) pending_.push_back(t - begin_);
  }

  void mark_table(std::uint32_t rva_at, std::uint64_t size) {
    read_table_ = true;
    const std::size_t o = rva_at - begin_;
    std::fill(state_.begin() + static_cast<std::ptrdiff_t>(o),
              state_.begin() + static_cast<std::ptrdiff_t>(o + size), ByteState::table);
  }

  std::span<const std::uint8_t> bytes_;
  std::uint32_t begin_;
  std::vector<ByteState> state_;
  std::uint64_t count_ = 0;  // instructions kept
  // Kept instructions that address memory at RVA 0 (the image base).
  std::vector<std::uint32_t> image_relative_;
  std::vector<std::size_t> pending_;
  std::vector<std::vector<std::uint32_t>> tables_;
  // Every table entry read: where it lies and the RVA it names.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries_;
  bool limited_ = false;
  bool read_table_ = false;
  bool implausible_ = false;
};

// The function's first two dwords are addresses of the code just before it:
// the entries of a table that a .pdata entry of its own covers.
bool starts_with_table(std::span<const std::uint8_t> bytes, std::uint32_t begin) {
  if (bytes.size() < 8) return false;
  for (std::size_t o = 0; o < 8; o += 4) {
    const std::uint32_t v = std::uint32_t{bytes[o]} | std::uint32_t{bytes[o + 1]} << 8 |
                            std::uint32_t{bytes[o + 2]} << 16 | std::uint32_t{bytes[o + 3]} << 24;
    if (v >= begin || begin - v > table_owner_distance) return false;
  }
  return true;
}

// A function decoded one instruction after another from its start, a run
// at a time; its instructions are kept only when asked for.
struct LinearDecode {
  std::vector<CodeRun> runs;
  std::uint64_t count = 0;
  std::uint64_t end = 0;  // offset past the last instruction
  std::optional<std::uint32_t> invalid_at;
  bool indirect_jump = false;
};

Result<LinearDecode> decode_linear(std::span<const std::uint8_t> bytes, std::uint32_t begin,
                                   std::vector<InstructionFacts>* keep) {
  LinearDecode out;
  while (out.end < bytes.size() && out.count < function_code_instruction_limit) {
    const std::uint64_t limit =
        std::min<std::uint64_t>(code_run_instructions, function_code_instruction_limit - out.count);
    const auto at = static_cast<std::uint32_t>(begin + out.end);
    KELBRIN_TRY(auto part, decode_facts_prefix(bytes.subspan(out.end), at, limit));
    if (!part.instructions.empty()) {
      const InstructionFacts& last = part.instructions.back();
      out.runs.push_back({at, last.rva + last.length,
                          static_cast<std::uint32_t>(part.instructions.size())});
      out.count += part.instructions.size();
      out.end = last.rva + last.length - std::uint64_t{begin};
      out.indirect_jump = out.indirect_jump || std::ranges::any_of(part.instructions, is_register_jump);
      if (keep) keep->insert(keep->end(), part.instructions.begin(), part.instructions.end());
    }
    if (part.invalid_at) {
      out.invalid_at = part.invalid_at;
      break;
    }
  }
  return out;
}

FunctionLayout whole_layout(LinearDecode linear, std::size_t size) {
  FunctionLayout layout;
  layout.count = linear.count;
  layout.limited = linear.end < size;
  layout.runs = std::move(linear.runs);
  return layout;
}

// The layout of the function's code; its instructions go to `keep` when
// asked for.
Result<FunctionLayout> lay_out(std::span<const std::uint8_t> bytes, std::uint32_t begin,
                               std::vector<InstructionFacts>* keep) {
  if (bytes.empty()) return FunctionLayout{};
  KELBRIN_TRY(LinearDecode linear, decode_linear(bytes, begin, keep));
  if (!linear.invalid_at && !linear.indirect_jump) return whole_layout(std::move(linear), bytes.size());
  Walk walk(bytes, begin);
  KELBRIN_CHECK(walk.run());
  // A table whose bytes happen to decode is still no code; a function
  // whose indirect jumps read no table the code shows stays its decode.
  if (!linear.invalid_at && (!walk.read_a_table() || walk.implausible())) {
    return whole_layout(std::move(linear), bytes.size());
  }
  FunctionLayout layout;
  if (keep) keep->clear();
  if (walk.implausible() || starts_with_table(bytes, begin)) {
    // Paths that run into data, or a .pdata entry over a table: none of
    // the function is trusted, as a whole decode that fails trusts none.
    layout.unreached.push_back({{begin, static_cast<std::uint32_t>(begin + bytes.size())},
                                decode_invalid_error(*linear.invalid_at)});
    return layout;
  }
  layout = walk.layout();
  if (keep) {
    for (const CodeRun& run : layout.runs) {
      const std::size_t at = run.begin - begin;
      KELBRIN_TRY(auto part, decode_facts_prefix(bytes.subspan(at, run.end - run.begin), run.begin,
                                                 run.count));
      keep->insert(keep->end(), part.instructions.begin(), part.instructions.end());
    }
  }
  return layout;
}

}  // namespace

Result<FunctionCode> decode_function_code(std::span<const std::uint8_t> bytes,
                                          std::uint32_t begin) {
  FunctionCode code;
  KELBRIN_TRY(FunctionLayout layout, lay_out(bytes, begin, &code.instructions));
  code.unreached = std::move(layout.unreached);
  code.unfollowed = std::move(layout.unfollowed);
  code.limited = layout.limited;
  return code;
}

Result<FunctionLayout> function_code_layout(std::span<const std::uint8_t> bytes,
                                            std::uint32_t begin) {
  return lay_out(bytes, begin, nullptr);
}

Result<std::vector<InstructionFacts>> decode_code_run(const AnalysisImage& input,
                                                      const CodeRun& run) {
  if (run.count == 0) return std::vector<InstructionFacts>{};
  KELBRIN_TRY(const RvaBytes bytes, view_rva_range(input, run.begin, run.end - run.begin));
  KELBRIN_TRY(auto decoded, decode_facts_prefix(bytes.bytes, run.begin, run.count));
  if (decoded.instructions.size() < run.count) {
    return fail(decode_invalid_error(decoded.invalid_at.value_or(run.begin)));
  }
  return std::move(decoded.instructions);
}

Result<FunctionCode> decode_function_code(const AnalysisImage& input, const PdataFunction& f) {
  const std::uint32_t size = f.end >= f.begin ? f.end - f.begin : 0;
  KELBRIN_TRY(const Bytes bytes, read_rva_range(input, f.begin, size));
  return decode_function_code(bytes, f.begin);
}

const InstructionFacts* instruction_at(const FunctionCode& code, std::uint32_t rva) {
  const auto at = std::ranges::lower_bound(code.instructions, rva, {}, &InstructionFacts::rva);
  return at != code.instructions.end() && at->rva == rva ? &*at : nullptr;
}

const UnreachedCode* unreached_at(const FunctionCode& code, std::uint32_t rva) {
  const auto at = std::ranges::upper_bound(code.unreached, rva, {},
                                           [](const UnreachedCode& u) { return u.range.start; });
  if (at == code.unreached.begin()) return nullptr;
  const UnreachedCode& u = *std::prev(at);
  return rva < u.range.end ? &u : nullptr;
}

}  // namespace kelbrin::analysis
