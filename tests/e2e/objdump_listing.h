// objdump's disassembly as the oracle of instruction boundaries and near
// branch targets, and the tally of where ours agrees with it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "analyze_e2e_support.h"

namespace kelbrin::e2e {

inline bool objdump_available() { return std::system("objdump --version > /dev/null 2>&1") == 0; }

struct ObjdumpInstruction {
  std::uint64_t length = 0;  // 0 for the last one before a label or section end
  std::optional<std::uint64_t> branch;
  std::string text;
};

inline bool is_hex(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

inline bool is_near_branch(std::string_view m) {
  return m == "call" || m == "jmp" || m.starts_with("j") || m.starts_with("loop") || m == "xbegin";
}

/// `objdump -d -w --no-show-raw-insn -M intel`, keyed by absolute address;
/// `range` ("--start-address=A --stop-address=B") limits it.
inline std::map<std::uint64_t, ObjdumpInstruction> objdump_listing(
    const Scratch& scratch, const std::filesystem::path& file, const std::string& range = "") {
  const std::filesystem::path listing = scratch.dir() / "objdump.txt";
  const std::string command = "objdump -d -w --no-show-raw-insn -M intel " + range + " '" + file.string() +
                              "' > '" + listing.string() + "' 2>/dev/null";
  std::map<std::uint64_t, ObjdumpInstruction> out;
  if (std::system(command.c_str()) != 0) return out;
  std::istringstream in(file_bytes(listing));
  std::string line;
  auto previous = out.end();
  while (std::getline(in, line)) {
    const auto colon = line.find(":\t");
    const std::string address = colon == std::string::npos ? "" : line.substr(0, colon);
    const auto first = address.find_first_not_of(' ');
    if (first == std::string::npos || !is_hex(address.substr(first))) {
      previous = out.end();  // a label or a section: lengths do not run across
      continue;
    }
    const std::uint64_t at = std::stoull(address.substr(first), nullptr, 16);
    ObjdumpInstruction ins;
    ins.text = line.substr(colon + 2);
    std::istringstream words(ins.text);
    std::string mnemonic, operand;
    words >> mnemonic;
    while (mnemonic == "bnd" || mnemonic == "notrack" || mnemonic == "rex" || mnemonic == "rex.W" ||
           mnemonic == "data16" || mnemonic == "cs" || mnemonic == "ds") {
      if (!(words >> mnemonic)) break;
    }
    words >> operand;
    if (operand.starts_with("0x")) operand = operand.substr(2);
    if (is_near_branch(mnemonic) && is_hex(operand)) ins.branch = std::stoull(operand, nullptr, 16);
    if (previous != out.end()) previous->second.length = at - previous->first;
    previous = out.insert_or_assign(at, std::move(ins)).first;
  }
  return out;
}

struct Agreement {
  std::size_t ours = 0;
  std::size_t compared = 0;
  std::vector<std::string> mismatches;

  // One instruction of ours; `length` 0 when the document gives none.
  void check(const std::map<std::uint64_t, ObjdumpInstruction>& listing, std::uint64_t base,
             const json::Value& instruction, std::uint64_t length) {
    ++ours;
    const std::uint64_t rva = instruction.find("rva")->as_u64();
    const auto it = listing.find(base + rva);
    if (it == listing.end()) return;
    ++compared;
    const json::Value* branch = instruction.find("branchRva");
    std::optional<std::uint64_t> target;
    if (branch != nullptr && !branch->is_null()) target = base + branch->as_u64();
    const bool length_differs =
        length != 0 && it->second.length != 0 && it->second.length != length;
    if (length_differs || it->second.branch != target) {
      mismatches.push_back("rva " + json::hex_address(rva) + ": objdump '" + it->second.text +
                           "', ours length " + std::to_string(length) +
                           (target ? " branch " + json::hex_address(*target) : ""));
    }
  }

  void expect_agreement(std::string_view what) const {
    ASSERT_GT(ours, 0u) << what;
    // objdump sweeps linearly, so a few starts after data in code differ;
    // wherever both start an instruction they agree.
    EXPECT_GE(compared * 100, ours * 99) << what << ": " << compared << " of " << ours;
    std::string listed;
    for (std::size_t i = 0; i < mismatches.size() && i < 20; ++i) listed += mismatches[i] + "\n";
    EXPECT_TRUE(mismatches.empty()) << what << ": " << mismatches.size() << " disagreements\n"
                                    << listed;
  }
};

}  // namespace kelbrin::e2e
