#include "lookalikes.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace kelbrin::real_programs {
namespace {

std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// FNV-1a, 64 bits.
void mix(std::uint64_t& hash, std::string_view text) {
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
}
constexpr std::uint64_t fnv_basis = 0xcbf29ce484222325ull;

// [start, end) of a named function, by RVA.
struct Extent {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// objdump runs over spans of the file that hold the extents, not the whole
// code: named functions are often a small part of it (bun.exe's 580
// exports lie in 15 spans of 460 KB of its 62 MB), and each run starts at a
// function, where a sweep of the whole code may be out of step. Extents
// closer than `span_gap` share a span (the bytes between cost less to
// decode than another run), and at most `max_spans` are run.
constexpr std::uint32_t span_gap = 512 * 1024;
constexpr std::size_t max_spans = 64;

std::vector<Extent> decoded_spans(const std::vector<Extent>& extents) {
  std::vector<Extent> spans;
  for (const Extent& e : extents) {
    if (!spans.empty() && e.start <= spans.back().end + span_gap) {
      spans.back().end = std::max(spans.back().end, e.end);
    } else {
      spans.push_back(e);
    }
  }
  while (spans.size() > max_spans) {  // join the two spans closest together
    std::size_t closest = 0;
    for (std::size_t i = 1; i + 1 < spans.size(); ++i)
      if (spans[i + 1].start - spans[i].end < spans[closest + 1].start - spans[closest].end)
        closest = i;
    spans[closest].end = std::max(spans[closest].end, spans[closest + 1].end);
    spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(closest) + 1);
  }
  return spans;
}

}  // namespace

std::string normalised_instruction(std::string_view text) {
  text = text.substr(0, text.find('#'));
  std::string out;
  bool space = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {  // a symbol objdump names after an address
      const std::size_t close = text.find('>', i);
      if (close == std::string_view::npos) break;
      i = close;
      continue;
    }
    if (c == ' ' || c == '\t') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    if (c == '0' && i + 2 < text.size() && text[i + 1] == 'x' && hex_digit(text[i + 2])) {
      // A number, whatever its value, size or sign.
      if (!out.empty() && out.back() == '-') out.back() = '+';
      out += 'C';
      i += 2;
      while (i + 1 < text.size() && hex_digit(text[i + 1])) ++i;
      continue;
    }
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // Padding: int3 and the nop forms (`nop`, `nopw cs:[…]`, `data16 cs nop`,
  // `xchg ax,ax`).
  const std::string_view first = std::string_view(out).substr(0, out.find(' '));
  if (out.empty() || first == "int3" || out.find("nop") != std::string::npos || out == "xchg ax,ax")
    return {};
  return out;
}

std::map<std::uint32_t, CodePrint> code_prints(const std::filesystem::path& path, const PeFile& pe,
                                               const Names& names) {
  std::vector<PdataFunction> pdata = pdata_functions(pe);
  std::ranges::sort(pdata, {}, &PdataFunction::begin);
  std::vector<std::uint32_t> starts;
  for (const PdataFunction& f : pdata) starts.push_back(f.begin);
  for (const auto& entry : names) starts.push_back(entry.second);
  std::ranges::sort(starts);
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  std::set<std::uint32_t> named;
  for (const auto& entry : names) named.insert(entry.second);
  std::vector<Extent> extents;
  for (const std::uint32_t start : named) {
    auto entry = std::ranges::lower_bound(pdata, start, {}, &PdataFunction::begin);
    std::uint32_t end = 0;
    if (entry != pdata.end() && entry->begin == start) {
      end = entry->end;
    } else {
      auto next = std::ranges::upper_bound(starts, start);
      end = next == starts.end() ? start + max_compared_function_bytes : *next;
    }
    extents.push_back({start, std::min(end, start + max_compared_function_bytes)});
  }

  std::map<std::uint32_t, CodePrint> prints;
  std::size_t at = 0;  // the extent that starts last at or before the line's address
  CodePrint* current = nullptr;
  std::uint32_t current_start = 0;
  std::string line;
  char buffer[4096];
  for (const Extent& span : decoded_spans(extents)) {
    const std::string command = "objdump -d -w --no-show-raw-insn -M intel --start-address=" +
                                std::to_string(pe.image_base + span.start) +
                                " --stop-address=" + std::to_string(pe.image_base + span.end) +
                                " " + shell_quoted(path.string()) + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
      line = buffer;
      if (!line.empty() && line.back() == '\n') line.pop_back();
      // "  140001000:\tmov    rax,QWORD PTR [rip+0x10]        # 0x140001018"
      std::size_t i = 0;
      while (i < line.size() && line[i] == ' ') ++i;
      const std::size_t digits = i;
      std::uint64_t va = 0;
      while (i < line.size() && hex_digit(line[i]))
        va = va * 16 +
             static_cast<std::uint64_t>(line[i] <= '9' ? line[i] - '0' : line[i] - 'a' + 10),
        ++i;
      if (i == digits || digits == 0 || i >= line.size() || line[i] != ':' || va < pe.image_base)
        continue;
      const std::uint64_t rva = va - pe.image_base;
      while (at + 1 < extents.size() && extents[at + 1].start <= rva) ++at;
      if (rva < extents[at].start || rva >= extents[at].end) continue;
      if (current == nullptr || current_start != extents[at].start) {
        current_start = extents[at].start;
        current = &prints[current_start];
        current->hash = fnv_basis;
      }
      const std::string text = normalised_instruction(std::string_view(line).substr(i + 1));
      if (text.empty()) continue;
      mix(current->hash, text);
      mix(current->hash, "\n");
      std::uint64_t alone = fnv_basis;
      mix(alone, text);
      current->unordered += alone;
      ++current->instructions;
    }
    if (::pclose(pipe) != 0) return {};
  }
  std::erase_if(prints, [](const auto& entry) { return entry.second.instructions == 0; });
  return prints;
}

std::vector<Lookalike> choose_lookalikes(
    const Names& source_names, const std::map<std::uint32_t, CodePrint>& source_prints,
    const std::map<std::uint32_t, CodePrint>& target_prints,
    const std::map<std::string_view, std::pair<std::uint32_t, std::uint32_t>>& both) {
  // Print -> the source's names with it, in order and in any order.
  std::map<std::pair<std::uint64_t, std::uint32_t>, std::vector<std::string_view>> source_code,
      source_unordered;
  for (const auto& [name, rva] : source_names) {
    if (auto p = source_prints.find(rva); p != source_prints.end()) {
      source_code[{p->second.hash, p->second.instructions}].push_back(name);
      source_unordered[{p->second.unordered, p->second.instructions}].push_back(name);
    }
  }
  const auto print_of = [](const std::map<std::uint32_t, CodePrint>& prints, std::uint32_t rva) {
    auto p = prints.find(rva);
    return p == prints.end() ? std::optional<CodePrint>() : std::optional<CodePrint>(p->second);
  };
  std::map<std::string_view, std::string> chosen;
  const auto choose = [&](std::string_view name, const CodePrint& target,
                          const std::vector<std::string_view>& alike, const char* how) {
    for (const std::string_view other : alike) {
      if (other == name) continue;
      // Alike in order too: chosen already.
      const std::optional<CodePrint> other_was = print_of(source_prints, source_names.at(other));
      if (*how != 0 && other_was && other_was->hash == target.hash) continue;
      chosen.try_emplace(
          name, "its code in the target is " + std::string(other) + "'s in the source" + how);
      // `other` changed while `name` took its old code.
      auto other_rvas = both.find(other);
      if (other_rvas == both.end()) continue;
      const std::optional<CodePrint> was = print_of(source_prints, other_rvas->second.first);
      const std::optional<CodePrint> is = print_of(target_prints, other_rvas->second.second);
      if (!was || !is || is->hash != was->hash || is->instructions != was->instructions) {
        chosen.insert_or_assign(
            other, "its code changed, and " + std::string(name) + " took its old code" + how);
      }
    }
  };
  for (const auto& [name, rvas] : both) {
    const std::optional<CodePrint> target = print_of(target_prints, rvas.second);
    if (!target) continue;
    if (auto same = source_code.find({target->hash, target->instructions});
        same != source_code.end()) {
      choose(name, *target, same->second, "");
    }
    if (auto same = source_unordered.find({target->unordered, target->instructions});
        same != source_unordered.end()) {
      choose(name, *target, same->second, " (in another order)");
    }
  }
  std::vector<Lookalike> out;
  for (auto& [name, why] : chosen) out.push_back({name, std::move(why)});
  return out;
}

}  // namespace kelbrin::real_programs
