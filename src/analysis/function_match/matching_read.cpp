#include "analysis/function_match/matching_read.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "analysis/function_match/go_type_methods.h"
#include "analysis/function_parts.h"
#include "analysis/image_names.h"
#include "analysis/literal_text.h"
#include "analysis/pe_image.h"

namespace kelbrin::analysis {
namespace {

// An exception table's entry: begin, end, unwind information.
constexpr std::uint32_t exception_entry_bytes = 12;
// Bytes of Go types' method tables one read keeps at most (tsgo.exe's
// take about 1 MiB); past them the file is read whole.
constexpr std::uint64_t max_go_method_bytes_kept = std::uint64_t{1} << 24;
// Bytes of a run kept before its NUL: the longest name a table names (a
// text is shorter).
constexpr std::size_t kept_run_bytes = max_image_name_bytes;
static_assert(max_literal_text_bytes <= kept_run_bytes && max_counted_text_run_bytes <= kept_run_bytes);

std::uint32_t u32_of(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

std::uint64_t u64_of(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint64_t{u32_of(b, at)} | std::uint64_t{u32_of(b, at + 4)} << 32;
}

}  // namespace

struct MatchingRead::State {
  // A section's bytes in the file: [begin, end) holds RVAs from `rva`.
  struct Zone {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint32_t rva = 0;
    bool held = false;  // the read holds it: its runs need not be kept
  };

  enum class Want : std::uint8_t { unwind_header, unwind_parent, import_descriptor, import_entry, export_directory,
                                   export_table, export_names, name, go_methods };

  struct Pending {
    std::uint64_t begin = 0;  // file offsets
    std::uint64_t end = 0;
    std::uint32_t rva = 0;
    Want kind{};
    std::uint32_t ordinal = 0;  // the descriptor's or entry's place
    std::vector<std::uint8_t> bytes;
  };

  bool active = false;
  bool missed = false;
  std::uint64_t at = 0;  // file offset of the next piece
  std::vector<Zone> zones;         // by file offset, apart
  std::vector<RvaRange> sections;  // extents, by RVA
  PassedBytes kept;
  // The run of text bytes being passed (its last bytes), its length, and
  // the byte before it (-1: the section starts it).
  std::vector<std::uint8_t> run;
  std::uint64_t run_length = 0;
  int before = -1;
  // The 8-byte slot being passed, from its first byte at an RVA that is a
  // multiple of 8, and its bytes passed so far.
  std::uint64_t slot_value = 0;
  std::uint32_t slot_fill = 0;
  // The slot passed whole before it, and whether it was kept.
  std::optional<std::uint32_t> last_slot_start;
  std::uint64_t last_slot_value = 0;
  bool last_slot_kept = false;
  std::optional<std::uint64_t> image_base;
  std::vector<RvaRange> code;  // executable sections' extents
  // The last bytes passed, by RVA modulo its size, from `recent_from` on
  // (the section's start): where a Go type descriptor's head is looked for.
  std::array<std::uint8_t, 256> recent{};  // a power of two past the longest head
  static_assert(max_go_type_head_bytes <= 256);
  std::uint32_t recent_from = 0;
  std::uint64_t go_method_bytes_wanted = 0;
  std::size_t zone = 0;  // the zone the scan is in or before
  // Unwind headers by file offset, and their RVAs, passed by a cursor.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> unwinds;
  std::size_t next_unwind = 0;
  std::multimap<std::uint64_t, Pending> pending;  // by the next offset each needs
  std::size_t import_entries = 0;

  const Zone* zone_of(std::uint64_t rva) const {
    for (const Zone& z : zones) {
      if (z.rva <= rva && rva < z.rva + (z.end - z.begin)) return &z;
    }
    return nullptr;
  }

  // Bytes at `rva` wanted as they pass, cut at their section's end.
  void want(std::uint64_t rva, std::uint64_t length, Want kind, std::uint32_t ordinal = 0) {
    const Zone* z = length == 0 ? nullptr : zone_of(rva);
    if (z == nullptr) return;  // no file bytes there: none to read
    const std::uint64_t begin = z->begin + (rva - z->rva);
    const std::uint64_t end = std::min(z->end, begin + length);
    Pending p{begin, end, static_cast<std::uint32_t>(rva), kind, ordinal, {}};
    p.bytes.reserve(static_cast<std::size_t>(end - begin));
    pending.emplace(begin, std::move(p));
  }

  void end_run() {
    run.clear();
    run_length = 0;
  }

  void keep_slot(std::uint32_t start, std::uint64_t value) {
    std::uint8_t bytes[8];
    for (int j = 0; j < 8; ++j) bytes[j] = static_cast<std::uint8_t>(value >> (8 * j));
    kept.add(start, bytes);
  }

  // Keeps an aligned slot whose value is an address in code, a function
  // pointer of a table the matching may read, and the slot before it
  // (what a table's head says of it: an interface method table's hash).
  void pass_slot(std::uint32_t rva, std::uint8_t b) {
    const std::uint32_t k = rva % 8;
    if (k == 0) slot_value = 0, slot_fill = 0;
    slot_value |= std::uint64_t{b} << (8 * k);
    if (++slot_fill != 8 || k != 7) return;
    const std::uint32_t start = rva - 7;
    const bool keep_before = last_slot_start && *last_slot_start + 8 == start && !last_slot_kept;
    last_slot_start = start;
    last_slot_kept = false;
    const std::uint64_t last = last_slot_value;
    last_slot_value = slot_value;
    if (!image_base || slot_value < *image_base) return;
    const std::uint64_t to = slot_value - *image_base;
    if (!std::ranges::any_of(code, [&](const RvaRange& r) { return r.start <= to && to < r.end; })) return;
    if (keep_before) keep_slot(start - 8, last);
    keep_slot(start, slot_value);
    last_slot_kept = true;
  }

  // Keeps the head of a Go type descriptor listing methods that ends at
  // `end` (a multiple of 8), whatever its kind's fields, and wants its
  // methods, which lie ahead.
  void pass_go_type(std::uint32_t end) {
    std::uint8_t head[max_go_type_head_bytes];
    for (std::uint32_t n = max_go_type_head_bytes - 32; n <= max_go_type_head_bytes; n += 8) {
      if (end < recent_from + n) return;
      const std::uint32_t start = end - n;
      const auto at = [&](std::uint32_t k) { return recent[(start + k) % recent.size()]; };
      std::uint32_t flags = 0;
      for (std::uint32_t k = 0; k < 4; ++k) flags |= std::uint32_t{at(go_type_flags_at + k)} << (8 * k);
      if (go_type_head_bytes(flags) != n) continue;
      for (std::uint32_t k = 0; k < n; ++k) head[k] = at(k);
      const std::optional<GoMethodTable> table = go_method_table({head, n});
      if (!table) continue;
      // Past the bound the file is read again whole (data crafted to look
      // like descriptors everywhere would have the read keep all of it).
      go_method_bytes_wanted += std::uint64_t{go_method_bytes} * table->methods;
      if (go_method_bytes_wanted > max_go_method_bytes_kept) {
        missed = true;
        return;
      }
      kept.add(start, {head, n});
      want(std::uint64_t{start} + table->methods_at, std::uint64_t{go_method_bytes} * table->methods, Want::go_methods);
    }
  }

  void scan(const Zone& z, std::uint64_t from, std::span<const std::uint8_t> bytes) {
    const std::uint32_t first_rva = static_cast<std::uint32_t>(z.rva + (from - z.begin));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::uint8_t b = bytes[i];
      const std::uint32_t rva = first_rva + static_cast<std::uint32_t>(i);
      pass_slot(rva, b);
      recent[rva % recent.size()] = b;
      if (rva % 8 == 7) pass_go_type(rva + 1);
      if (is_text_byte(b)) {
        run.push_back(b);
        ++run_length;
        if (run.size() > 2 * (kept_run_bytes + 1)) run.erase(run.begin(), run.end() - (kept_run_bytes + 1));
        continue;
      }
      if (b == 0 && run_length >= min_literal_text_bytes) {
        const std::size_t own = static_cast<std::size_t>(std::min<std::uint64_t>(run_length, kept_run_bytes));
        const bool cut = run_length > own;
        const bool has_before = cut || before >= 0;
        std::vector<std::uint8_t> segment;
        segment.reserve(own + 2);
        if (cut) {
          segment.push_back(run[run.size() - own - 1]);
        } else if (before >= 0) {
          segment.push_back(static_cast<std::uint8_t>(before));
        }
        segment.insert(segment.end(), run.end() - static_cast<std::ptrdiff_t>(own), run.end());
        segment.push_back(0);
        const std::uint64_t nul = from + i;
        const std::uint64_t first = nul - own - (has_before ? 1 : 0);
        kept.add(static_cast<std::uint32_t>(z.rva + (first - z.begin)), segment);
      }
      end_run();
      before = b;
    }
  }

  void scan_strings(std::uint64_t p0, std::span<const std::uint8_t> bytes) {
    const std::uint64_t p1 = p0 + bytes.size();
    while (zone < zones.size() && zones[zone].end <= p0) ++zone;
    for (std::size_t k = zone; k < zones.size() && zones[k].begin < p1; ++k) {
      const Zone& z = zones[k];
      if (z.held) continue;
      const std::uint64_t from = std::max(z.begin, p0);
      const std::uint64_t to = std::min(z.end, p1);
      if (from >= to) continue;
      if (from == z.begin) {
        end_run();
        before = -1;
        slot_fill = 0;
        last_slot_start.reset();
        recent_from = z.rva;
      }
      scan(z, from, bytes.subspan(static_cast<std::size_t>(from - p0), static_cast<std::size_t>(to - from)));
    }
  }

  void done(Pending& p) {
    const std::span<const std::uint8_t> b = p.bytes;
    const bool whole = [&] {
      switch (p.kind) {
        case Want::unwind_header: return b.size() == unwind_header_bytes;
        case Want::import_descriptor: return b.size() == import_descriptor_bytes;
        case Want::import_entry: return b.size() == import_slot_bytes;
        case Want::export_directory: return b.size() == export_directory_bytes;
        default: return true;
      }
    }();
    if (p.kind == Want::unwind_header) {
      if (!whole || ((b[0] >> 3) & unwind_chain_flag) == 0) return;
      kept.add(p.rva, b);
      const std::uint32_t codes = (b[2] + 1u) & ~1u;
      want(std::uint64_t{p.rva} + unwind_header_bytes + codes * unwind_code_bytes, exception_entry_bytes,
           Want::unwind_parent);
      return;
    }
    kept.add(p.rva, b);
    if (!whole) return;
    switch (p.kind) {
      case Want::import_descriptor: {
        const std::uint32_t lookup = u32_of(b, 0), library = u32_of(b, 12), first_slot = u32_of(b, 16);
        if (lookup == 0 && library == 0 && first_slot == 0) return;
        if (p.ordinal + 1 < max_import_libraries) {
          want(std::uint64_t{p.rva} + import_descriptor_bytes, import_descriptor_bytes, Want::import_descriptor,
               p.ordinal + 1);
        }
        want(library, min_literal_text_bytes, Want::name);
        if (first_slot != 0) want(lookup != 0 ? lookup : first_slot, import_slot_bytes, Want::import_entry);
        return;
      }
      case Want::import_entry:
        // No more entries than the names read: a slot each, and the closing
        // entry of each library.
        if (u64_of(b, 0) != 0 && ++import_entries < max_import_slots + max_import_libraries) {
          want(std::uint64_t{p.rva} + import_slot_bytes, import_slot_bytes, Want::import_entry);
          if (u64_of(b, 0) <= 0x7FFFFFFFull) want(u64_of(b, 0) + import_hint_bytes, min_literal_text_bytes, Want::name);
        }
        return;
      case Want::export_directory: {
        const std::uint64_t functions = u32_of(b, 0x14), names = u32_of(b, 0x18);
        const std::uint64_t count = std::min<std::uint64_t>(names, max_export_names);
        want(u32_of(b, 0x1C), functions * 4, Want::export_table);
        want(u32_of(b, 0x20), count * 4, Want::export_names);
        want(u32_of(b, 0x24), count * 2, Want::export_table);
        return;
      }
      case Want::export_names:
        for (std::size_t k = 0; k + 4 <= b.size(); k += 4) want(u32_of(b, k), min_literal_text_bytes, Want::name);
        return;
      default: return;
    }
  }

  void serve(std::uint64_t p0, std::span<const std::uint8_t> bytes) {
    const std::uint64_t p1 = p0 + bytes.size();
    while (next_unwind < unwinds.size() && unwinds[next_unwind].first < p1) {
      const auto [offset, rva] = unwinds[next_unwind++];
      if (offset >= p0 && offset + unwind_header_bytes <= p1) {
        Pending p{offset, offset + unwind_header_bytes, rva, Want::unwind_header, 0, {}};
        const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(offset - p0);
        p.bytes.assign(from, from + unwind_header_bytes);
        done(p);
      } else {
        want(rva, unwind_header_bytes, Want::unwind_header);
      }
    }
    while (!pending.empty() && pending.begin()->first < p1) {
      auto node = pending.extract(pending.begin());
      Pending& p = node.mapped();
      const std::uint64_t next = p.begin + p.bytes.size();
      if (next < p0) {
        missed = true;  // passed before it was known to be wanted
        continue;
      }
      const std::uint64_t to = std::min(p.end, p1);
      const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(next - p0);
      p.bytes.insert(p.bytes.end(), from, from + static_cast<std::ptrdiff_t>(to - next));
      if (to == p.end) {
        done(p);
      } else {
        node.key() = p1;
        pending.insert(std::move(node));
      }
    }
  }
};

MatchingRead::MatchingRead() : state_(std::make_unique<State>()) {}
MatchingRead::~MatchingRead() = default;

std::optional<std::vector<platform::FileRange>> MatchingRead::held_ranges(std::span<const std::uint8_t> head) {
  State& s = *state_;
  std::optional<std::vector<platform::FileRange>> held = code_analysis_file_ranges(head);
  const std::optional<std::vector<PeSectionPlacement>> placed = pe_section_placements(head);
  if (!held || !placed) return std::nullopt;
  s.image_base = pe_head_image_base(head);
  for (const PeSectionPlacement& p : *placed) {
    s.sections.push_back({p.rva, static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{p.rva} + p.size,
                                                                                   0xFFFFFFFFull))});
    if ((p.characteristics & section_execute_bit) != 0) s.code.push_back(s.sections.back());
    const std::uint32_t supplied = std::min(p.size, p.raw_size);
    if (supplied == 0) continue;
    const std::uint64_t begin = p.raw_offset, end = begin + supplied;
    const bool in_held = std::ranges::any_of(*held, [&](const platform::FileRange& r) {
      return r.begin <= begin && end <= r.end;
    });
    s.zones.push_back({begin, end, p.rva, in_held || (p.characteristics & section_execute_bit) != 0});
  }
  std::ranges::sort(s.zones, {}, &State::Zone::begin);
  for (std::size_t k = 0; k < s.zones.size(); ++k) {
    const State::Zone& z = s.zones[k];
    // Sections sharing file bytes, or one whose runs the first block
    // passed before this read could keep them: the whole file is held.
    if ((k > 0 && z.begin < s.zones[k - 1].end) || (!z.held && z.begin < head.size())) {
      s.zones.clear();
      s.sections.clear();
      return std::nullopt;
    }
  }
  s.active = true;
  s.at = head.size();
  if (const auto imports = pe_head_directory(head, import_directory_index)) {
    s.want(imports->start, import_descriptor_bytes, State::Want::import_descriptor);
  }
  if (const auto exports = pe_head_directory(head, export_directory_index);
      exports && exports->end - exports->start >= export_directory_bytes) {
    s.want(exports->start, export_directory_bytes, State::Want::export_directory);
  }
  s.serve(0, head);
  return held;
}

std::vector<platform::FileRange> MatchingRead::ahead_ranges(std::span<const std::uint8_t> head) {
  std::vector<platform::FileRange> out;
  if (const auto placed = pe_section_placements(head)) {
    for (const PeSectionPlacement& p : *placed) {
      if (p.name == exception_section_name) out.push_back({p.raw_offset, std::uint64_t{p.raw_offset} + std::min(p.size, p.raw_size)});
    }
  }
  return out;
}

void MatchingRead::ahead(std::uint64_t, std::span<const std::uint8_t> bytes) {
  State& s = *state_;
  if (!s.active) return;
  for (std::size_t k = 0; (k + 1) * exception_entry_bytes <= bytes.size(); ++k) {
    const std::uint32_t unwind = u32_of(bytes, k * exception_entry_bytes + 8);
    const State::Zone* z = unwind == 0 ? nullptr : s.zone_of(unwind);
    // Unwind information in a section the read holds is read there.
    if (z == nullptr || z->held) continue;
    s.unwinds.emplace_back(z->begin + (unwind - z->rva), unwind);
  }
  std::ranges::sort(s.unwinds);
  s.unwinds.erase(std::ranges::unique(s.unwinds).begin(), s.unwinds.end());
  // Those the read passed already are read as pending wants (and missed).
  if (!s.unwinds.empty() && s.unwinds.front().first < s.at) s.missed = true;
}

void MatchingRead::piece(std::span<const std::uint8_t> bytes) {
  State& s = *state_;
  const std::uint64_t p0 = s.at;
  s.at += bytes.size();
  if (!s.active) return;
  s.scan_strings(p0, bytes);
  s.serve(p0, bytes);
}

bool MatchingRead::complete() const { return !state_->active || !state_->missed; }

std::shared_ptr<const PassedBytes> MatchingRead::take() {
  State& s = *state_;
  if (!s.active) return nullptr;
  std::ranges::sort(s.sections, {}, &RvaRange::start);
  s.kept.finish(s.sections);
  return std::make_shared<const PassedBytes>(std::move(s.kept));
}

}  // namespace kelbrin::analysis
