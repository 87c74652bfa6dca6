#include "analysis/window_margin.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/x86_names.h"
#include "core/text.h"

namespace kelbrin::analysis {
namespace {

// Bytes of the haystack every slice of a key is scanned over before the
// next: the slices' scans share each block while it is in the cache,
// instead of each reading the whole haystack from memory.
constexpr std::size_t slice_block_bytes = 128 * 1024;

// What a scan of several slices does after a hit.
enum class OnSlice : std::uint8_t { more, done, stop };

// Calls `hit(k, at)` with each match `at` of every slice `slices[k]` in
// `haystack`, a block at a time (in order within a slice): after `done` no
// more of that slice, after `stop` none at all. False, with the budget's
// error in `exhausted`, when the scans ran out of comparisons first.
// Slices whose scans find their candidates alike (the encodings of one run
// of a twin key often differ only where no filter looks) share one pass
// over each block, listed by the shortest of them.
template <class OnHit>
bool each_hit(std::span<const BytePattern> slices, std::span<const std::uint8_t> haystack,
              SearchBudget& spend, std::optional<Error>& exhausted, OnHit&& hit) {
  std::vector<PatternScan> scans;
  scans.reserve(slices.size());
  const PatternScan::ByteCounts counts = PatternScan::sample(haystack);
  for (const BytePattern& slice : slices) scans.emplace_back(slice, haystack, spend, counts);
  // Per slice, the first slice of its group; per group with several
  // slices, the one that lists them (the shortest: its last start is the
  // latest) and the candidates of the block.
  std::vector<std::size_t> group(scans.size());
  std::vector<std::size_t> lister(scans.size(), SIZE_MAX);
  for (std::size_t k = 0; k < scans.size(); ++k) {
    group[k] = k;
    for (std::size_t j = 0; j < k; ++j) {
      if (group[j] != j || !scans[j].shares_candidates(scans[k])) continue;
      group[k] = j;
      if (lister[j] == SIZE_MAX) lister[j] = j;
      if (slices[k].size() < slices[lister[j]].size()) lister[j] = k;
      break;
    }
  }
  std::vector<std::vector<std::size_t>> listed(scans.size());
  std::vector<bool> done(scans.size(), false);
  std::size_t end = 0;
  do {
    const std::size_t begin = end;
    end += std::min(slice_block_bytes, haystack.size() - end);
    for (std::size_t g = 0; g < scans.size(); ++g) {
      if (lister[g] == SIZE_MAX) continue;
      listed[g].clear();
      scans[lister[g]].candidates(begin, end, listed[g]);
    }
    for (std::size_t k = 0; k < scans.size(); ++k) {
      // Every slice still scanning has examined each start before the block.
      const bool shared = lister[group[k]] != SIZE_MAX && scans[k].position() >= begin;
      while (!done[k]) {
        Result<std::optional<std::size_t>> at =
            shared ? scans[k].next_among(listed[group[k]], end) : scans[k].next(end);
        if (!at) {
          exhausted = std::move(at.error());
          return false;
        }
        if (!*at) break;
        const OnSlice then = hit(k, **at);
        if (then == OnSlice::stop) return true;
        done[k] = then == OnSlice::done;
      }
    }
  } while (end < haystack.size());
  return true;
}

// Differences of the window at `at` from the pattern's concrete entries
// (`concrete`: their positions), counted up to `limit + 1`; `compared`
// grows by the entries looked at.
std::size_t distance_at(const std::vector<PatternEntry>& entries,
                        const std::vector<std::size_t>& concrete, const std::uint8_t* at,
                        std::size_t limit, std::uint64_t& compared) {
  std::size_t differ = 0;
  for (const std::size_t i : concrete) {
    ++compared;
    if (at[i] != entries[i].value && ++differ > limit) break;
  }
  return differ;
}

// The instruction sets the stack pointer (sub/add rsp, imm): its constant
// is the frame's size, which a rebuild lays out anew like its registers.
bool sizes_stack_frame(const DecodedInstruction& d) {
  return !d.operands.empty() && d.operands.front().register_name &&
         ascii_equal_ignore_case(*d.operands.front().register_name, "rsp");
}

// The RVA a window is decoded at for the twin rule: mid-space, so that its
// RIP-relative and branch targets lie in the 32-bit RVA space.
constexpr std::uint32_t twin_decode_rva = 0x40000000;

// The instruction text without its constants: displacements ("+0x8" after
// a register) are dropped and other numbers, signed or not, become "#", so
// "mov eax, [rax]" and "mov eax, [rax+0x4]" read alike, while registers,
// size hints and prefixes stay.
std::string without_constants(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const bool sign = (text[i] == '+' || text[i] == '-') && text.substr(i + 1).starts_with("0x");
    if (sign || text.substr(i).starts_with("0x")) {
      const bool displacement =
          sign && i > 0 && std::isalnum(static_cast<unsigned char>(text[i - 1])) != 0;
      i += sign ? 3 : 2;
      while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])) != 0) ++i;
      if (!displacement) out += '#';
      continue;
    }
    out += text[i++];
  }
  return out;
}

bool is_branch(const DecodedInstruction& d) {
  return std::ranges::any_of(d.operands,
                             [](const DecodedOperand& o) { return is_near_branch_kind(o.kind); });
}

std::size_t concrete_count(const std::vector<PatternEntry>& entries) {
  return static_cast<std::size_t>(
      std::ranges::count_if(entries, [](const PatternEntry& e) { return !e.wildcard; }));
}

bool matches_at(const std::vector<PatternEntry>& entries, std::span<const std::uint8_t> haystack,
                std::size_t start) {
  if (start + entries.size() > haystack.size()) return false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].wildcard && haystack[start + i] != entries[i].value) return false;
  }
  return true;
}

// A part of a twin search's key: a slice of one pattern (one combination
// of encodings) of the run of instructions from `first`, `offset` bytes
// into the run.
struct KeySlice {
  std::size_t first = 0;
  std::size_t offset = 0;
  std::vector<PatternEntry> entries;
  friend bool operator==(const KeySlice&, const KeySlice&) = default;
};

// The patterns of the run of `count` instructions from `first`: one per
// combination of their encodings.
std::vector<std::vector<PatternEntry>> key_patterns(const TwinShape& shape, std::size_t first,
                                                    std::size_t count) {
  std::vector<std::vector<PatternEntry>> out{{}};
  for (std::size_t i = first; i < first + count; ++i) {
    std::vector<std::vector<PatternEntry>> next;
    for (const std::vector<PatternEntry>& head : out) {
      for (const std::vector<PatternEntry>& e : shape.encodings[i]) {
        next.push_back(head);
        next.back().insert(next.back().end(), e.begin(), e.end());
      }
    }
    out = std::move(next);
  }
  return out;
}

// How good a choice of key runs is: the concrete bytes of its weakest
// slice, then the fewest byte patterns to scan.
struct KeyValue {
  std::size_t weakest = 0;
  std::size_t scans = 0;
  bool better_than(const KeyValue& o) const {
    return weakest != o.weakest ? weakest > o.weakest : scans < o.scans;
  }
};

// One run of a key: the instructions [first, end), cut into `parts` slices.
struct KeyRun {
  std::size_t first = 0, end = 0, parts = 0;
};

// The key of a twin search that allows `max_distance` differing register
// bytes: `max_distance + 1` slices of disjoint runs of instructions, so
// that a window with at most that many differences matches one of them
// exactly (the pigeonhole of `find_near_windows`, over instructions and,
// where a window has too few of them, over the bytes of a run). Runs start
// where a twin's offset is known (`starts` instructions), combine at most
// `max_twin_key_patterns` encodings, and are chosen among the first
// `max_twin_key_instructions` instructions so that the weakest slice holds
// the most concrete bytes; fewer patterns win a tie. Empty when no choice
// leaves every slice a concrete byte.
std::vector<KeySlice> choose_key(const TwinShape& shape, std::size_t starts,
                                 std::size_t max_distance) {
  const std::size_t n = std::min(shape.instructions.size(), max_twin_key_instructions);
  starts = std::min(starts, n);
  const std::size_t slices = max_distance + 1;
  // Per instruction: the concrete bytes of its weakest encoding (the
  // weakest combination of a run is the sum of them) and its encodings.
  std::vector<std::size_t> sum(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t least = SIZE_MAX;
    for (const auto& e : shape.encodings[i]) least = std::min(least, concrete_count(e));
    sum[i + 1] = sum[i] + least;
  }
  // The best run inside [a, b): best[a * (n + 1) + b].
  struct Run {
    std::size_t first = 0, end = 0, score = 0, combinations = 0;
  };
  std::vector<Run> best((n + 1) * (n + 1));
  for (std::size_t a = n; a-- > 0;) {
    std::size_t reach = a, combinations = 1;
    if (a < starts) {
      while (reach < n && combinations * shape.encodings[reach].size() <= max_twin_key_patterns) {
        combinations *= shape.encodings[reach].size();
        ++reach;
      }
    }
    std::size_t upto = 1;  // combinations of the run [a, b) as b grows
    for (std::size_t b = a + 1; b <= n; ++b) {
      Run& r = best[a * (n + 1) + b];
      r = best[(a + 1) * (n + 1) + b];
      if (a >= starts || a == reach) continue;
      const std::size_t end = std::min(b, reach);
      if (b <= reach) upto *= shape.encodings[b - 1].size();
      const Run own{a, end, sum[end] - sum[a], upto};
      if (own.score > r.score || (own.score == r.score && own.combinations < r.combinations) ||
          r.end == 0) {
        r = own;
      }
    }
  }
  // The best choice over [0, i) with q slices: at[i * (slices + 1) + q],
  // with the run that ends it.
  struct Choice {
    bool possible = false;
    KeyValue value;
    std::size_t from = 0, parts = 0;  // parts 0: instruction i - 1 unused
  };
  std::vector<Choice> at((n + 1) * (slices + 1));
  const auto cell = [&](std::size_t i, std::size_t q) -> Choice& { return at[i * (slices + 1) + q]; };
  cell(0, 0) = Choice{true, KeyValue{SIZE_MAX, 0}, 0, 0};
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t q = 0; q <= slices; ++q) {
      Choice& c = cell(i, q);
      if (cell(i - 1, q).possible) c = Choice{true, cell(i - 1, q).value, i - 1, 0};
      for (std::size_t j = 0; j < i; ++j) {
        const Run& r = best[j * (n + 1) + i];
        if (r.end == 0 || r.score == 0) continue;
        for (std::size_t t = 1; t <= q; ++t) {
          const Choice& before = cell(j, q - t);
          if (!before.possible || r.score / t == 0) continue;
          const KeyValue v{std::min(before.value.weakest, r.score / t),
                           before.value.scans + t * r.combinations};
          if (!c.possible || v.better_than(c.value)) c = Choice{true, v, j, t};
        }
      }
    }
  }
  std::vector<KeyRun> runs;
  for (std::size_t i = n, q = slices; i > 0;) {
    const Choice& c = cell(i, q);
    if (!c.possible) return {};
    if (c.parts != 0) {
      const Run& r = best[c.from * (n + 1) + i];
      runs.push_back({r.first, r.end, c.parts});
      q -= c.parts;
    }
    i = c.from;
  }
  if (runs.empty()) return {};
  // Each pattern of a run cut into its parts by concrete bytes.
  std::vector<KeySlice> out;
  for (const KeyRun& run : runs) {
    for (const std::vector<PatternEntry>& p : key_patterns(shape, run.first, run.end - run.first)) {
      std::vector<std::size_t> concrete;
      for (std::size_t k = 0; k < p.size(); ++k) {
        if (!p[k].wildcard) concrete.push_back(k);
      }
      for (std::size_t s = 0; s < run.parts; ++s) {
        const std::size_t first = concrete[s * concrete.size() / run.parts];
        const std::size_t last = concrete[(s + 1) * concrete.size() / run.parts - 1];
        KeySlice slice{run.first, first,
                       std::vector<PatternEntry>(p.begin() + static_cast<std::ptrdiff_t>(first),
                                                 p.begin() + static_cast<std::ptrdiff_t>(last) + 1)};
        if (std::ranges::find(out, slice) == out.end()) out.push_back(std::move(slice));
      }
    }
  }
  return out;
}

// The concrete bytes of an instruction's pattern that `other` (decoded
// from `at`) differs in outside its constants; none when their lengths
// differ or a constant of `other` lies where the pattern is concrete (or,
// for an encoding's pattern, `exact`, the pattern is open where `other`
// holds no constant): another layout of the instruction.
std::optional<std::size_t> differing_bytes(const std::vector<PatternEntry>& pattern,
                                           const DecodedInstruction& other,
                                           std::span<const std::uint8_t> at, bool exact) {
  if (other.length != pattern.size()) return std::nullopt;
  std::size_t differ = 0;
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    const bool constant =
        (k >= other.displacement_offset && k < other.displacement_offset + other.displacement_size) ||
        (k >= other.immediate_offset && k < other.immediate_offset + other.immediate_size);
    if (constant != pattern[k].wildcard && (constant || exact)) return std::nullopt;
    if (!pattern[k].wildcard && pattern[k].value != at[k]) ++differ;
  }
  return differ;
}

// The same instruction form but for registers and constants: the same
// mnemonic and operation width (any branch encoding for a branch), operands
// of the same kinds, and a RIP-relative operand where the window has one.
bool same_form(const DecodedInstruction& window, const DecodedInstruction& other) {
  const bool branch = is_branch(window);
  if (window.mnemonic != other.mnemonic || branch != is_branch(other) ||
      (window.code != other.code && !branch) || window.operands.size() != other.operands.size() ||
      window.memory_rva.has_value() != other.memory_rva.has_value()) {
    return false;
  }
  for (std::size_t j = 0; j < window.operands.size(); ++j) {
    const DecodedOperand& a = window.operands[j];
    const DecodedOperand& b = other.operands[j];
    const bool open = is_immediate_kind(a.kind) || is_near_branch_kind(a.kind);
    if (is_immediate_kind(a.kind) != is_immediate_kind(b.kind) ||
        is_near_branch_kind(a.kind) != is_near_branch_kind(b.kind) || (!open && a.kind != b.kind)) {
      return false;
    }
  }
  return true;
}

// The register bytes in which the candidate instruction `other`, decoded
// from `at`, differs from the shape's instruction `i`: 0 for a twin by
// `twin_instruction`, else the fewest concrete bytes outside the constants
// that differ from an encoding of the same length; none when it is another
// instruction.
std::optional<std::size_t> register_distance(const TwinShape& shape, std::size_t i,
                                             const DecodedInstruction& other,
                                             std::span<const std::uint8_t> at) {
  const DecodedInstruction& window = shape.instructions[i];
  if (shape.by_bytes[i]) {
    if (other.code != window.code) return std::nullopt;
    return differing_bytes(shape.encodings[i].front(), other, at, false);
  }
  if (twin_instruction(window, other)) return 0;
  if (!same_form(window, other)) return std::nullopt;
  std::optional<std::size_t> least;
  for (const std::vector<PatternEntry>& e : shape.encodings[i]) {
    const std::optional<std::size_t> d = differing_bytes(e, other, at, true);
    if (d && (!least || *d < *least)) least = d;
  }
  return least;
}

// Windows whose shape verdicts a near search keeps: the same bytes decode
// the same way at any RVA, so bytes that repeat (zeros, padding, a table
// of one value) are decoded once.
constexpr std::size_t shape_memo_windows = 8;

// The last windows a near search decoded and whether each was the same
// computation as the pattern's window.
struct ShapeMemo {
  struct Entry {
    std::vector<std::uint8_t> bytes;
    bool same = false;
  };
  std::vector<Entry> entries;
  std::size_t next = 0;

  const Entry* find(std::span<const std::uint8_t> window) const {
    for (const Entry& e : entries) {
      if (std::ranges::equal(e.bytes, window)) return &e;
    }
    return nullptr;
  }
  void add(std::span<const std::uint8_t> window, bool same) {
    Entry e{{window.begin(), window.end()}, same};
    if (entries.size() < shape_memo_windows) {
      entries.push_back(std::move(e));
    } else {
      entries[next] = std::move(e);
      next = (next + 1) % shape_memo_windows;
    }
  }
};

// The near-competitor rule on the window at `start` (its `n` bytes): its
// concrete bytes differ from the pattern's (`concrete`: their positions) in
// 1 to `max_distance` places, none of them a constant of the computation,
// and it decodes as instructions of `shape`. Its distance; 0 when it is no
// near competitor. `compared` grows by the work done; `memo`, when given,
// spares the decode of bytes it has seen.
std::size_t near_distance(const std::vector<PatternEntry>& entries,
                          const std::vector<std::size_t>& concrete, const WindowShape& shape,
                          std::span<const std::uint8_t> haystack, std::size_t start,
                          std::size_t max_distance, std::uint32_t rva, std::uint64_t& compared,
                          ShapeMemo* memo = nullptr) {
  const std::size_t n = entries.size();
  if (start + n > haystack.size()) return 0;
  const std::size_t d = distance_at(entries, concrete, haystack.data() + start, max_distance, compared);
  if (d == 0 || d > max_distance) return 0;
  const auto window = haystack.subspan(start, n);
  // The decode reads no further than the longest instructions could reach.
  const auto read = window.first(std::min<std::size_t>(n, max_instruction_length * shape.codes.size()));
  if (memo != nullptr) {
    compared += read.size();
    if (const ShapeMemo::Entry* seen = memo->find(read)) return seen->same ? d : 0;
  }
  compared += text_decode_comparisons * shape.codes.size();
  const WindowShape other = window_shape(window, rva, shape.codes.size());
  // Another constant is another computation, not another register choice.
  const bool same_computation =
      other.lengths == shape.lengths && other.codes == shape.codes &&
      std::ranges::none_of(concrete, [&](std::size_t i) {
        return haystack[start + i] != entries[i].value && other.constant[i];
      });
  if (memo != nullptr) memo->add(read, same_computation);
  return same_computation ? d : 0;
}

// One slice of a twin key as text: its bytes, where it lies in its
// instruction and the offsets its instruction may start at are what its
// scan finds.
std::string twin_slice_text(const KeySlice& slice, const std::vector<std::size_t>& offsets) {
  std::string out = std::to_string(slice.offset);
  for (const std::size_t o : offsets) out += "," + std::to_string(o);
  out += ':';
  for (const PatternEntry& e : slice.entries) {
    out += e.wildcard ? '?' : '=';
    out += static_cast<char>(e.value);
  }
  return out;
}

}  // namespace

bool twin_instruction(const DecodedInstruction& window, const DecodedInstruction& other) {
  if (!same_form(window, other) || without_constants(window.text) != without_constants(other.text)) {
    return false;
  }
  for (std::size_t j = 0; j < window.operands.size(); ++j) {
    const DecodedOperand& a = window.operands[j];
    if (!is_immediate_kind(a.kind) && !is_near_branch_kind(a.kind) && a != other.operands[j]) {
      return false;
    }
  }
  return window.memory_base == other.memory_base && window.memory_index == other.memory_index &&
         window.memory_index_scale == other.memory_index_scale;
}

TwinShape twin_shape(const BytePattern& pattern, std::span<const std::uint8_t> window,
                     std::optional<std::size_t> count) {
  const std::vector<PatternEntry>& entries = pattern.entries();
  if (window.size() != entries.size() || window.empty()) return {};
  const std::size_t limit = count.value_or(window.size());
  auto decoded = decode_instruction_prefix(window, twin_decode_rva, std::max<std::size_t>(limit, 1));
  if (!decoded || (count && decoded->instructions.size() != *count)) return {};
  TwinShape out;
  std::size_t at = 0;
  for (DecodedInstruction& d : decoded->instructions) {
    const auto constant = [&](std::uint64_t k) {
      return (k >= d.displacement_offset && k < d.displacement_offset + d.displacement_size) ||
             (k >= d.immediate_offset && k < d.immediate_offset + d.immediate_size);
    };
    bool by_bytes = false;
    std::vector<PatternEntry> own;
    for (std::uint64_t k = 0; k < d.length; ++k) {
      const PatternEntry& e = entries[at + k];
      if (e.wildcard && !constant(k)) by_bytes = true;
      own.push_back(constant(k) ? PatternEntry{0, true} : e);
    }
    std::vector<std::vector<PatternEntry>> encodings{std::move(own)};
    if (!by_bytes) {
      for (const InstructionEncoding& e :
           instruction_encodings(window.subspan(at, d.length), true, true)) {
        std::vector<PatternEntry> p;
        for (std::uint32_t k = 0; k < e.bytes.size(); ++k) {
          const bool open =
              (k >= e.displacement_offset && k < e.displacement_offset + e.displacement_size) ||
              (k >= e.immediate_offset && k < e.immediate_offset + e.immediate_size);
          p.push_back(open ? PatternEntry{0, true} : PatternEntry{e.bytes[k], false});
        }
        if (std::ranges::find(encodings, p) == encodings.end()) encodings.push_back(std::move(p));
      }
    }
    at += d.length;
    out.instructions.push_back(std::move(d));
    out.by_bytes.push_back(by_bytes);
    out.encodings.push_back(std::move(encodings));
  }
  // Bytes past the last whole instruction are compared as bytes only.
  if (at != entries.size()) return {};
  return out;
}

void TwinWindows::add(TwinWindow w) {
  if (w.rva >= own_first.start && w.rva < own_first.end) return;
  ++count;
  if (kept.size() < max_near_windows) kept.push_back(w);
}

void find_twin_windows(const BytePattern& pattern, const TwinShape& shape,
                       std::span<const std::uint8_t> haystack, std::size_t max_distance,
                       std::uint32_t base, TwinWindows& out, SearchBudget* budget,
                       InstructionFormMemo* forms, TwinKeyHits* hits) {
  SearchBudget own;
  SearchBudget& spend = budget != nullptr ? *budget : own;
  const std::size_t n = shape.instructions.size();
  if (n == 0 || out.limited || out.exhausted) return;
  // The offsets each instruction may start at in a twin, while few enough.
  std::vector<std::vector<std::size_t>> offsets{{0}};
  std::size_t longest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t most = 0;
    for (const auto& e : shape.encodings[i]) most = std::max(most, e.size());
    longest += most;
    if (offsets.size() <= i || i + 1 == n) continue;
    std::vector<std::size_t> next;
    for (const std::size_t o : offsets[i]) {
      for (const auto& e : shape.encodings[i]) next.push_back(o + e.size());
    }
    std::ranges::sort(next);
    next.erase(std::ranges::unique(next).begin(), next.end());
    if (next.size() <= max_twin_key_offsets) offsets.push_back(std::move(next));
  }
  std::vector<KeySlice> key = choose_key(shape, offsets.size(), max_distance);
  std::vector<std::size_t> starts;
  if (key.empty()) {
    // No slice is left to be exact: every window is a candidate.
    out.limited = out.candidates + haystack.size() > max_twin_candidates;
    if (out.limited) return;
    for (std::size_t start = 0; start < haystack.size(); ++start) starts.push_back(start);
  }
  if (!key.empty()) {
    // Each slice's starts, kept by the run's memo or found by one scan of
    // the slices it does not keep.
    std::vector<std::string> texts(key.size());
    std::vector<const TwinKeyHits::Hits*> kept(key.size(), nullptr);
    std::vector<std::size_t> missing;
    std::uint64_t met = 0;  // starts met, repeats included, as one scan of every slice meets them
    for (std::size_t k = 0; k < key.size(); ++k) {
      if (hits != nullptr) {
        texts[k] = twin_slice_text(key[k], offsets[key[k].first]);
        kept[k] = hits->find(base, haystack.size(), texts[k]);
      }
      if (kept[k] != nullptr) {
        met += kept[k]->met;
      } else {
        missing.push_back(k);
      }
    }
    // The scan is cut where it would be cut with every slice scanned.
    out.limited = out.candidates + met > max_twin_candidates;
    if (out.limited) return;
    std::vector<std::vector<std::size_t>> found(key.size());
    if (!missing.empty()) {
      std::vector<BytePattern> slices;
      slices.reserve(missing.size());
      for (const std::size_t k : missing) slices.emplace_back(std::move(key[k].entries));
      if (hits != nullptr) hits->count_scan();
      const bool scanned = each_hit(slices, haystack, spend, out.exhausted, [&](std::size_t j, std::size_t at) {
        const KeySlice& slice = key[missing[j]];
        for (const std::size_t o : offsets[slice.first]) {
          if (at < o + slice.offset) continue;
          found[missing[j]].push_back(at - o - slice.offset);
          ++met;
        }
        out.limited = out.candidates + met > max_twin_candidates;
        return out.limited ? OnSlice::stop : OnSlice::more;
      });
      if (!scanned || out.limited) return;
      for (const std::size_t k : missing) {
        const std::uint64_t slice_met = found[k].size();
        std::ranges::sort(found[k]);
        found[k].erase(std::ranges::unique(found[k]).begin(), found[k].end());
        if (hits != nullptr) hits->keep(base, haystack.size(), texts[k], TwinKeyHits::Hits{found[k], slice_met});
      }
    }
    // The slices' starts merged, once each.
    for (std::size_t k = 0; k < key.size(); ++k) {
      const std::vector<std::size_t>& own = kept[k] != nullptr ? kept[k]->starts : found[k];
      if (kept[k] != nullptr) {
        if (Result<void> r = spend.spend(own.size(), Cost::near_windows); !r) {
          out.exhausted = std::move(r.error());
          return;
        }
      }
      std::vector<std::size_t> merged;
      merged.reserve(starts.size() + own.size());
      std::ranges::set_union(starts, own, std::back_inserter(merged));
      starts = std::move(merged);
    }
  }
  out.candidates += starts.size();
  // The pattern as the near search sees it, to leave its competitors to it.
  const std::vector<PatternEntry>& entries = pattern.entries();
  std::vector<std::size_t> concrete;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].wildcard) concrete.push_back(i);
  }
  WindowShape near_shape;
  for (const DecodedInstruction& d : shape.instructions) {
    near_shape.lengths.push_back(d.length);
    near_shape.codes.push_back(d.code);
  }
  for (const std::size_t start : starts) {
    if (matches_at(entries, haystack, start)) continue;
    const auto bytes = haystack.subspan(start, std::min(longest, haystack.size() - start));
    const auto rva = static_cast<std::uint32_t>(base + start);
    // The forms first, an instruction at a time, so that a candidate at a
    // wrong offset costs the instructions up to its first other form.
    bool alike = true;
    std::size_t at = 0;
    for (std::size_t i = 0; i < n && alike; ++i) {
      InstructionFormMemo::Form form{};
      bool found = false;
      bool decoded = true;
      if (forms != nullptr && start + at < haystack.size()) {
        const std::optional<InstructionFormMemo::Form> kept = forms->at(haystack, base, start + at, decoded);
        // An instruction running past the window's bytes is none of it.
        found = kept && at + kept->length <= bytes.size();
        if (found) form = *kept;
      } else if (at < bytes.size()) {
        const auto facts = decode_facts_prefix(bytes.subspan(at), rva + static_cast<std::uint32_t>(at), 1);
        found = facts && facts->instructions.size() == 1;
        if (found) {
          const InstructionFacts& f = facts->instructions[0];
          form = InstructionFormMemo::Form{f.code, f.length, f.branch_rva.has_value()};
        }
      }
      // A kept form is looked up, as a comparison is made.
      if (Result<void> r = decoded ? spend.spend(decode_comparisons, Cost::decoding) : spend.spend(1, Cost::near_windows);
          !r) {
        out.exhausted = std::move(r.error());
        return;
      }
      alike = found && (form.code == shape.instructions[i].code || (form.branches && is_branch(shape.instructions[i])));
      if (alike) at += form.length;
    }
    if (!alike) continue;
    std::shared_ptr<const std::vector<DecodedInstruction>> decoded;
    bool text_decoded = true;
    if (forms != nullptr) {
      decoded = forms->instructions(haystack, base, start, n, text_decoded);
    } else if (auto prefix = decode_instruction_prefix(bytes, rva, n)) {
      decoded = std::make_shared<const std::vector<DecodedInstruction>>(std::move(prefix->instructions));
    }
    if (Result<void> r = text_decoded ? spend.spend(text_decode_comparisons * n, Cost::decoding)
                                      : spend.spend(n, Cost::near_windows);
        !r) {
      out.exhausted = std::move(r.error());
      return;
    }
    if (!decoded || decoded->size() < n) continue;
    // Only the instructions within the window's bytes count.
    std::uint64_t within = 0;
    for (std::size_t i = 0; i < n; ++i) within += (*decoded)[i].length;
    if (within > bytes.size()) continue;
    std::uint32_t length = 0;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < n && alike; ++i) {
      const DecodedInstruction& d = (*decoded)[i];
      const std::optional<std::size_t> distance =
          register_distance(shape, i, d, bytes.subspan(length));
      differ += distance.value_or(0);
      alike = distance && differ <= max_distance;
      length += d.length;
    }
    if (!alike) continue;
    // Other registers with every constant the same: a near competitor.
    std::uint64_t compared = 0;
    const bool near = differ != 0 && near_distance(entries, concrete, near_shape, haystack, start,
                                                   max_distance, rva, compared) != 0;
    if (Result<void> r = spend.spend(compared, Cost::near_windows); !r) {
      out.exhausted = std::move(r.error());
      return;
    }
    if (!near) out.add({rva, length});
  }
}

void NearWindows::add(NearWindow w) {
  ++count;
  if (nearest == 0 || w.distance < nearest) nearest = w.distance;
  if (kept.size() < max_near_windows) kept.push_back(w);
}

WindowShape window_shape(std::span<const std::uint8_t> window, std::uint32_t rva,
                         std::size_t count) {
  WindowShape out;
  auto decoded = decode_instruction_prefix(window, rva, std::max<std::size_t>(count, 1));
  if (!decoded) return out;
  out.constant.assign(window.size(), false);
  std::size_t at = 0;
  for (const DecodedInstruction& d : decoded->instructions) {
    out.lengths.push_back(d.length);
    out.codes.push_back(d.code);
    if (sizes_stack_frame(d)) {
      at += d.length;
      continue;
    }
    for (const auto& [offset, size] : {std::pair{d.immediate_offset, d.immediate_size},
                                       std::pair{d.displacement_offset, d.displacement_size}}) {
      for (std::uint64_t k = offset; k < offset + size && at + k < window.size(); ++k) {
        out.constant[at + k] = true;
      }
    }
    at += d.length;
  }
  return out;
}

void find_near_windows(const BytePattern& pattern, const WindowShape& shape,
                       std::span<const std::uint8_t> haystack, std::size_t max_distance,
                       std::uint32_t base, NearWindows& out, SearchBudget* budget) {
  SearchBudget own;
  SearchBudget& spend = budget != nullptr ? *budget : own;
  const std::vector<PatternEntry>& entries = pattern.entries();
  const std::size_t n = entries.size();
  if (max_distance == 0 || haystack.size() < n || out.exhausted) return;
  std::vector<std::size_t> concrete;
  for (std::size_t i = 0; i < n; ++i) {
    if (!entries[i].wildcard) concrete.push_back(i);
  }
  ShapeMemo memo;
  std::size_t last = 0;  // the distance of the window last considered
  // False once the budget has run out.
  const auto consider = [&](std::size_t start) {
    std::uint64_t compared = 1;
    const auto rva = static_cast<std::uint32_t>(base + start);
    last = near_distance(entries, concrete, shape, haystack, start, max_distance, rva, compared, &memo);
    if (last != 0) out.add({rva, last});
    if (Result<void> r = spend.spend(compared, Cost::near_windows); !r) {
      out.exhausted = std::move(r.error());
      return false;
    }
    return true;
  };
  if (concrete.size() <= max_distance) {
    // No slice is left to be exact: every window is a candidate. A window
    // whose bytes are those of the window before it (a run of one byte
    // value longer than the window) is that window's verdict again, for one
    // comparison.
    // Those comparisons are drawn from the budget a block at a time.
    constexpr std::uint64_t repeat_block = 4096;
    std::uint64_t repeats = 0;  // not yet drawn
    const auto draw_repeats = [&] {
      Result<void> r = spend.spend(repeats, Cost::near_windows);
      repeats = 0;
      if (!r) out.exhausted = std::move(r.error());
      return r.has_value();
    };
    std::size_t run = 1;  // equal bytes ending at the window's last byte
    for (std::size_t i = 1; i < n; ++i) run = haystack[i] == haystack[i - 1] ? run + 1 : 1;
    for (std::size_t start = 0; start + n <= haystack.size(); ++start) {
      if (start != 0) run = haystack[start + n - 1] == haystack[start + n - 2] ? run + 1 : 1;
      if (start == 0 || run <= n) {
        if (!draw_repeats() || !consider(start)) return;
        continue;
      }
      // The window before was added with this distance: `nearest` holds.
      if (last != 0 && out.kept.size() < max_near_windows) {
        out.add({static_cast<std::uint32_t>(base + start), last});
      } else if (last != 0) {
        ++out.count;
      }
      if (++repeats == repeat_block && !draw_repeats()) return;
    }
    draw_repeats();
    return;
  }
  const std::size_t count = max_distance + 1;
  std::vector<BytePattern> slices;
  std::vector<std::size_t> firsts;  // each slice's offset in the pattern
  for (std::size_t s = 0; s < count; ++s) {
    const std::size_t first = concrete[s * concrete.size() / count];
    const std::size_t last = concrete[(s + 1) * concrete.size() / count - 1];
    slices.emplace_back(std::vector<PatternEntry>(entries.begin() + static_cast<std::ptrdiff_t>(first),
                                                  entries.begin() + static_cast<std::ptrdiff_t>(last) + 1));
    firsts.push_back(first);
  }
  std::vector<std::size_t> starts;
  const bool scanned = each_hit(slices, haystack, spend, out.exhausted, [&](std::size_t k, std::size_t at) {
    const std::size_t first = firsts[k];
    if (at < first) return OnSlice::more;
    if (at - first + n > haystack.size()) return OnSlice::done;
    starts.push_back(at - first);
    return OnSlice::more;
  });
  if (!scanned) return;
  std::ranges::sort(starts);
  const auto [dup, end] = std::ranges::unique(starts);
  starts.erase(dup, end);
  for (const std::size_t start : starts) {
    if (!consider(start)) return;
  }
}

}  // namespace kelbrin::analysis
