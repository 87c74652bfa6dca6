#include "analysis/function_match/build_functions.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>

#include "analysis/coverage.h"
#include "analysis/function_code.h"
#include "analysis/function_match/build_matching.h"
#include "analysis/function_match/go_type_methods.h"
#include "analysis/function_parts.h"
#include "analysis/image_names.h"
#include "analysis/instruction_forms.h"
#include "analysis/literal_text.h"
#include "analysis/passed_bytes.h"
#include "analysis/pe_image.h"
#include "analysis/locator/step_context.h"
#include "analysis/x86_decoder.h"
#include "platform/heap.h"

namespace kelbrin::analysis {
namespace {

constexpr std::uint64_t match_hash_seed = 14695981039346656037ull;
constexpr std::uint64_t match_hash_prime = 1099511628211ull;

std::uint64_t mix_byte(std::uint64_t h, std::uint8_t b) { return (h ^ b) * match_hash_prime; }

std::uint64_t tie_key(std::string_view text, std::uint8_t kind) {
  std::uint64_t h = mix_byte(match_hash_seed, kind);
  for (const char c : text) h = mix_byte(h, static_cast<std::uint8_t>(c));
  return h;
}

constexpr std::uint8_t other_form = 0, call_form = 1, jump_form = 2;

// Calls and near jumps by instruction code.
const std::vector<std::uint8_t>& branch_forms() {
  static const std::vector<std::uint8_t> table = [] {
    std::vector<std::uint8_t> out;
    for (const InstructionForm form : instruction_forms()) {
      if (form.code >= out.size()) out.resize(form.code + 1, other_form);
      if (is_call_code(form.code)) out[form.code] = call_form;
      if (is_near_jump_code(form.code)) out[form.code] = jump_form;
    }
    return out;
  }();
  return table;
}

std::uint8_t branch_form(std::uint32_t code) {
  const auto& table = branch_forms();
  return code < table.size() ? table[code] : other_form;
}

bool little_endian_at(std::span<const std::uint8_t> b, std::size_t at, std::uint32_t value) {
  if (at + 4 > b.size()) return false;
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) v |= std::uint32_t{b[at + k]} << (8 * k);
  return v == value;
}

// The hash of one instruction's bytes with what a relink moves masked:
// relocation slots, the RIP-relative displacement and the branch offset.
std::uint64_t masked_hash(std::uint64_t h, std::span<const std::uint8_t> b, const InstructionFacts& i,
                          std::span<const std::uint32_t> relocations) {
  std::uint16_t masked = 0;  // bit k: byte k masked (an instruction has at most 15)
  const auto mask = [&](std::size_t from, std::size_t count) {
    for (std::size_t k = from; k < from + count && k < b.size(); ++k) masked |= std::uint16_t(1u << k);
  };
  const std::uint32_t next = i.rva + i.length;
  if (i.branch_rva) {
    const std::uint32_t rel = *i.branch_rva - next;
    if (b.size() >= 5 && little_endian_at(b, b.size() - 4, rel)) {
      mask(b.size() - 4, 4);
    } else if (!b.empty()) {
      mask(b.size() - 1, 1);
    }
  }
  if (i.memory_rva) {
    const std::uint32_t disp = *i.memory_rva - next;
    // The displacement is followed by an immediate of 0, 1, 2 or 4 bytes.
    for (const std::size_t imm : {0u, 1u, 2u, 4u}) {
      if (b.size() >= 4 + imm && little_endian_at(b, b.size() - 4 - imm, disp)) {
        mask(b.size() - 4 - imm, 4);
        break;
      }
    }
  }
  for (auto it = std::ranges::upper_bound(relocations, i.rva > 7 ? i.rva - 8 : 0);
       it != relocations.end() && *it < next; ++it) {
    const std::uint32_t slot = *it;
    if (slot + 8 <= i.rva) continue;
    const std::size_t from = slot >= i.rva ? slot - i.rva : 0;
    const std::size_t count = slot >= i.rva ? 8 : 8 - (i.rva - slot);
    mask(from, count);
  }
  h = mix_byte(h, static_cast<std::uint8_t>(b.size()));
  for (std::size_t k = 0; k < b.size(); ++k) h = mix_byte(h, (masked >> k) & 1 ? 0 : b[k]);
  return h;
}

std::uint32_t instruction_word(std::span<const std::uint8_t> b, const InstructionFacts& i,
                               std::span<const std::uint32_t> relocations) {
  const std::uint64_t word = masked_hash(match_hash_seed, b, i, relocations);
  return static_cast<std::uint32_t>(word ^ (word >> 32));
}

// Decodes each part of a function and hands on its instructions, its bytes
// and its start; false where a part did not decode whole (or spent the
// budget: its error).
template <class Visit>
Result<bool> decode_parts(const AnalysisImage& input, std::span<const RvaRange> parts, SearchBudget& budget,
                          Visit&& visit) {
  bool whole = true;
  for (const RvaRange& p : parts) {
    Result<RvaBytes> bytes = view_rva_range(input, p.start, p.end - p.start);
    if (!bytes) {
      whole = false;
      continue;
    }
    // The code as the index sees it: the instructions its paths reach, the
    // jump tables inside it followed.
    Result<FunctionCode> decoded = decode_function_code(bytes->bytes, p.start);
    if (!decoded) {
      whole = false;
      continue;
    }
    if (decoded->limited || decoded->instructions.empty()) whole = false;
    if (auto spent = budget.spend(decoded->instructions.size() + 1); !spent) return std::unexpected(spent.error());
    visit(decoded->instructions, bytes->bytes, p.start);
  }
  return whole;
}

// One table's links, appended function by function.
void close_function(LinkTable& table, std::uint32_t f) {
  table.first.resize(f + 2);
  table.first[f + 1] = static_cast<std::uint32_t>(table.links.size());
}

bool match_executable_at(const AnalysisImage& input, std::uint32_t rva) {
  const AnalysisSection* s = containing_section(input, rva);
  return s != nullptr && s->executable;
}

/// Slots before a table's first function pointer that may hold something
/// else (an interface method table starts with its interface, its type and
/// a hash).
constexpr std::uint32_t max_table_head = 3;
/// Function pointers one table may hold; a longer run is no table the
/// matching reads (it names no entries).
constexpr std::uint32_t max_table_entries = 1024;
static_assert(max_table_head + max_table_entries <= first_go_method_slot);

// The 8 bytes at `at` of `section`: its own where it knows them, or those
// its read kept as it passed them; none where neither holds them.
std::optional<std::uint64_t> slot_value(const AnalysisImage& input, const AnalysisSection& section,
                                        std::uint64_t at) {
  std::span<const std::uint8_t> b;
  const RvaRange* known = section.known_range_at(at);
  if (known != nullptr && at + 8 <= known->end && at - section.rva + 8 <= section.bytes().size()) {
    b = section.bytes().subspan(static_cast<std::size_t>(at - section.rva), 8);
  } else if (input.passed_bytes != nullptr) {
    b = input.passed_bytes->from(at);
  }
  if (b.size() < 8) return std::nullopt;
  std::uint64_t value = 0;
  for (int k = 0; k < 8; ++k) value |= std::uint64_t{b[static_cast<std::size_t>(k)]} << (8 * k);
  return value;
}

// The function pointers at the start of each datum functions reference, up
// to the first slot that holds none or the next datum referenced. Where the
// image has relocations, a pointer is a slot they relocate. Each slot read
// is charged to the budget.
Result<DatumTables> read_datum_tables(const AnalysisImage& input, const BuildFunctions& f,
                                      std::span<const std::uint32_t> relocations, SearchBudget& budget) {
  DatumTables out;
  out.entries.first.assign(1, 0);
  if (!input.image_base) return out;
  const std::uint64_t base = *input.image_base;
  std::vector<std::uint32_t> data;
  data.reserve(f.data_refs.links.size());
  for (const FunctionLink& l : f.data_refs.links) data.push_back(l.to);
  std::ranges::sort(data);
  data.erase(std::ranges::unique(data).begin(), data.end());
  if (auto spent = budget.spend(data.size() + 1); !spent) return std::unexpected(spent.error());
  GoTypeReader go_types;
  go_types.word_at = [&](std::uint64_t at) { return data_word_at(input, at); };
  go_types.function_at = [&](std::uint32_t rva) { return f.index_of(rva); };
  go_types.code_start = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t code_end = 0;
  for (const AnalysisSection& section : input.sections) {
    if (!section.executable) continue;
    go_types.code_start = std::min(go_types.code_start, section.rva);
    code_end = std::max(code_end, section.end());
  }
  if (code_end > go_types.code_start) go_types.code_bytes = static_cast<std::uint32_t>(code_end - go_types.code_start);
  std::vector<FunctionLink> entries;
  for (std::size_t d = 0; d < data.size(); ++d) {
    const std::uint32_t datum = data[d];
    const std::uint64_t next = d + 1 < data.size() ? data[d + 1] : std::uint64_t{1} << 32;
    const AnalysisSection* section = containing_section(input, datum);
    if (section == nullptr || section->executable || datum % 8 != 0) continue;
    entries.clear();
    std::uint64_t head = 0;
    std::optional<std::uint64_t> before_first;
    std::uint32_t slot = 0;
    for (; slot < max_table_head + max_table_entries; ++slot) {
      const std::uint64_t at = std::uint64_t{datum} + 8 * slot;
      if (at >= next || at + 8 > section->end()) break;
      // A slot whose bytes the read did not keep holds no address in code.
      const std::optional<std::uint64_t> value = slot_value(input, *section, at);
      std::optional<std::uint32_t> to;
      const bool relocated = relocations.empty() || std::ranges::binary_search(relocations, std::uint32_t(at));
      const bool in_image = value && *value >= base && *value - base < (std::uint64_t{1} << 32);
      if (relocated && in_image) to = f.index_of(static_cast<std::uint32_t>(*value - base));
      if (!to) {
        if (!entries.empty() || slot + 1 > max_table_head) break;
        const bool address = relocations.empty() ? in_image : relocated;
        before_first = value && !address ? value : std::nullopt;
        continue;
      }
      // The 4 bytes before the first entry, where they are no address (an
      // interface method table's type hash, a Go type's own).
      if (entries.empty() && before_first) head = (*before_first & 0xffffffffu) | table_head_bit;
      entries.push_back({*to, slot});
    }
    if (auto spent = budget.spend(slot + 1); !spent) return std::unexpected(spent.error());
    if (entries.size() >= max_table_entries) entries.clear();
    // A Go type's methods, past every slot read as a pointer.
    std::uint64_t read = 0;
    const GoTypeMethods methods = go_type_methods(go_types, datum, first_go_method_slot, read);
    if (auto spent = budget.spend(read); !spent) return std::unexpected(spent.error());
    entries.insert(entries.end(), methods.entries.begin(), methods.entries.end());
    if (entries.empty()) continue;
    out.data.push_back(datum);
    out.layouts.push_back(methods.entries.empty() ? 0 : methods.layout);
    out.heads.push_back(head);
    out.entries.links.insert(out.entries.links.end(), entries.begin(), entries.end());
    out.entries.first.push_back(static_cast<std::uint32_t>(out.entries.links.size()));
  }
  for (const std::uint64_t h : out.heads) {
    if (h != 0) out.sorted_heads.push_back(h);
  }
  std::ranges::sort(out.sorted_heads);
  return out;
}

/// Code given back at once, at least, where the read lets its input's code
/// go: a madvise per function would cost more than the decoding.
constexpr std::uint32_t code_discard_step = 1u << 20;

// Where the caller lets the input go after the read: the whole pages of code
// below every part still to decode are given back as the decoding passes
// them, and the sections no longer know them, so that a read of them after
// fails as a read of bytes unknown does instead of seeing what is left.
class CodeDiscard {
 public:
  // `parts`: each function's parts by `first`, in the order decoded.
  CodeDiscard(AnalysisImage& input, std::span<const RvaRange> parts, std::span<const std::uint32_t> first)
      : input_(input), lowest_(first.size(), std::numeric_limits<std::uint32_t>::max()) {
    for (std::size_t f = first.size() - 1; f-- > 0;) {
      lowest_[f] = lowest_[f + 1];
      for (std::uint32_t k = first[f]; k < first[f + 1]; ++k) lowest_[f] = std::min(lowest_[f], parts[k].start);
    }
  }

  // After function `f`: what no function after it reads.
  void passed(std::uint32_t f) {
    const std::uint32_t below = lowest_[f + 1];
    if (below < std::uint64_t{done_} + code_discard_step && f + 2 < lowest_.size()) return;
    done_ = below;
    for (AnalysisSection& s : input_.sections) {
      if (!s.executable || s.rva >= below) continue;
      const std::uint64_t to = std::min<std::uint64_t>(below, s.end());
      const std::size_t held = std::min<std::size_t>(static_cast<std::size_t>(to - s.rva), s.bytes().size());
      // The input's own bytes, which its caller lets go.
      platform::discard_pages(const_cast<std::uint8_t*>(s.bytes().data()), held);
      std::erase_if(s.known_ranges, [&](RvaRange& r) {
        r.start = static_cast<std::uint32_t>(std::max<std::uint64_t>(r.start, to));
        return r.start >= r.end;
      });
    }
  }

 private:
  AnalysisImage& input_;
  std::vector<std::uint32_t> lowest_;  // by function: the lowest part of it and those after it
  std::uint32_t done_ = 0;
};

}  // namespace

std::optional<std::uint64_t> data_word_at(const AnalysisImage& input, std::uint64_t rva) {
  if (rva > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const AnalysisSection* section = containing_section(input, static_cast<std::uint32_t>(rva));
  if (section == nullptr || section->executable) return std::nullopt;
  return slot_value(input, *section, rva);
}

std::size_t BuildFunctions::leaves_between(std::uint32_t x, std::uint32_t y) const {
  const auto [lo, hi] = std::minmax(x, y);
  return static_cast<std::size_t>(std::ranges::lower_bound(leaves, hi) - std::ranges::upper_bound(leaves, lo));
}

std::optional<std::uint32_t> BuildFunctions::index_of(std::uint32_t start) const {
  const auto it = std::ranges::lower_bound(starts, start);
  if (it == starts.end() || *it != start) return std::nullopt;
  return static_cast<std::uint32_t>(it - starts.begin());
}

std::span<const FunctionLink> DatumTables::of(std::uint32_t datum) const {
  const auto it = std::ranges::lower_bound(data, datum);
  if (it == data.end() || *it != datum) return {};
  return entries.of(static_cast<std::uint32_t>(it - data.begin()));
}

std::uint64_t DatumTables::layout_of(std::uint32_t datum) const {
  const auto it = std::ranges::lower_bound(data, datum);
  return it == data.end() || *it != datum ? 0 : layouts[static_cast<std::size_t>(it - data.begin())];
}

std::uint64_t DatumTables::head_of(std::uint32_t datum) const {
  const auto it = std::ranges::lower_bound(data, datum);
  return it == data.end() || *it != datum ? 0 : heads[static_cast<std::size_t>(it - data.begin())];
}

bool DatumTables::holds_head(std::uint64_t head) const { return std::ranges::binary_search(sorted_heads, head); }

void BuildFunctions::compact() {
  words.rank();
  // Each copied to its own size: with the input held, a copy beside the
  // grown array would sit on top of the file's bytes.
  for (LinkTable* t : {&calls, &function_refs, &data_refs}) t->links.shrink_to_fit();
  for (auto* v : {&exports, &unlisted_exports, &imports, &texts}) v->shrink_to_fit();
}

void BuildFunctions::index_uses() const {
  if (!datum_uses.empty() || data_refs.links.empty()) return;
  datum_uses.reserve(data_refs.links.size());
  for (std::uint32_t f = 0; f < size(); ++f) {
    for (const FunctionLink& l : data_refs.of(f)) datum_uses.push_back({l.to, f});
  }
  std::ranges::sort(datum_uses);
  datum_uses.erase(std::ranges::unique(datum_uses).begin(), datum_uses.end());
  datum_uses.shrink_to_fit();
}

std::span<const DatumUse> BuildFunctions::users_of(std::uint32_t datum) const {
  const auto lo = std::ranges::lower_bound(datum_uses, datum, {}, &DatumUse::datum);
  const auto hi = std::ranges::upper_bound(lo, datum_uses.end(), datum, {}, &DatumUse::datum);
  return {lo, hi};
}

namespace {

// `let_go`: the input itself, where its code may go as it is decoded.
Result<BuildFunctions> read_functions(const AnalysisImage& input, SearchBudget& budget,
                                      const BuildFunctions* words_like, AnalysisImage* let_go) {
  BuildFunctions out;
  // The other build's functions by code: a function of a code it has takes
  // its words from there (equal code, equal words).
  std::vector<std::uint32_t> like_by_code;
  if (words_like != nullptr) {
    out.words.expect_words_of(words_like->words);
    like_by_code.resize(words_like->size());
    std::iota(like_by_code.begin(), like_by_code.end(), 0u);
    std::ranges::sort(like_by_code, {}, [&](std::uint32_t f) { return words_like->code[f]; });
  }
  const auto alike = [&](std::uint64_t code) -> std::optional<std::uint32_t> {
    const auto it = std::ranges::lower_bound(like_by_code, code, {}, [&](std::uint32_t f) { return words_like->code[f]; });
    if (it == like_by_code.end() || words_like->code[*it] != code) return std::nullopt;
    return *it;
  };
  // The exception table's own section is parsed already: it goes before
  // the parts are made beside its entries.
  if (let_go != nullptr) {
    for (AnalysisSection& section : let_go->sections) {
      if (section.executable || section.name != exception_section_name) continue;
      platform::discard_pages(const_cast<std::uint8_t*>(section.bytes().data()), section.bytes().size());
      section.known_ranges.clear();
    }
  }
  // Each function's parts, ranges in address order, by function; the
  // exception table's parts table is let go before the decoding.
  std::vector<RvaRange> parts_of;
  parts_of.reserve(input.pdata_functions.size());
  std::vector<std::uint32_t> part_first;
  {
    const FunctionPartsTable parts = function_parts_table(input);
    std::vector<std::uint32_t> primaries;
    primaries.reserve(input.pdata_functions.size());
    for (std::uint32_t e = 0; e < input.pdata_functions.size(); ++e) {
      if (parts.primary[e] == e) primaries.push_back(e);
    }
    std::ranges::sort(primaries, {}, [&](std::uint32_t e) { return input.pdata_functions[e].begin; });
    // One function per start: a second entry at the same start adds nothing.
    primaries.erase(std::ranges::unique(primaries, {}, [&](std::uint32_t e) {
                      return input.pdata_functions[e].begin;
                    }).begin(),
                    primaries.end());
    const std::size_t n = primaries.size();
    out.starts.reserve(n);
    for (const std::uint32_t e : primaries) out.starts.push_back(input.pdata_functions[e].begin);
    out.extents.assign(n, 0);
    out.code.assign(n, 0);
    out.shape.assign(n, 0);
    out.code_known.assign(n, 1);
    part_first.assign(n + 1, 0);
    for (std::uint32_t f = 0; f < n; ++f) {
      part_first[f] = static_cast<std::uint32_t>(parts_of.size());
      const std::uint32_t e = primaries[f];
      for (std::uint32_t k = 0; k < parts.part_count[e]; ++k) {
        const PdataFunction& p = input.pdata_functions[parts.by_function[parts.first_part[e] + k]];
        if (p.end <= p.begin) {
          out.code_known[f] = 0;
          continue;
        }
        parts_of.push_back({p.begin, p.end});
        out.extents[f] += p.end - p.begin;
      }
    }
    part_first[n] = static_cast<std::uint32_t>(parts_of.size());
  }
  const std::size_t n = out.starts.size();
  // What the records hold of the exception table and relocations is all a
  // caller letting the input go reads of them.
  std::vector<std::uint32_t> relocations;
  if (let_go != nullptr) {
    let_go->pdata_functions = std::vector<PdataFunction>();
    relocations = std::move(let_go->relocation_slots);
  } else {
    relocations = input.relocation_slots;
  }
  std::ranges::sort(relocations);
  ImageNames names = read_image_names(input);
  // Stubs are read through before their code goes (a call may reach one
  // the decoding passed).
  if (let_go != nullptr) read_import_stubs(input, names);
  out.words.reserve(std::accumulate(out.extents.begin(), out.extents.end(), std::size_t{0}));
  for (LinkTable* t : {&out.calls, &out.function_refs, &out.data_refs}) t->first.assign(1, 0);

  std::optional<CodeDiscard> discard;
  if (let_go != nullptr) discard.emplace(*let_go, parts_of, part_first);
  std::vector<InstructionFacts> all;
  for (std::uint32_t f = 0; f < n; ++f) {
    all.clear();
    std::uint64_t h = match_hash_seed, shape = match_hash_seed;
    const std::span<const RvaRange> own{parts_of.data() + part_first[f], parts_of.data() + part_first[f + 1]};
    std::uint32_t place = 0;
    Result<bool> whole = decode_parts(
        input, own, budget,
        [&](const std::vector<InstructionFacts>& code, std::span<const std::uint8_t> bytes, std::uint32_t begin) {
          for (const InstructionFacts& i : code) {
            const std::span<const std::uint8_t> b = bytes.subspan(i.rva - begin, i.length);
            h = masked_hash(h, b, i, relocations);
            // Its kind: the form's code and the length (at most 15).
            out.words.add(instruction_word(b, i, relocations), i.code << 4 | i.length);
            for (const std::uint32_t v : {i.code, i.length}) {
              for (int k = 0; k < 4; ++k) shape = mix_byte(shape, static_cast<std::uint8_t>(v >> (8 * k)));
            }
            const std::uint32_t at = place++;
            const std::uint8_t form = branch_form(i.code);
            if (i.branch_rva && form != other_form) {
              const std::uint32_t to = *i.branch_rva;
              const bool inside =
                  std::ranges::any_of(own, [&](const RvaRange& r) { return r.start <= to && to < r.end; });
              if (const auto callee = out.index_of(to); callee && !inside && *callee != f) {
                out.calls.links.push_back({*callee, at});
              } else if (!callee && !inside && form == call_form && match_executable_at(input, to)) {
                out.leaves.push_back(to);
              }
            }
            if (i.memory_rva && !i.branch_rva) {
              const std::uint32_t to = *i.memory_rva;
              if (const auto target = out.index_of(to); target && form == other_form) {
                out.function_refs.links.push_back({*target, at});
              } else if (!match_executable_at(input, to)) {
                out.data_refs.links.push_back({to, at});
              }
            }
          }
          all.insert(all.end(), code.begin(), code.end());
        });
    if (!whole) return std::unexpected(whole.error());
    if (const std::optional<std::uint32_t> like = alike(h)) {
      out.words.close_function_as(words_like->words, *like);
    } else {
      out.words.close_function();
    }
    if (!*whole) out.code_known[f] = 0;
    for (LinkTable* t : {&out.calls, &out.function_refs, &out.data_refs}) {
      close_function(*t, f);
      if (t->of(f).size() > max_function_links) {
        return fail(error_with_details(new_error(match_error::match_limit, std::string(match_error::match_limit_message)),
                                       json::make_object({{"nextAction", std::string(match_error::match_limit_next_action)}})));
      }
    }
    out.code[f] = h;
    out.shape[f] = shape;
    for (const std::string& text : literal_texts(input, all)) out.texts.push_back({tie_key(text, 0), f});
    KELBRIN_TRY(const std::vector<std::string> reached, reached_names(input, names, all, budget));
    for (const std::string& name : reached) {
      if (!name.empty() && name.front() == imported_name_mark) out.imports.push_back({tie_key(name, 1), f});
    }
    if (discard) discard->passed(f);
  }
  for (const auto& [rva, name] : names.exports) {
    if (const auto f = out.index_of(rva)) {
      out.exports.push_back({tie_key(name, 2), *f});
    } else {
      out.unlisted_exports.push_back({tie_key(name, 2), rva});
      if (match_executable_at(input, rva)) out.leaves.push_back(rva);
    }
  }
  for (auto* v : {&out.exports, &out.unlisted_exports, &out.imports, &out.texts}) {
    std::ranges::sort(*v);
    v->erase(std::ranges::unique(*v).begin(), v->end());
  }
  // A call's target inside a listed function's part is no leaf.
  std::ranges::sort(out.leaves);
  out.leaves.erase(std::ranges::unique(out.leaves).begin(), out.leaves.end());
  std::vector<RvaRange> parts = parts_of;
  std::ranges::sort(parts, {}, &RvaRange::start);
  std::erase_if(out.leaves, [&](std::uint32_t rva) {
    const auto after = std::ranges::upper_bound(parts, rva, {}, &RvaRange::start);
    return after != parts.begin() && rva < std::prev(after)->end;
  });
  out.leaves.shrink_to_fit();
  KELBRIN_TRY(out.tables, read_datum_tables(input, out, relocations, budget));
  return out;
}

}  // namespace

Result<BuildFunctions> read_build_functions(const AnalysisImage& input, SearchBudget& budget,
                                            const BuildFunctions* words_like) {
  return read_functions(input, budget, words_like, nullptr);
}

Result<BuildFunctions> read_build_functions_letting_go(AnalysisImage& input, SearchBudget& budget,
                                                       const BuildFunctions* words_like) {
  return read_functions(input, budget, words_like, &input);
}

}  // namespace kelbrin::analysis
