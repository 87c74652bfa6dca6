#include "analysis/image_names.h"

#include <algorithm>

#include "analysis/locator/step_context.h"
#include "analysis/passed_bytes.h"

namespace kelbrin::analysis {
namespace {

constexpr std::uint64_t import_by_ordinal = 1ull << 63;

// The known bytes from `rva` to the end of the known range holding it, at
// most `limit` of them; none where `rva` is unknown.
std::span<const std::uint8_t> known_bytes(const AnalysisImage& input, std::uint64_t rva, std::size_t limit) {
  if (rva > 0xFFFFFFFFull) return {};
  const AnalysisSection* s = containing_section(input, static_cast<std::uint32_t>(rva));
  if (s == nullptr) return {};
  const RvaRange* r = s->known_range_at(rva);
  if (r == nullptr) {
    if (input.passed_bytes == nullptr) return {};
    const std::span<const std::uint8_t> kept = input.passed_bytes->from(rva);
    return kept.first(std::min(kept.size(), limit));
  }
  const std::size_t n = std::min<std::uint64_t>(r->end - rva, limit);
  return s->bytes().subspan(static_cast<std::size_t>(rva - s->rva), n);
}

std::optional<std::uint64_t> read_le(const AnalysisImage& input, std::uint64_t rva, std::size_t width) {
  const std::span<const std::uint8_t> b = known_bytes(input, rva, width);
  if (b.size() < width) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{b[i]} << (8 * i);
  return v;
}

// A NUL-terminated name of printable ASCII at `rva`, or none.
std::optional<std::string> name_at(const AnalysisImage& input, std::uint64_t rva) {
  const std::span<const std::uint8_t> b = known_bytes(input, rva, max_image_name_bytes + 1);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] == 0) {
      if (i == 0) return std::nullopt;
      return std::string(reinterpret_cast<const char*>(b.data()), i);
    }
    if (b[i] < 0x21 || b[i] > 0x7e) return std::nullopt;
  }
  return std::nullopt;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void read_imports(const AnalysisImage& input, const RvaRange& directory, ImageNames& out) {
  std::size_t slots = 0;
  for (std::size_t k = 0; k < max_import_libraries; ++k) {
    const std::uint64_t at = std::uint64_t{directory.start} + k * import_descriptor_bytes;
    const std::optional<std::uint64_t> lookup = read_le(input, at, 4);
    const std::optional<std::uint64_t> library_rva = read_le(input, at + 12, 4);
    const std::optional<std::uint64_t> first_slot = read_le(input, at + 16, 4);
    if (!lookup || !library_rva || !first_slot) return;
    if (*lookup == 0 && *library_rva == 0 && *first_slot == 0) return;  // the closing descriptor
    const std::optional<std::string> library = name_at(input, *library_rva);
    if (!library || *first_slot == 0) continue;
    // The lookup table names the slots; without one, the slots as the file
    // holds them (a running image holds addresses there, which name nothing).
    const std::uint64_t names_from = *lookup != 0 ? *lookup : *first_slot;
    for (std::uint64_t i = 0;; ++i, ++slots) {
      if (slots == max_import_slots) return;
      const std::optional<std::uint64_t> entry = read_le(input, names_from + i * import_slot_bytes, 8);
      if (!entry || *entry == 0) break;
      const std::uint64_t slot = *first_slot + i * import_slot_bytes;
      if (slot > 0xFFFFFFFFull) break;
      // An entry is an ordinal (16 bits) or the RVA of a hint and name (31
      // bits); anything else (an address a loader or a binder wrote) names nothing.
      std::string name;
      if ((*entry & import_by_ordinal) != 0) {
        if ((*entry & ~import_by_ordinal) > 0xFFFF) continue;
        name = "#" + std::to_string(*entry & 0xFFFF);
      } else if (*entry > 0x7FFFFFFFull) {
        continue;
      } else if (std::optional<std::string> named = name_at(input, *entry + import_hint_bytes)) {
        name = std::move(*named);
      } else {
        continue;
      }
      out.imports.emplace_back(static_cast<std::uint32_t>(slot),
                               std::string(1, imported_name_mark) + lower(*library) + "!" + name);
    }
  }
}

void read_exports(const AnalysisImage& input, const RvaRange& directory, ImageNames& out) {
  if (directory.end - directory.start < export_directory_bytes) return;
  const std::optional<std::uint64_t> functions = read_le(input, directory.start + 0x14, 4);
  const std::optional<std::uint64_t> names = read_le(input, directory.start + 0x18, 4);
  const std::optional<std::uint64_t> function_table = read_le(input, directory.start + 0x1C, 4);
  const std::optional<std::uint64_t> name_table = read_le(input, directory.start + 0x20, 4);
  const std::optional<std::uint64_t> ordinal_table = read_le(input, directory.start + 0x24, 4);
  if (!functions || !names || !function_table || !name_table || !ordinal_table) return;
  const std::uint64_t count = std::min<std::uint64_t>(*names, max_export_names);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::optional<std::uint64_t> name_rva = read_le(input, *name_table + i * 4, 4);
    const std::optional<std::uint64_t> ordinal = read_le(input, *ordinal_table + i * 2, 2);
    if (!name_rva || !ordinal) return;
    if (*ordinal >= *functions) continue;
    const std::optional<std::uint64_t> rva = read_le(input, *function_table + *ordinal * 4, 4);
    if (!rva) return;
    // An address inside the directory forwards to another library's export.
    if (*rva == 0 || (*rva >= directory.start && *rva < directory.end)) continue;
    if (std::optional<std::string> name = name_at(input, *name_rva)) {
      out.exports.emplace_back(static_cast<std::uint32_t>(*rva), std::string(1, exported_name_mark) + *name);
    }
  }
}

// The slot a `jmp [rip+slot]` stub whose bytes begin `b` at `rva` jumps
// through, if it is one.
std::optional<std::uint32_t> stub_slot_in(std::span<const std::uint8_t> b, std::uint32_t rva) {
  std::uint32_t length = 6;
  if (!b.empty() && b[0] == 0x48) {  // rex.w, as some linkers write it
    b = b.subspan(1);
    length = 7;
  }
  if (b.size() < 6 || b[0] != 0xFF || b[1] != 0x25) return std::nullopt;
  const auto disp = static_cast<std::int32_t>(std::uint32_t{b[2]} | std::uint32_t{b[3]} << 8 |
                                              std::uint32_t{b[4]} << 16 | std::uint32_t{b[5]} << 24);
  const std::int64_t slot = std::int64_t{rva} + length + disp;
  if (slot < 0 || slot > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<std::uint32_t>(slot);
}

std::optional<std::uint32_t> stub_slot(const AnalysisImage& input, std::uint32_t rva) {
  return stub_slot_in(known_bytes(input, rva, 7), rva);
}

// The stub at `target` as `read_import_stubs` found it, else as the code reads.
std::optional<std::uint32_t> stub_of(const AnalysisImage& input, const ImageNames& names, std::uint32_t target) {
  const auto it = std::ranges::lower_bound(names.stubs, target, {}, &std::pair<std::uint32_t, std::uint32_t>::first);
  if (it != names.stubs.end() && it->first == target) return it->second;
  return stub_slot(input, target);
}

}  // namespace

void read_import_stubs(const AnalysisImage& input, ImageNames& names) {
  names.stubs.clear();
  if (names.imports.empty()) return;
  for (const AnalysisSection& s : input.sections) {
    if (!s.executable) continue;
    for (const RvaRange& r : s.known_ranges) {
      if (r.end - s.rva > s.bytes().size()) continue;
      const std::span<const std::uint8_t> code = s.bytes().subspan(r.start - s.rva, r.end - r.start);
      for (std::size_t at = 0; at + 6 <= code.size(); ++at) {
        if (code[at] != 0xFF && code[at] != 0x48) continue;
        const auto rva = static_cast<std::uint32_t>(r.start + at);
        const std::optional<std::uint32_t> slot =
            stub_slot_in(code.subspan(at, std::min<std::size_t>(7, code.size() - at)), rva);
        if (slot && std::ranges::binary_search(names.imports, *slot, {},
                                               &std::pair<std::uint32_t, std::string>::first)) {
          names.stubs.emplace_back(rva, *slot);
        }
      }
    }
  }
  std::ranges::sort(names.stubs);
}

ImageNames read_image_names(const AnalysisImage& input) {
  ImageNames out;
  if (input.import_directory) read_imports(input, *input.import_directory, out);
  if (input.export_directory) read_exports(input, *input.export_directory, out);
  const auto by_rva = [](auto& list) {
    std::ranges::sort(list);
    list.erase(std::ranges::unique(list).begin(), list.end());
  };
  by_rva(out.imports);
  by_rva(out.exports);
  return out;
}

Result<std::vector<std::string>> reached_names(const AnalysisImage& input, const ImageNames& names,
                                               std::span<const InstructionFacts> instructions,
                                               SearchBudget& budget) {
  std::vector<std::string> out;
  if (names.imports.empty() && names.exports.empty()) return out;
  // The addresses first, once each: many instructions reach one slot or
  // one function, and one address may carry thousands of names (aliases).
  std::vector<std::uint32_t> slots, exported, targets;
  for (const InstructionFacts& i : instructions) {
    if (i.memory_rva) {
      slots.push_back(*i.memory_rva);
      exported.push_back(*i.memory_rva);
    }
    if (i.branch_rva) targets.push_back(*i.branch_rva);
  }
  const auto once_each = [](std::vector<std::uint32_t>& list) {
    std::ranges::sort(list);
    list.erase(std::ranges::unique(list).begin(), list.end());
  };
  once_each(targets);
  const auto named = [](const std::vector<std::pair<std::uint32_t, std::string>>& list, std::uint32_t rva) {
    return std::ranges::equal_range(list, rva, {}, &std::pair<std::uint32_t, std::string>::first);
  };
  // A branch names an exported function it reaches, else the import slot
  // of the `jmp [slot]` stub it reaches.
  for (const std::uint32_t target : targets) {
    if (!named(names.exports, target).empty()) {
      exported.push_back(target);
    } else if (const std::optional<std::uint32_t> slot = stub_of(input, names, target)) {
      slots.push_back(*slot);
    }
  }
  once_each(slots);
  once_each(exported);
  const auto add_all = [&](const std::vector<std::pair<std::uint32_t, std::string>>& list,
                           const std::vector<std::uint32_t>& rvas) -> Result<void> {
    for (const std::uint32_t rva : rvas) {
      const auto found = named(list, rva);
      KELBRIN_CHECK(budget.spend(static_cast<std::uint64_t>(found.size()), Cost::names));
      for (const auto& entry : found) out.push_back(entry.second);
    }
    return {};
  };
  KELBRIN_CHECK(add_all(names.imports, slots));
  KELBRIN_CHECK(add_all(names.exports, exported));
  // A name may stand at several addresses (one import in two descriptors).
  std::ranges::sort(out);
  out.erase(std::ranges::unique(out).begin(), out.end());
  return out;
}

}  // namespace kelbrin::analysis
