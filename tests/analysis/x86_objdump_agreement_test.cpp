// The decoder against binutils' disassembler: instruction lengths, near
// branch targets and RIP-relative targets of every instruction of every
// .pdata function, in the committed PE fixtures and in several of Wine's
// PE DLLs (code no one here wrote).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "analysis/coverage.h"
#include "analysis/pe_image.h"
#include "analysis/x86_decoder.h"

namespace kelbrin::analysis {
namespace {

constexpr const char* wine_folder = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
const char* const wine_dlls[] = {"kernel32.dll", "advapi32.dll", "msvcrt.dll", "ntdll.dll"};

// Runs through the shell and relies on exit status 0; the callers skip their test when it is
// false.
bool has_objdump() { return std::system("objdump --version > /dev/null 2>&1") == 0; }

// Binary mode keeps every byte as stored. A file that cannot be opened gives an empty buffer, not
// an error.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Addresses here include the image base, while the decoder reports RVAs, so the base must be added
// before the two are compared.
struct ObjdumpInstruction {
  std::uint64_t length = 0;             // 0 for the last one of a section
  std::optional<std::uint64_t> branch;  // absolute address
  std::optional<std::uint64_t> memory;  // absolute address of a RIP-relative operand
  std::string text;
};

// Guards the std::stoull calls below, which throw on text that is not a number. Only lower-case
// digits without a 0x prefix are accepted.
bool is_hex(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool is_near_branch_mnemonic(std::string_view m) {
  return m == "call" || m == "jmp" || m.starts_with("j") || m.starts_with("loop") || m == "xbegin";
}

// `objdump -d -w --no-show-raw-insn`: "  addr:\tmnemonic operands  # target <sym>".
std::map<std::uint64_t, ObjdumpInstruction> run_objdump(const std::filesystem::path& file) {
  const std::filesystem::path scratch = std::filesystem::path(KELBRIN_BINARY_DIR) /
                                        ("x86_objdump_" + file.filename().string() + ".txt");
  // The -w option keeps each instruction on one line, and leaving out the raw bytes makes the
  // mnemonic follow the address directly. The quotes allow for spaces in either path.
  const std::string command = "objdump -d -w --no-show-raw-insn '" + file.string() + "' > '" +
                              scratch.string() + "' 2>/dev/null";
  std::map<std::uint64_t, ObjdumpInstruction> out;
  // A failed run gives an empty map. Nothing can then be compared, and the coverage check in
  // expect_agreement fails.
  if (std::system(command.c_str()) != 0) return out;
  std::ifstream in(scratch);
  std::string line;
  // Points at the instruction whose length is still unknown. Inserting into a std::map leaves its
  // iterators valid, so it can be kept from line to line.
  std::map<std::uint64_t, ObjdumpInstruction>::iterator previous = out.end();
  while (std::getline(in, line)) {
    if (line.empty()) {
      previous = out.end();  // a new symbol or section: lengths do not run across
      continue;
    }
    const auto colon = line.find(":\t");
    const std::string address_text = line.substr(0, colon == std::string::npos ? 0 : colon);
    const auto first = address_text.find_first_not_of(' ');
    // The order of these tests matters, because substr would throw if first were npos. Symbol
    // headings such as "0000000140001000 <name>:" have no colon followed by a tab and are passed
    // over here.
    if (colon == std::string::npos || first == std::string::npos ||
        !is_hex(address_text.substr(first))) {
      continue;
    }
    const std::uint64_t address = std::stoull(address_text.substr(first), nullptr, 16);
    ObjdumpInstruction ins;
    ins.text = line.substr(colon + 2);
    std::istringstream words(ins.text);
    std::string mnemonic, operand;
    words >> mnemonic;
    // Prefixes are printed as separate words. In "bnd jmp 140001000" the prefix has to be skipped
    // before jmp is seen and the next word can be read as its target.
    while (mnemonic == "rex" || mnemonic == "rex.W" || mnemonic == "bnd" || mnemonic == "notrack" ||
           mnemonic == "rep" || mnemonic == "repz" || mnemonic == "repnz" || mnemonic == "lock" ||
           mnemonic == "data16" || mnemonic == "cs" || mnemonic == "ds") {
      // A line can end after a prefix. The failed read leaves the prefix in mnemonic, so without
      // this break the loop would not end.
      if (!(words >> mnemonic)) break;
    }
    words >> operand;
    if (operand.starts_with("0x")) operand = operand.substr(2);
    // Indirect branches have an operand such as "*%rax", which is not hex, so they get no target,
    // just as the decoder gives them none.
    if (is_near_branch_mnemonic(mnemonic) && is_hex(operand)) {
      ins.branch = std::stoull(operand, nullptr, 16);
    }
    const auto hash = ins.text.find("# ");
    // The resolved address is taken from the comment that objdump appends, and only when the
    // operand really is RIP-relative.
    if (ins.text.find("(%rip)") != std::string::npos && hash != std::string::npos) {
      std::istringstream comment(ins.text.substr(hash + 2));
      std::string target;
      comment >> target;
      if (target.starts_with("0x")) target = target.substr(2);
      if (is_hex(target)) ins.memory = std::stoull(target, nullptr, 16);
    }
    // Lengths are not printed, so each is the distance to the next address: starts at 0x1000 and
    // 0x1007 make the first one 7 bytes long. This must come before previous moves on.
    if (previous != out.end()) previous->second.length = address - previous->first;
    previous = out.insert_or_assign(address, std::move(ins)).first;
  }
  std::filesystem::remove(scratch);
  return out;
}

// Only instructions that both sides start at the same address count as compared, so that number
// never exceeds ours.
struct Agreement {
  std::size_t ours = 0;
  std::size_t compared = 0;
  std::size_t undecodable_functions = 0;
  std::vector<std::string> mismatches;
};

std::string hex(std::uint64_t v) {
  std::ostringstream s;
  s << std::hex << v;
  return s.str();
}

// Sets *error only when the image cannot be parsed, so the caller must pass in an empty string and
// test it before using the counts.
Agreement compare_file(const std::filesystem::path& file, std::string* error) {
  Agreement a;
  const Bytes bytes = read_file(file);
  auto image = parse_pe64(bytes, file, BuildIdentity{"Test", "1", std::string(64, 'a')});
  if (!image) {
    *error = display_error(image.error());
    return a;
  }
  const std::uint64_t base = image->image_base.value_or(0);
  const auto listing = run_objdump(file);
  for (const PdataFunction& f : image->pdata_functions) {
    auto code = read_rva_range(*image, f.begin, f.end - f.begin);
    if (!code) continue;
    auto decoded = decode_instruction_facts(*code, f.begin, max_decode_instructions);
    if (!decoded) {
      // One bad instruction fails the whole function, and none of its instructions are added to
      // ours.
      ++a.undecodable_functions;
      continue;
    }
    for (const InstructionFacts& d : *decoded) {
      ++a.ours;
      const auto it = listing.find(base + d.rva);
      // Skips addresses where objdump started no instruction, and those at the end of a block,
      // whose length stayed 0.
      if (it == listing.end() || it->second.length == 0) continue;
      ++a.compared;
      const ObjdumpInstruction& o = it->second;
      // An empty RVA stays empty, so a target found by only one side counts as a mismatch. The sum
      // is 64-bit: base 0x140000000 with RVA 0x2000 gives 0x140002000.
      const auto absolute = [&](const std::optional<std::uint32_t>& rva) {
        return rva ? std::optional<std::uint64_t>(base + *rva) : std::nullopt;
      };
      if (o.length != d.length || o.branch != absolute(d.branch_rva) ||
          o.memory != absolute(d.memory_rva)) {
        // Only the first 20 mismatches get a description. Later ones are added as empty strings,
        // which keeps the reported total exact without flooding the output.
        if (a.mismatches.size() < 20) {
          a.mismatches.push_back(file.filename().string() + " rva 0x" + hex(d.rva) + ": objdump '" +
                                 o.text + "' length " + std::to_string(o.length) + ", ours " +
                                 std::to_string(d.length));
        } else {
          a.mismatches.emplace_back();
        }
      }
    }
  }
  return a;
}

// The fatal checks return from this function only, so a caller's loop still goes on to its next
// file.
void expect_agreement(const std::filesystem::path& file) {
  std::string error;
  const Agreement a = compare_file(file, &error);
  ASSERT_TRUE(error.empty()) << file << ": " << error;
  // With no instructions at all, the 99 percent check below would read 0 >= 0 and pass.
  ASSERT_GT(a.ours, 0u) << file;
  // objdump sweeps linearly, so a few starts (after data in code) differ;
  // wherever both start an instruction they must agree.
  EXPECT_GE(a.compared * 100, a.ours * 99) << file << ": " << a.compared << " of " << a.ours;
  EXPECT_EQ(a.undecodable_functions, 0u) << file;
  std::string listed;
  for (const std::string& m : a.mismatches) {
    if (!m.empty()) listed += m + "\n";
  }
  EXPECT_TRUE(a.mismatches.empty()) << a.mismatches.size() << " disagreements:\n" << listed;
  std::cout << "[ objdump  ] " << file.filename().string() << ": " << a.compared << " of " << a.ours
            << " instructions compared\n";
}

TEST(X86ObjdumpAgreement, CommittedFixtures) {
  if (!has_objdump()) GTEST_SKIP() << "objdump (binutils) is not installed";
  const std::filesystem::path folder =
      std::filesystem::path(KELBRIN_SOURCE_DIR) / "tests/fixtures/pe";
  if (!std::filesystem::is_directory(folder))
    GTEST_SKIP() << "no committed PE fixtures at " << folder;
  for (const char* name : {"fixture_library.dll", "fixture_program.exe"}) {
    // A fixture that does not exist is passed over without a failure.
    if (std::filesystem::exists(folder / name)) expect_agreement(folder / name);
  }
}

TEST(X86ObjdumpAgreement, WineDlls) {
  if (!has_objdump()) GTEST_SKIP() << "objdump (binutils) is not installed";
  if (!std::filesystem::is_directory(wine_folder)) {
    GTEST_SKIP() << "Wine's x86_64 PE DLLs are absent (" << wine_folder << "); install wine64";
  }
  int checked = 0;
  for (const char* name : wine_dlls) {
    const std::filesystem::path file = std::filesystem::path(wine_folder) / name;
    if (!std::filesystem::exists(file)) continue;
    expect_agreement(file);
    ++checked;
  }
  // When no listed DLL was found, the test is reported as skipped, so it does not look like a
  // successful comparison.
  if (checked == 0) GTEST_SKIP() << "none of the chosen Wine DLLs is installed";
}

}  // namespace
}  // namespace kelbrin::analysis
