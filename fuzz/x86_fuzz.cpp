// libFuzzer target for the x86-64 decoder and the instruction index.
//
// The first byte picks the limit and whether the code sits at the top of
// the RVA space; the rest is code. The full records and the search facts
// agree (the same walk, the same failure); decoded instructions are
// contiguous from the start, 1 to 15 bytes each, their bytes are the
// input's and their displacement, immediate and mask offsets lie inside
// them; a walk that stops short of the end stops at the limit. Indexing
// the same bytes as one function keeps only instructions that decode at
// their place, in order and apart, within the budget, and a complete index
// is exactly the walk.
#include <algorithm>
#include <cstdint>
#include <span>

#include "analysis/instruction_index.h"
#include "analysis/x86_decoder.h"
#include "core/hex.h"
#include "fuzz_check.h"

namespace {

namespace analysis = kelbrin::analysis;
using kelbrin::fuzz::check;

constexpr std::uint32_t code_rva = 0x1000;
constexpr std::uint32_t longest_instruction = 15;

void check_instruction(const analysis::DecodedInstruction& d, std::span<const std::uint8_t> code,
                       std::uint32_t rva) {
  check(d.length >= 1 && d.length <= longest_instruction, "instruction length outside 1..15");
  const std::uint64_t at = std::uint64_t{d.rva} - rva;
  check(at + d.length <= code.size(), "an instruction runs past the code");
  const auto bytes = code.subspan(at, d.length);
  check(d.bytes == kelbrin::hex_encode(kelbrin::fuzz::text_of(bytes.data(), bytes.size())),
        "instruction bytes differ from the code");
  if (d.displacement_size != 0) {
    check(d.displacement_offset + d.displacement_size <= d.length, "displacement outside");
  }
  if (d.immediate_size != 0) {
    check(d.immediate_offset + d.immediate_size <= d.length, "immediate outside");
  }
  for (std::uint64_t m : d.mask_offsets) check(m < d.length, "mask offset outside");
  check(d.operands.size() <= analysis::max_decoded_operands, "too many operands");
  check(!d.text.empty() && !d.mnemonic.empty(), "an instruction without text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::span<const std::uint8_t> code(data + 1, size - 1);
  const std::uint32_t rva =
      (flags & 1) != 0 ? static_cast<std::uint32_t>(0xFFFFFFFFull - code.size() / 2) : code_rva;
  const std::uint64_t limit = (flags & 2) != 0 ? analysis::max_decode_instructions : 1 + (flags >> 2);

  auto full = analysis::decode_instructions(code, rva, limit);
  auto facts = analysis::decode_instruction_facts(code, rva, limit);
  check(full.has_value() == facts.has_value(), "the two decode forms disagree on failure");
  if (!full) {
    check(full.error() == facts.error(), "the two decode forms fail differently");
    return 0;
  }
  check(full->size() == facts->size() && full->size() <= limit, "instruction counts differ");
  std::uint64_t next = rva;
  for (std::size_t i = 0; i < full->size(); ++i) {
    const auto& d = (*full)[i];
    check(d.rva == next, "instructions are not contiguous");
    check_instruction(d, code, rva);
    const auto& f = (*facts)[i];
    check(f.rva == d.rva && f.length == d.length && f.code == d.code &&
              f.memory_rva == d.memory_rva && f.branch_rva == d.branch_rva &&
              f.terminator == d.terminator,
          "facts differ from the full record");
    next += d.length;
  }
  if (full->size() < limit) check(next - rva == code.size(), "the walk stopped short of the end");

  // The same bytes as the one function of an executable section.
  if (rva != code_rva || code.empty()) return 0;
  analysis::AnalysisImage image;
  analysis::AnalysisSection text;
  text.name = ".text";
  text.rva = code_rva;
  text.size = static_cast<std::uint32_t>(code.size());
  text.executable = true;
  text.known_ranges.push_back({code_rva, static_cast<std::uint32_t>(code_rva + code.size())});
  text.set_bytes(analysis::Bytes(code.begin(), code.end()));
  image.sections.push_back(std::move(text));
  image.pdata_functions.push_back({code_rva, static_cast<std::uint32_t>(code_rva + code.size()), 0});
  image.section_table_complete = true;
  auto index = analysis::index_instructions(image, limit);
  check(index.has_value(), "indexing failed");
  check(index->instructions.size() <= limit, "the index passes its budget");
  // Every indexed instruction is the decode of the bytes at its place, in
  // address order, none overlapping: the function's control flow may leave
  // bytes out, never invent or misplace one.
  std::uint64_t end = code_rva;
  for (const auto& e : index->instructions) {
    check(e.function == code_rva && e.rva >= end, "index entries overlap or are out of order");
    auto one = analysis::decode_instruction_facts(code.subspan(e.rva - code_rva), e.rva, 1);
    check(one.has_value() && one->size() == 1, "an index entry does not decode");
    const auto& f = one->front();
    check(e.code == f.code && e.memory_rva == f.memory_rva && e.branch_rva == f.branch_rva,
          "an index entry differs from the decode");
    end = std::uint64_t{e.rva} + f.length;
  }
  // A complete index holds the whole function: exactly its linear decode.
  if (index->complete) {
    check(next - rva == code.size() && index->instructions.size() == facts->size(),
          "a complete index is not the whole decode");
    for (std::size_t i = 0; i < facts->size(); ++i) {
      check(index->instructions[i].rva == (*facts)[i].rva, "a complete index differs from the decode");
    }
  }
  return 0;
}
