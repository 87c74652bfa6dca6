#include "analysis/locator/function_extent.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "analysis/locator/function_decode_memo.h"
#include "analysis/locator/locator_loader.h"
#include "analysis/function_lookalikes.h"
#include "analysis/image_names.h"
#include "analysis/instruction_forms.h"
#include "analysis/locator/step_context.h"
#include "analysis/locator/thin_wrapper.h"
#include "analysis/x86_decoder.h"

namespace kelbrin::analysis {
namespace {

constexpr std::string_view extent_next_action =
    "Compare the answered function with the source build's (analyze disassemble on both builds). If it is "
    "another function, anchor a longer window or a reference unique to it. If it is the same function and only "
    "its size changed (code inlined into it or out of it, another compiler or its options), anchor the value in "
    "a function whose size did not change: one that reads the same value (analyze xrefs or analyze disassemble "
    "find it), or the callee that holds the code now; else answer the method with an external step. Save the "
    "recipe and migrate that revision.";

bool plainly_differ(std::uint64_t a, std::uint64_t b, std::uint64_t slack) {
  const std::uint64_t small = std::min(a, b), large = std::max(a, b);
  return large > small * extent_ratio_limit && large - small > slack;
}

// The parts of the function holding `f`, grouped once per input and memo.
std::vector<PdataFunction> parts_of(const AnalysisImage& input, const PdataFunction& f, FunctionExtentMemo* memo) {
  if (memo == nullptr) return function_parts(input, function_parts_table(input), entry_index(input, f));
  auto found = memo->parts.find(&input);
  if (found == memo->parts.end()) found = memo->parts.emplace(&input, function_parts_table(input)).first;
  return function_parts(input, found->second, entry_index(input, f));
}


// Bytes of a function over all its parts.
std::uint64_t extent_bytes(const FunctionExtent& e) { return std::uint64_t{e.end} - e.begin + e.further_bytes; }

std::string extent_text(const FunctionExtent& e) {
  const std::string parts =
      e.further_parts == 0
          ? std::string()
          : " and " + std::to_string(e.further_parts) + (e.further_parts == 1 ? " further part" : " further parts");
  return "[" + rva_text(e.begin) + ", " + rva_text(e.end) + ")" + parts + " " + std::to_string(extent_bytes(e)) +
         " bytes, " + std::to_string(e.instructions) + " instructions";
}

// How the target function's measures moved from the source's: "shrank"
// or "grew", each by its bytes and instructions.
std::string change_text(const FunctionExtent& before, const FunctionExtent& after) {
  const std::uint64_t bytes_before = extent_bytes(before), bytes_after = extent_bytes(after);
  auto moved = [](std::uint64_t from, std::uint64_t to, std::string_view unit) {
    if (from == to) return "kept its " + std::to_string(from) + " " + std::string(unit);
    return std::string(to < from ? "shrank from " : "grew from ") + std::to_string(from) + " to " +
           std::to_string(to) + " " + std::string(unit);
  };
  return "the function " + moved(bytes_before, bytes_after, "bytes") + " and " +
         moved(before.instructions, after.instructions, "instructions");
}

// Makes a complete answer unverified: one issue `code` over `ranges` (the
// answered function's first), with its reason and what to do.
void unverify(std::string_view code, std::vector<RvaRange> ranges, std::string reason, std::string_view next_action,
              LocatorResolution& resolution) {
  const std::string step = resolution.steps.empty() ? std::string() : resolution.steps.back().id;
  LocatorIssue issue = new_locator_issue(code, step, std::move(reason), std::move(ranges));
  issue.next_action = std::string(next_action);
  hold_back_answer(resolution, std::move(issue));
}

// The same with FUNCTION_EXTENT_MISMATCH over the answered function `after`.
void unverify(const FunctionExtent& after, std::string reason, std::string_view next_action,
              LocatorResolution& resolution) {
  unverify(function_extent_mismatch, {RvaRange{after.begin, after.end}}, std::move(reason), next_action,
           resolution);
}

void mark_mismatch(const FunctionExtent& before, const FunctionExtent& after, std::string_view what,
                   LocatorResolution& resolution) {
  unverify(after,
           std::string(what) + " plainly differs from the source build's: source " + extent_text(before) +
               ", target " + extent_text(after) + "; " + change_text(before, after),
           extent_next_action, resolution);
}

constexpr std::string_view callee_next_action =
    "Compare the calls of both functions (analyze disassemble on both builds). If the answer is another "
    "function of the same code around another callee (a wrapper per method, a stub per handler), anchor the "
    "callee itself or a window that reaches a reference unique to this function; if it is the same function "
    "and its callee changed, anchor the value where it is computed. Save the recipe and migrate that revision.";

// A function measured at `rva`, the start of a call's target: by its
// exception-table extent where one starts there, else by a walk.
Result<std::optional<FunctionExtent>> callee_extent(const AnalysisImage& input, std::uint32_t rva,
                                                    FunctionExtentMemo* memo) {
  const PdataFunction* f = containing_function(input, rva);
  if (f == nullptr || f->begin != rva) return walked_function_extent(input, rva);
  KELBRIN_TRY(std::optional<MeasuredFunction> measured, measured_at(input, rva, memo));
  if (!measured) return std::optional<FunctionExtent>();
  return std::optional<FunctionExtent>(measured->extent);
}

// Of two functions making as many direct calls, the calls whose targets
// plainly differ (the n-th of one against the n-th of the other): how many,
// and the first of them with both targets' measures.
struct CalleeMismatch {
  std::size_t compared = 0;  // calls to no shared helper
  std::size_t differing = 0;
  std::size_t first = 0;
  FunctionExtent before, after;
};

// How often `rva` stands in the sorted addresses `scan` finds in `input`;
// each input is scanned once per memo table.
std::size_t count_of(std::map<const AnalysisImage*, std::vector<std::uint32_t>>& table, const AnalysisImage& input,
                     std::uint32_t rva, std::vector<std::uint32_t> (*scan)(const AnalysisImage&)) {
  auto found = table.find(&input);
  if (found == table.end()) found = table.emplace(&input, scan(input)).first;
  const auto [first, last] = std::ranges::equal_range(found->second, rva);
  return static_cast<std::size_t>(last - first);
}

Result<CalleeMismatch> callee_mismatch(const AnalysisImage& source, const MeasuredFunction& before,
                                       const AnalysisImage& target, const MeasuredFunction& after,
                                       FunctionExtentMemo& memo) {
  CalleeMismatch m;
  if (before.callees.size() != after.callees.size()) return m;
  for (std::size_t n = 0; n < before.callees.size(); ++n) {
    if (call_site_count(source, before.callees[n], memo) > shared_callee_sites ||
        call_site_count(target, after.callees[n], memo) > shared_callee_sites) {
      continue;
    }
    ++m.compared;
    KELBRIN_TRY(std::optional<FunctionExtent> a, callee_extent(source, before.callees[n], &memo));
    KELBRIN_TRY(std::optional<FunctionExtent> b, callee_extent(target, after.callees[n], &memo));
    if (!a || !b || !extents_plainly_differ(*a, *b)) continue;
    if (m.differing++ == 0) {
      m.first = n;
      m.before = std::move(*a);
      m.after = std::move(*b);
    }
  }
  return m;
}

void mark_callee_mismatch(const FunctionExtent& after, const CalleeMismatch& m, std::string_view what,
                          LocatorResolution& resolution) {
  unverify(after,
           std::string(what) + " calls functions that plainly differ from those the source build's calls: " +
               std::to_string(m.differing) + " of its " + std::to_string(m.compared) +
               " calls to functions no more than " + std::to_string(shared_callee_sites) + " places call; call " +
               std::to_string(m.first + 1) + " reaches, in the source, " + extent_text(m.before) +
               ", in the target " + extent_text(m.after) + "; " + change_text(m.before, m.after),
           callee_next_action, resolution);
}

// A quoted text for a reason, cut to a readable length.
std::string quoted(const std::string& text) {
  constexpr std::size_t shown = 60;
  return "\"" + (text.size() > shown ? text.substr(0, shown) + "..." : text) + "\"";
}

constexpr std::string_view text_next_action =
    "Compare the texts both functions reference (analyze disassemble on both builds). If the answer is another "
    "function of the same shape (one per message, name or label), anchor a window that reaches the reference to "
    "this function's own text; if it is the same function and its texts were rewritten, anchor the value in a "
    "function whose texts did not change. Save the recipe and migrate that revision.";

void mark_text_mismatch(const MeasuredFunction& before, const MeasuredFunction& after, std::string_view what,
                        LocatorResolution& resolution) {
  unverify(after.extent,
           std::string(what) + " references none of the texts the source build's references: the source's " +
               std::to_string(before.texts.size()) + " (" + quoted(before.texts.front()) + " first), the target's " +
               std::to_string(after.texts.size()) + " (" + quoted(after.texts.front()) + " first)",
           text_next_action, resolution);
}

constexpr std::string_view pointer_next_action =
    "The source function is reached through pointers in data (a virtual table or a table of handlers) and the "
    "answer through none: it is likely code the function's body moved into, or another function of the same "
    "code. Find the function those tables point at in the target (analyze xrefs on a table entry, analyze "
    "disassemble), anchor a window of its own, save the recipe and migrate that revision.";

void mark_pointer_mismatch(std::size_t pointers, const FunctionExtent& after, std::string_view what,
                           LocatorResolution& resolution) {
  unverify(after,
           std::string(what) + " is held by no pointer in the target's data, while " + std::to_string(pointers) +
               (pointers == 1 ? " pointer in the source build's data holds" : " pointers in the source build's data hold") +
               " the source function",
           pointer_next_action, resolution);
}

constexpr std::string_view body_moved_next_action =
    "Check which of the two the reader means (analyze disassemble both on the target build; analyze xrefs shows "
    "their callers): the wrapper keeps the function's entry, name and callers, the callee its old code. Anchor "
    "the one it means through a tie: the wrapper through a text, an import or an identified function only it "
    "reaches, or the body through one only the body references (content, xrefs and function steps). Save the "
    "recipe and migrate that revision.";

void mark_body_moved(const FunctionExtent& before, const FunctionExtent& after, const ThinWrapper& wrapper,
                     std::string_view what, LocatorResolution& resolution) {
  const FunctionExtent& w = wrapper.extent;
  unverify(function_body_moved, {RvaRange{after.begin, after.end}, RvaRange{w.begin, w.end}},
           std::string(what) + " a thin wrapper passes on to: [" + rva_text(w.begin) + ", " + rva_text(w.end) +
               ") (" + std::to_string(w.instructions) + (w.instructions == 1 ? " instruction) " : " instructions) ") +
               (wrapper.tail_jump ? "jumps" : "calls") + " at " + rva_text(wrapper.site) + " to the function " +
               extent_text(after) + ", while nothing passed on so to the source build's function " +
               extent_text(before) + ": its body likely moved into the callee, and the reader may mean either",
           body_moved_next_action, resolution);
}

// The checks of two measured functions: their extents, their calls, their texts.
// The checks made: all of them, or only the thin wrapper's.
enum class FunctionChecks : std::uint8_t { all, moved_body };

Result<void> check_functions(const AnalysisImage& source, const MeasuredFunction& before,
                             const AnalysisImage& target, const MeasuredFunction& after,
                             std::string_view what, LocatorResolution& resolution,
                             FunctionExtentMemo* memo, FunctionChecks checks) {
  const bool measures = checks == FunctionChecks::all;
  if (measures && extents_plainly_differ(before.extent, after.extent)) {
    mark_mismatch(before.extent, after.extent, what, resolution);
    return {};
  }
  FunctionExtentMemo own;  // one check's, where the caller keeps none
  FunctionExtentMemo& scans = memo != nullptr ? *memo : own;
  KELBRIN_TRY(const std::optional<ThinWrapper> wrapper, thin_wrapper_of(target, after.extent.begin, scans));
  if (wrapper) {
    KELBRIN_TRY(const std::optional<ThinWrapper> had, thin_wrapper_of(source, before.extent.begin, scans));
    if (!had) {
      mark_body_moved(before.extent, after.extent, *wrapper, what, resolution);
      return {};
    }
  }
  if (!measures) return {};
  KELBRIN_TRY(const CalleeMismatch m, callee_mismatch(source, before, target, after, scans));
  if (m.differing > 0 && m.differing * callee_mismatch_share >= m.compared) {
    mark_callee_mismatch(after.extent, m, what, resolution);
  } else if (!before.texts.empty() && !after.texts.empty() && !share_a_text(before.texts, after.texts)) {
    mark_text_mismatch(before, after, what, resolution);
  } else if (const std::size_t pointers = data_pointer_count(source, before.extent.begin, scans);
             pointers > 0 && data_pointer_count(target, after.extent.begin, scans) == 0) {
    mark_pointer_mismatch(pointers, after.extent, what, resolution);
  }
  return {};
}

}  // namespace

Result<std::optional<MeasuredFunction>> measured_at(const AnalysisImage& input, std::uint32_t rva,
                                                    FunctionExtentMemo* memo) {
  const PdataFunction* f = containing_function(input, rva);
  if (f == nullptr) return std::optional<MeasuredFunction>();
  const std::vector<PdataFunction> parts = parts_of(input, *f, memo);
  const PdataFunction& primary = parts.front();
  const std::pair<const AnalysisImage*, std::uint32_t> key{&input, primary.begin};
  if (memo != nullptr) {
    if (const auto found = memo->measured.find(key); found != memo->measured.end()) {
      return std::optional<MeasuredFunction>(found->second);
    }
  }
  LocatorTimings timings;
  FunctionDecodeMemo decodes(false, timings);
  MeasuredFunction measured{{primary.begin, primary.end, 0, 0, 0}, {}, {}};
  for (const PdataFunction& part : parts) {
    const auto decoded = decodes.function(input, part);
    if (!*decoded) return fail((*decoded).error());
    measured.extent.instructions += (*decoded)->instructions.size();
    if (part.begin != primary.begin) {
      ++measured.extent.further_parts;
      measured.extent.further_bytes += part.end - part.begin;
    }
    for (const InstructionFacts& i : (*decoded)->instructions) {
      if (i.branch_rva && is_call_code(i.code)) measured.callees.push_back(*i.branch_rva);
    }
    std::vector<std::string> texts = literal_texts(input, (*decoded)->instructions);
    measured.texts.insert(measured.texts.end(), std::make_move_iterator(texts.begin()),
                          std::make_move_iterator(texts.end()));
  }
  std::ranges::sort(measured.texts);
  measured.texts.erase(std::ranges::unique(measured.texts).begin(), measured.texts.end());
  if (memo != nullptr) memo->measured.emplace(key, measured);
  return std::optional<MeasuredFunction>(std::move(measured));
}

bool answers_branch_target(const LocatorMethod& method) {
  if (method.steps.empty()) return false;
  const auto* extract = std::get_if<ExtractStep>(&method.steps.back());
  return extract != nullptr && extract->operand == "branch";
}

namespace {

// Calls `found(site, target)` for every place of the known bytes of
// `input`'s executable sections where `is_form(bytes, i)` says an
// instruction of `length` bytes starts whose last four are a displacement
// from its end landing in one of them. Bytes are not decoded.
template <class IsForm, class Found>
void each_code_reference(const AnalysisImage& input, std::uint32_t length, IsForm&& is_form, Found&& found) {
  auto executable = [&](std::uint64_t rva) {
    const AnalysisSection* s = containing_section(input, static_cast<std::uint32_t>(rva));
    return rva <= UINT32_MAX && s != nullptr && s->executable;
  };
  for (const AnalysisSection& section : input.sections) {
    if (!section.executable) continue;
    const std::span<const std::uint8_t> bytes = section.bytes();
    for (const RvaRange& known : section.known_ranges) {
      for (std::uint64_t at = known.start; at + length <= known.end; ++at) {
        const std::size_t i = static_cast<std::size_t>(at - section.rva);
        if (!is_form(bytes, i)) continue;
        const std::size_t d = i + length - 4;
        const auto disp = static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[d]) |
                                                    static_cast<std::uint32_t>(bytes[d + 1]) << 8 |
                                                    static_cast<std::uint32_t>(bytes[d + 2]) << 16 |
                                                    static_cast<std::uint32_t>(bytes[d + 3]) << 24);
        const std::int64_t target = static_cast<std::int64_t>(at) + length + disp;
        if (target >= 0 && executable(static_cast<std::uint64_t>(target))) {
          found(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(target));
        }
      }
    }
  }
}

// Calls `found(site, target)` for every byte `opcode` of the known bytes of
// `input`'s executable sections whose rel32 lands in one of them.
template <class Found>
void each_rel32(const AnalysisImage& input, std::uint8_t opcode, Found&& found) {
  constexpr std::uint32_t rel32_length = 5;
  each_code_reference(
      input, rel32_length, [&](std::span<const std::uint8_t> b, std::size_t i) { return b[i] == opcode; }, found);
}

// Calls `found(site, target)` for every `lea r64, [rip+disp32]` of the known bytes
// of `input`'s executable sections that lands in one of them (found by its
// bytes, as `each_rel32` finds branches).
template <class Found>
void each_rip_lea(const AnalysisImage& input, Found&& found) {
  constexpr std::uint32_t lea_length = 7;  // REX.W, 8D, ModRM, disp32
  each_code_reference(
      input, lea_length,
      [](std::span<const std::uint8_t> b, std::size_t i) {
        return (b[i] & 0xfb) == 0x48 && b[i + 1] == 0x8d && (b[i + 2] & 0xc7) == 0x05;
      },
      found);
}

constexpr std::uint8_t call_rel32 = 0xe8;
constexpr std::uint8_t jmp_rel32 = 0xe9;

}  // namespace

std::vector<std::uint32_t> call_targets(const AnalysisImage& input) {
  std::vector<std::uint32_t> targets;
  each_rel32(input, call_rel32, [&](std::uint32_t, std::uint32_t target) { targets.push_back(target); });
  std::ranges::sort(targets);
  return targets;
}

std::vector<DirectBranch> direct_branches(const AnalysisImage& input) {
  std::vector<DirectBranch> branches;
  for (const std::uint8_t opcode : {call_rel32, jmp_rel32}) {
    each_rel32(input, opcode, [&](std::uint32_t site, std::uint32_t target) {
      branches.push_back({target, site, opcode == call_rel32});
    });
  }
  std::ranges::sort(branches);
  return branches;
}

std::vector<DirectBranch> rip_lea_references(const AnalysisImage& input) {
  std::vector<DirectBranch> references;
  each_rip_lea(input, [&](std::uint32_t site, std::uint32_t target) { references.push_back({target, site, false}); });
  std::ranges::sort(references);
  return references;
}

namespace {

constexpr std::uint64_t pointer_bytes = 8;

// The code address the 8 bytes at `i` of `bytes` hold, for an image based
// at `base`; none where they hold none.
std::optional<std::uint32_t> code_pointer_at(const AnalysisImage& input, std::span<const std::uint8_t> bytes,
                                             std::size_t i, std::uint64_t base) {
  std::uint64_t value = 0;
  for (std::size_t k = pointer_bytes; k-- > 0;) value = value << 8 | bytes[i + k];
  if (value <= base || value - base > UINT32_MAX) return std::nullopt;
  const auto rva = static_cast<std::uint32_t>(value - base);
  const AnalysisSection* s = containing_section(input, rva);
  if (s == nullptr || !s->executable) return std::nullopt;
  return rva;
}

}  // namespace

std::vector<std::uint32_t> data_pointer_targets(const AnalysisImage& input) {
  std::vector<std::uint32_t> targets;
  if (!input.image_base) return targets;
  for (const AnalysisSection& section : input.sections) {
    if (section.executable) continue;
    const std::span<const std::uint8_t> bytes = section.bytes();
    for (const RvaRange& known : section.known_ranges) {
      const std::uint64_t first = (std::uint64_t{known.start} + pointer_bytes - 1) & ~(pointer_bytes - 1);
      for (std::uint64_t at = first; at + pointer_bytes <= known.end; at += pointer_bytes) {
        const auto i = static_cast<std::size_t>(at - section.rva);
        if (const auto rva = code_pointer_at(input, bytes, i, *input.image_base)) targets.push_back(*rva);
      }
    }
  }
  std::ranges::sort(targets);
  return targets;
}

std::vector<std::uint32_t> relocated_pointer_targets(const AnalysisImage& input) {
  std::vector<std::uint32_t> targets;
  if (!input.image_base) return targets;
  for (const std::uint32_t slot : input.relocation_slots) {
    const AnalysisSection* section = containing_section(input, slot);
    if (section == nullptr || section->executable) continue;
    const RvaRange* known = section->known_range_at(slot);
    if (known == nullptr || std::uint64_t{slot} + pointer_bytes > known->end) continue;
    const auto i = static_cast<std::size_t>(slot - section->rva);
    if (const auto rva = code_pointer_at(input, section->bytes(), i, *input.image_base)) targets.push_back(*rva);
  }
  std::ranges::sort(targets);
  return targets;
}

namespace {

// The end of the code a function without an exception-table entry at
// `start` may span: the next listed function's start, the end of the
// section's known bytes or `max_walked_function_bytes` on; none where
// `start` lies in no executable section's known bytes.
std::optional<std::uint64_t> walk_limit(const AnalysisImage& input, std::uint32_t start) {
  const AnalysisSection* section = containing_section(input, start);
  if (section == nullptr || !section->executable) return std::nullopt;
  const RvaRange* known = section->known_range_at(start);
  if (known == nullptr) return std::nullopt;
  std::uint64_t end = std::min<std::uint64_t>(known->end, std::uint64_t{start} + max_walked_function_bytes);
  const auto next = std::ranges::upper_bound(input.pdata_functions, start, {}, &PdataFunction::begin);
  if (next != input.pdata_functions.end() && next->begin < end) end = next->begin;
  return end;
}

// The walk of `walked_function_extent` from `start` to `end`, and whether
// it reached its end rule (a terminator no branch jumps past) before the
// bytes or the decode ran out.
struct Walk {
  FunctionExtent extent;
  bool ended = false;
};

// The known code bytes [start, end) (`walk_limit` bounds them to one
// section's known range).
std::span<const std::uint8_t> code_bytes(const AnalysisImage& input, std::uint32_t start, std::uint64_t end) {
  const AnalysisSection* section = containing_section(input, start);
  return section->bytes().subspan(start - section->rva, static_cast<std::size_t>(end - start));
}

Result<Walk> walk_from(const AnalysisImage& input, std::uint32_t start, std::uint64_t end) {
  // Decoded a few instructions at a time, more each time: a walk mostly
  // ends long before its limit, a leaf within a few instructions.
  constexpr std::uint64_t first_chunk = 8, last_chunk = 256;
  const std::span<const std::uint8_t> bytes = code_bytes(input, start, end);
  Walk walk{{start, start, 0}, false};
  std::uint64_t reach = start;  // the farthest branch target inside the walk so far
  for (std::size_t at = 0, chunk = first_chunk; at < bytes.size(); chunk = std::min(2 * chunk, last_chunk)) {
    KELBRIN_TRY(const auto decoded,
                decode_facts_prefix(bytes.subspan(at), start + static_cast<std::uint32_t>(at), chunk));
    for (const InstructionFacts& d : decoded.instructions) {
      ++walk.extent.instructions;
      walk.extent.end = d.rva + d.length;
      // Branch targets of the walk that keep a function going: any but a call's.
      if (d.branch_rva && !is_call_code(d.code) && *d.branch_rva > d.rva && *d.branch_rva < end) {
        reach = std::max<std::uint64_t>(reach, *d.branch_rva);
      }
      if (d.terminator && reach < walk.extent.end) {
        walk.ended = true;
        return walk;
      }
    }
    if (decoded.invalid_at || decoded.instructions.size() < chunk) break;
    at = walk.extent.end - start;
  }
  return walk;
}

}  // namespace

Result<std::optional<FunctionExtent>> walked_function_extent(const AnalysisImage& input,
                                                             std::uint32_t start) {
  const std::optional<std::uint64_t> end = walk_limit(input, start);
  if (!end) return std::optional<FunctionExtent>();
  KELBRIN_TRY(const Walk walk, walk_from(input, start, *end));
  return std::optional<FunctionExtent>(walk.extent);
}

std::vector<PdataFunction> leaf_functions(const AnalysisImage& input) {
  // Only the starts outside the listed functions are kept: most of what the
  // code reaches is a listed function.
  std::vector<std::uint32_t> starts;
  const auto reached = [&](std::uint32_t target) {
    if (containing_function(input, target) == nullptr) starts.push_back(target);
  };
  for (const std::uint8_t opcode : {call_rel32, jmp_rel32}) {
    each_rel32(input, opcode, [&](std::uint32_t, std::uint32_t target) { reached(target); });
  }
  each_rip_lea(input, [&](std::uint32_t, std::uint32_t target) { reached(target); });
  for (const std::uint32_t target : data_pointer_targets(input)) reached(target);
  for (const auto& [rva, name] : read_image_names(input).exports) reached(rva);
  // The code between the listed functions, leaf after leaf, padding
  // (whatever normalises to none) skipped: a leaf nothing reaches directly
  // (called through a table built elsewhere) is a function all the same.
  // Its walk is kept for the starts' walks below.
  std::map<std::uint32_t, Walk> walked;
  for (const AnalysisSection& section : input.sections) {
    if (!section.executable) continue;
    for (const RvaRange& known : section.known_ranges) {
      const auto first = std::ranges::lower_bound(input.pdata_functions, known.start, {}, &PdataFunction::end);
      std::uint64_t at = known.start;
      for (auto next = first;; ++next) {
        const std::uint64_t gap_end = next == input.pdata_functions.end() ? known.end
                                                                           : std::min<std::uint64_t>(next->begin, known.end);
        while (at < gap_end) {
          // int3 and one-byte nop fill most gaps: padding without a decode.
          if (const std::uint8_t b = code_bytes(input, static_cast<std::uint32_t>(at), at + 1)[0];
              b == 0xcc || b == 0x90) {
            ++at;
            continue;
          }
          constexpr std::uint64_t longest_instruction = 15;
          const auto decoded = decode_instructions(
              code_bytes(input, static_cast<std::uint32_t>(at), std::min(gap_end, at + longest_instruction)),
              static_cast<std::uint32_t>(at), 1);
          if (!decoded || decoded->empty()) break;
          if (normalised_key(decoded->front()) == 0) {
            at += decoded->front().length;
            continue;
          }
          const std::optional<std::uint64_t> end = walk_limit(input, static_cast<std::uint32_t>(at));
          const Result<Walk> walk = end ? walk_from(input, static_cast<std::uint32_t>(at), *end)
                                        : Result<Walk>(Walk{});
          if (!walk || !walk->ended) break;
          starts.push_back(static_cast<std::uint32_t>(at));
          walked.emplace(static_cast<std::uint32_t>(at), *walk);
          at = walk->extent.end;
        }
        if (next == input.pdata_functions.end() || next->begin >= known.end) break;
        at = std::max<std::uint64_t>(at, next->end);
      }
    }
  }
  std::ranges::sort(starts);
  starts.erase(std::ranges::unique(starts).begin(), starts.end());
  std::vector<PdataFunction> leaves;
  std::uint64_t walked_to = 0;  // the end of the code walked so far
  for (const std::uint32_t start : starts) {
    if (start < walked_to || containing_function(input, start) != nullptr) continue;
    Result<Walk> walk = Walk{};
    if (const auto kept = walked.find(start); kept != walked.end()) {
      walk = kept->second;
    } else {
      const std::optional<std::uint64_t> end = walk_limit(input, start);
      if (!end) continue;
      walk = walk_from(input, start, *end);
    }
    if (!walk) continue;
    walked_to = std::max<std::uint64_t>(walk->extent.end, start + 1);
    if (walk->ended) leaves.push_back({start, walk->extent.end, 0});
  }
  return leaves;
}

std::size_t call_site_count(const AnalysisImage& input, std::uint32_t callee, FunctionExtentMemo& memo) {
  return count_of(memo.call_targets, input, callee, call_targets);
}

std::size_t data_pointer_count(const AnalysisImage& input, std::uint32_t rva, FunctionExtentMemo& memo) {
  return count_of(memo.data_pointer_targets, input, rva, data_pointer_targets);
}

bool extents_plainly_differ(const FunctionExtent& a, const FunctionExtent& b) {
  return plainly_differ(extent_bytes(a), extent_bytes(b), extent_slack_bytes) ||
         plainly_differ(a.instructions, b.instructions, extent_slack_instructions);
}

namespace {

Result<void> check_at(const AnalysisImage& source, std::uint32_t source_rva, const AnalysisImage& target,
                      LocatorResolution& resolution, FunctionExtentMemo* memo, FunctionChecks checks) {
  if (!resolution.complete || !resolution.value) return {};
  KELBRIN_TRY(std::optional<MeasuredFunction> before, measured_at(source, source_rva, memo));
  if (!before) return {};
  KELBRIN_TRY(std::optional<MeasuredFunction> after, measured_at(target, resolution.value->rva, memo));
  if (!after) return {};
  return check_functions(source, *before, target, *after, "the answer lies in a function that", resolution,
                         memo, checks);
}

Result<void> check_method(const AnalysisImage& source, const LocatorMethod& method, const AnalysisImage& target,
                          LocatorResolution& resolution, FunctionExtentMemo* memo, FunctionChecks checks) {
  if (!resolution.complete || !resolution.value || !method.source || !method.source->rva) return {};
  if (!answers_branch_target(method)) return check_at(source, *method.source->rva, target, resolution, memo, checks);
  // The answer is the function a call or jump reaches: measure that
  // function on both builds, not the one the branch was found in.
  if (!method.source->value) return {};
  const Result<std::uint32_t> source_rva = rva_from_text(*method.source->value);
  const Result<std::uint32_t> target_rva = rva_from_text(resolution.value->value);
  if (!source_rva || !target_rva) return {};
  std::optional<MeasuredFunction> before, after;
  if (containing_function(source, *source_rva) != nullptr &&
      containing_function(target, *target_rva) != nullptr) {
    KELBRIN_TRY(before, measured_at(source, *source_rva, memo));
    KELBRIN_TRY(after, measured_at(target, *target_rva, memo));
  } else {
    // A walked function's calls are not gathered: its extent alone is compared.
    KELBRIN_TRY(const std::optional<FunctionExtent> a, walked_function_extent(source, *source_rva));
    KELBRIN_TRY(const std::optional<FunctionExtent> b, walked_function_extent(target, *target_rva));
    if (a) before = MeasuredFunction{*a, {}, {}};
    if (b) after = MeasuredFunction{*b, {}, {}};
  }
  if (!before || !after) return {};
  return check_functions(source, *before, target, *after, "the branch target is a function that", resolution,
                         memo, checks);
}

}  // namespace

Result<void> check_function_extent(const AnalysisImage& source, std::uint32_t source_rva,
                                   const AnalysisImage& target, LocatorResolution& resolution,
                                   FunctionExtentMemo* memo) {
  return check_at(source, source_rva, target, resolution, memo, FunctionChecks::all);
}

Result<void> check_function_extent(const AnalysisImage& source, const LocatorMethod& method,
                                   const AnalysisImage& target, LocatorResolution& resolution,
                                   FunctionExtentMemo* memo) {
  return check_method(source, method, target, resolution, memo, FunctionChecks::all);
}

Result<std::optional<LocatorResolution>> check_function_extent_for_matching(const AnalysisImage& source,
                                                                            const LocatorMethod& method,
                                                                            const AnalysisImage& target,
                                                                            LocatorResolution& resolution,
                                                                            FunctionExtentMemo* memo) {
  if (!resolution.complete) return std::optional<LocatorResolution>();
  std::optional<LocatorResolution> standing = resolution;
  KELBRIN_CHECK(check_method(source, method, target, resolution, memo, FunctionChecks::all));
  const bool measures_alone = !resolution.complete && resolution.issues.size() == standing->issues.size() + 1 &&
                              resolution.issues.back().code == function_extent_mismatch;
  if (!measures_alone) return std::optional<LocatorResolution>();
  KELBRIN_CHECK(check_method(source, method, target, *standing, memo, FunctionChecks::moved_body));
  if (!standing->complete) standing.reset();
  return standing;
}

}  // namespace kelbrin::analysis
