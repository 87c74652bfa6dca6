// The functions of a pair of real builds a look-alike could take, chosen
// from the truth alone: each named function's code as objdump (binutils,
// not kelbrin) decodes it, its numbers masked, compared across the builds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "real_programs.h"

namespace kelbrin::real_programs {

/// Bytes of one function's code compared at most: a longer function is
/// compared on its first bytes.
inline constexpr std::uint32_t max_compared_function_bytes = 64 * 1024;

/// A function's code with every number masked (immediates, displacements,
/// branch and RIP-relative targets, whatever their encoded size), padding
/// left out: equal prints are code that differs at most in its constants;
/// equal `unordered` prints, code that differs at most in its constants
/// and the order of its instructions.
struct CodePrint {
  std::uint64_t hash = 0;
  std::uint64_t unordered = 0;  // the sum of each instruction's hash
  std::uint32_t instructions = 0;
  friend bool operator==(const CodePrint&, const CodePrint&) = default;
  friend auto operator<=>(const CodePrint&, const CodePrint&) = default;
};

/// The print of each function of `names` in `pe` (the file at `path`),
/// keyed by its RVA; its extent is its `.pdata` entry, else up to the next
/// function that starts (a name or an entry). Empty when objdump cannot
/// be run.
std::map<std::uint32_t, CodePrint> code_prints(const std::filesystem::path& path, const PeFile& pe,
                                               const Names& names);

/// One line of objdump's Intel syntax as it enters a print: the mnemonic
/// and operands with numbers masked, symbols and comments left out; empty
/// for padding (int3, the nop forms).
std::string normalised_instruction(std::string_view text);

/// A function of the pair chosen, and why.
struct Lookalike {
  std::string_view name;
  std::string why;
};

/// The functions named in both builds (`both`: name -> (source RVA, target
/// RVA)) that a look-alike can take: every function whose code in the
/// target is the source's code of another function (in any order), and
/// every function whose code changed while another took its old code. By
/// name.
std::vector<Lookalike> choose_lookalikes(const Names& source_names,
                                         const std::map<std::uint32_t, CodePrint>& source_prints,
                                         const std::map<std::uint32_t, CodePrint>& target_prints,
                                         const std::map<std::string_view, std::pair<std::uint32_t, std::uint32_t>>& both);

}  // namespace kelbrin::real_programs
