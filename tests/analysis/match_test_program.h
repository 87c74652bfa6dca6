// Small programs assembled in memory for the matching's tests and bench:
// functions made of a few instruction kinds (a constant, a call, a text, a
// datum or a function's address taken), laid out one after another with an
// exception-table entry each, their texts and data after them, and an
// export directory naming the functions marked exported.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_image.h"

namespace kelbrin::analysis::testing {

struct ProgramOp {
  enum class Kind : std::uint8_t { constant, call, text, datum, address } kind = Kind::constant;
  std::uint32_t value = 0;  // the constant, or the text's or datum's number
  std::string function;     // what is called or whose address is taken
};

inline ProgramOp constant_op(std::uint32_t v) { return {ProgramOp::Kind::constant, v, {}}; }
inline ProgramOp call_op(std::string f) { return {ProgramOp::Kind::call, 0, std::move(f)}; }
inline ProgramOp text_op(std::uint32_t t) { return {ProgramOp::Kind::text, t, {}}; }
inline ProgramOp datum_op(std::uint32_t d) { return {ProgramOp::Kind::datum, d, {}}; }
inline ProgramOp address_op(std::string f) { return {ProgramOp::Kind::address, 0, std::move(f)}; }

struct ProgramFunction {
  std::string name;
  std::vector<ProgramOp> ops;
  bool exported = false;
  bool unlisted = false;  // no exception-table entry (a leaf that needs none)
};

struct TestProgram {
  std::vector<ProgramFunction> functions;  // in address order
  std::vector<std::string> texts;          // text_op numbers
  std::uint32_t data_slots = 0;            // datum_op numbers, 8 bytes each
  /// Data slots holding function pointers (a virtual table, an interface's
  /// methods): by first slot, the functions in the slots from it on. The
  /// image then has a base and relocates those slots.
  std::map<std::uint32_t, std::vector<std::string>> tables = {};
  /// Data slots holding a word that is no address (a table's head: an
  /// interface method table's type hash), by slot.
  std::map<std::uint32_t, std::uint64_t> words = {};
  /// Go type descriptors (a pointer type listing methods): by first data
  /// slot, each method's function ("" for one the linker left out). One
  /// takes `go_type_slots` of its method count.
  std::map<std::uint32_t, std::vector<std::string>> go_types = {};
  /// Texts as a Go program lays them: back to back, no NUL after any, and a
  /// text op passes its length beside its address.
  bool counted_texts = false;
};

/// Data slots a Go type descriptor of `methods` methods takes: the
/// descriptor, its element, its uncommon part, 16 bytes a method.
inline std::uint32_t go_type_slots(std::size_t methods) { return 9 + 2 * static_cast<std::uint32_t>(methods); }

struct BuiltProgram {
  AnalysisImage image;
  std::map<std::uint32_t, std::string> name_at;  // function start -> name
  std::map<std::string, std::uint32_t> start_of;
};

inline std::uint32_t program_op_bytes(const ProgramOp& op, bool counted_texts = false) {
  switch (op.kind) {
    case ProgramOp::Kind::constant: return 5;                  // mov eax, imm32
    case ProgramOp::Kind::call: return 5;                      // call rel32
    case ProgramOp::Kind::text: return counted_texts ? 12 : 7;  // lea r, [rip + disp32] (mov ebx, length)
    default: return 7;                                         // lea r, [rip + disp32]
  }
}

inline BuiltProgram build_test_program(const TestProgram& p) {
  constexpr std::uint32_t text_rva = 0x1000;
  BuiltProgram out;
  std::uint32_t at = text_rva;
  std::vector<PdataFunction> functions;
  for (const ProgramFunction& f : p.functions) {
    std::uint32_t size = 1;  // ret
    for (const ProgramOp& op : f.ops) size += program_op_bytes(op, p.counted_texts);
    if (!f.unlisted) functions.push_back({at, at + size, 0});
    out.name_at[at] = f.name;
    out.start_of[f.name] = at;
    at = (at + size + 15) / 16 * 16;
  }
  const std::uint32_t text_end = at;
  const std::uint32_t rdata_rva = (text_end + 0xfff) / 0x1000 * 0x1000;
  // .rdata: the texts, 16-aligned, then the export directory.
  Bytes rdata;
  std::vector<std::uint32_t> text_at;
  for (const std::string& t : p.texts) {
    text_at.push_back(rdata_rva + static_cast<std::uint32_t>(rdata.size()));
    rdata.insert(rdata.end(), t.begin(), t.end());
    if (p.counted_texts) continue;
    rdata.push_back(0);
    rdata.resize((rdata.size() + 15) / 16 * 16, 0);
  }
  // Go's pool runs on past what a C string holds, to a NUL.
  if (p.counted_texts) {
    rdata.resize(rdata.size() + 300, 'x');
    rdata.push_back(0);
  }
  const auto put32 = [](Bytes& b, std::size_t off, std::uint32_t v) {
    if (b.size() < off + 4) b.resize(off + 4, 0);
    for (int k = 0; k < 4; ++k) b[off + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  std::vector<std::pair<std::string, std::uint32_t>> exported;
  for (const ProgramFunction& f : p.functions) {
    if (f.exported) exported.emplace_back(f.name, out.start_of[f.name]);
  }
  std::optional<RvaRange> export_directory;
  if (!exported.empty()) {
    std::ranges::sort(exported);
    const std::uint32_t dir = static_cast<std::uint32_t>(rdata.size());
    const std::uint32_t n = static_cast<std::uint32_t>(exported.size());
    const std::uint32_t functions_at = dir + 40, names_at = functions_at + 4 * n, ordinals_at = names_at + 4 * n;
    std::uint32_t strings_at = ordinals_at + 2 * n;
    rdata.resize(strings_at, 0);
    put32(rdata, dir + 0x14, n);
    put32(rdata, dir + 0x18, n);
    put32(rdata, dir + 0x1C, rdata_rva + functions_at);
    put32(rdata, dir + 0x20, rdata_rva + names_at);
    put32(rdata, dir + 0x24, rdata_rva + ordinals_at);
    for (std::uint32_t k = 0; k < n; ++k) {
      put32(rdata, functions_at + 4 * k, exported[k].second);
      put32(rdata, names_at + 4 * k, rdata_rva + strings_at);
      rdata[ordinals_at + 2 * k] = static_cast<std::uint8_t>(k);
      rdata[ordinals_at + 2 * k + 1] = static_cast<std::uint8_t>(k >> 8);
      rdata.insert(rdata.end(), exported[k].first.begin(), exported[k].first.end());
      rdata.push_back(0);
      strings_at = static_cast<std::uint32_t>(rdata.size());
    }
    export_directory = RvaRange{rdata_rva + dir, rdata_rva + functions_at};
  }
  if (rdata.empty()) rdata.push_back(0);
  const std::uint32_t data_rva = (rdata_rva + static_cast<std::uint32_t>(rdata.size()) + 0xfff) / 0x1000 * 0x1000;
  Bytes data(std::max<std::uint32_t>(8 * p.data_slots, 8), 0);
  constexpr std::uint64_t table_image_base = 0x140000000;
  std::vector<std::uint32_t> relocated;
  for (const auto& [first, entries] : p.tables) {
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const std::size_t slot = 8 * (first + k);
      if (data.size() < slot + 8) data.resize(slot + 8, 0);
      const std::uint64_t value = table_image_base + out.start_of.at(entries[k]);
      for (int b = 0; b < 8; ++b) data[slot + b] = static_cast<std::uint8_t>(value >> (8 * b));
      relocated.push_back(data_rva + static_cast<std::uint32_t>(slot));
    }
  }
  for (const auto& [slot, word] : p.words) {
    if (data.size() < 8 * slot + 8) data.resize(8 * slot + 8, 0);
    for (int b = 0; b < 8; ++b) data[8 * slot + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  for (const auto& [first, methods] : p.go_types) {
    const std::size_t at = 8 * first;
    if (data.size() < at + 8 * go_type_slots(methods.size())) data.resize(at + 8 * go_type_slots(methods.size()), 0);
    const auto put = [&](std::size_t off, std::uint64_t v, int bytes) {
      for (int b = 0; b < bytes; ++b) data[at + off + b] = static_cast<std::uint8_t>(v >> (8 * b));
    };
    put(0, 8, 8);                  // size
    put(8, 8, 8);                  // pointer bytes
    put(16, 0x9e3779b9u ^ first, 4);  // hash
    put(20, 1, 1);                 // flags: uncommon
    put(21, 8, 1);                 // alignments
    put(22, 8, 1);
    put(23, 22, 1);                // kind: pointer
    put(60, methods.size(), 2);    // uncommon part at 56: methods, exported, offset
    put(62, methods.size(), 2);
    put(64, 16, 4);
    for (std::size_t m = 0; m < methods.size(); ++m) {
      const std::uint64_t entry = methods[m].empty() ? 0xffffffffu : out.start_of.at(methods[m]) - text_rva;
      put(72 + 16 * m + 8, entry, 4);
      put(72 + 16 * m + 12, entry, 4);
    }
  }

  Bytes text(text_end - text_rva, 0xcc);
  for (std::size_t i = 0; i < p.functions.size(); ++i) {
    std::uint32_t pc = out.start_of.at(p.functions[i].name);
    const auto emit = [&](std::initializer_list<std::uint8_t> head, std::uint32_t tail) {
      std::size_t o = pc - text_rva;
      for (const std::uint8_t b : head) text[o++] = b;
      for (int k = 0; k < 4; ++k) text[o++] = static_cast<std::uint8_t>(tail >> (8 * k));
      pc = static_cast<std::uint32_t>(o) + text_rva;
    };
    for (const ProgramOp& op : p.functions[i].ops) {
      const std::uint32_t next = pc + program_op_bytes(op, p.counted_texts);
      switch (op.kind) {
        case ProgramOp::Kind::constant: emit({0xb8}, op.value); break;
        case ProgramOp::Kind::call: emit({0xe8}, out.start_of.at(op.function) - next); break;
        case ProgramOp::Kind::text:
          if (p.counted_texts) {
            emit({0x48, 0x8d, 0x05}, text_at.at(op.value) - (next - 5));
            emit({0xbb}, static_cast<std::uint32_t>(p.texts.at(op.value).size()));
          } else {
            emit({0x48, 0x8d, 0x0d}, text_at.at(op.value) - next);
          }
          break;
        case ProgramOp::Kind::datum: emit({0x48, 0x8d, 0x15}, data_rva + 8 * op.value - next); break;
        case ProgramOp::Kind::address: emit({0x4c, 0x8d, 0x05}, out.start_of.at(op.function) - next); break;
      }
    }
    text[pc - text_rva] = 0xc3;
  }

  AnalysisImage& image = out.image;
  image.identity = {"Game", "build", std::string(64, 'a')};
  image.module_identity = {"Game.exe", std::string(64, 'b')};
  image.section_table_complete = true;
  image.sources = {AnalysisSource{"disk", std::nullopt, std::nullopt, nullptr, false}};
  const auto section = [&](std::string name, std::uint32_t rva, Bytes bytes, bool code) {
    AnalysisSection s;
    s.name = std::move(name);
    s.rva = rva;
    s.size = static_cast<std::uint32_t>(bytes.size());
    s.executable = code;
    s.characteristics = code ? 0x60000020u : 0x40000040u;
    s.readonly = !code;
    s.known_ranges = {{rva, static_cast<std::uint32_t>(s.end())}};
    s.set_bytes(std::move(bytes));
    image.sections.push_back(std::move(s));
  };
  section(".text", text_rva, std::move(text), true);
  section(".rdata", rdata_rva, std::move(rdata), false);
  section(".data", data_rva, std::move(data), false);
  image.pdata_functions = std::move(functions);
  image.export_directory = export_directory;
  if (!p.tables.empty() || !p.go_types.empty()) {
    image.image_base = table_image_base;
    image.relocation_slots = std::move(relocated);
  }
  return out;
}

}  // namespace kelbrin::analysis::testing
