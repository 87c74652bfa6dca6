// The analyze family run as the built binary over Wine's PE DLLs (code no
// one here wrote): disassembly and index against `objdump -d -M intel`
// (instruction boundaries and near branch targets of every exception-table
// function), byte search against `grep -o -b -a -P`, and the other paths
// answering catalog documents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "analyze_e2e_support.h"
#include "objdump_listing.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path wine_folder = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
// Disassembled function by function: small enough to run once per function.
constexpr std::string_view per_function_dll = "msimg32.dll";
// Indexed whole in one run.
constexpr std::string_view indexed_dll = "kernel32.dll";

class AnalyzeWineDllE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!objdump_available()) GTEST_SKIP() << "objdump (binutils) is not installed";
    if (!fs::is_directory(wine_folder)) {
      GTEST_SKIP() << "Wine's x86_64 PE DLLs are absent (" << wine_folder << "); install wine64";
    }
  }

  json::Value index_of(const fs::path& dll) {
    return run_json(scratch,
                    {"analyze", "index", "--exe", dll.string(), "--build", "wine@8", "--json"});
  }

  Scratch scratch;
};

TEST_F(AnalyzeWineDllE2e, DisassemblyOfEveryFunctionOfOneDll) {
  const fs::path dll = wine_folder / per_function_dll;
  if (!fs::exists(dll)) GTEST_SKIP() << dll << " is not installed";
  const std::uint64_t base = pe_layout(file_bytes(dll)).image_base;
  const auto listing = objdump_listing(scratch, dll);
  ASSERT_FALSE(listing.empty());
  const json::Value index = index_of(dll);
  ASSERT_EQ(error_code_of(index), "none") << error_message_of(index);
  const json::Array& functions = index.find("functions")->as_array();
  ASSERT_FALSE(functions.empty());

  Agreement agreement;
  std::size_t decoded = 0;
  for (const json::Value& function : functions) {
    const std::uint64_t begin = function.find("begin")->as_u64();
    json::Value window =
        run_json(scratch, {"analyze", "disassemble", "--exe", dll.string(), "--build", "wine@8",
                           "--rva", std::to_string(begin), "--size", "1048576",
                           "--max-instructions", "1000000", "--json"});
    ASSERT_EQ(error_code_of(window), "none") << begin << ": " << error_message_of(window);
    EXPECT_EQ(window.find("boundary")->as_string(), "pdata-function-start");
    EXPECT_FALSE(window.find("truncated")->as_bool());
    const json::Array& instructions = window.find("instructions")->as_array();
    // The window covers the whole function, instruction after instruction.
    std::uint64_t next = begin;
    for (const json::Value& instruction : instructions) {
      EXPECT_EQ(instruction.find("rva")->as_u64(), next);
      const std::uint64_t length = instruction.find("length")->as_u64();
      next += length;
      agreement.check(listing, base, instruction, length);
    }
    EXPECT_EQ(next, function.find("end")->as_u64()) << "function " << begin;
    decoded += instructions.size();
  }
  agreement.expect_agreement(per_function_dll);
  // The index decodes the same instructions.
  EXPECT_EQ(decoded, index.find("instructions")->as_array().size());
}

TEST_F(AnalyzeWineDllE2e, IndexOfALargeDll) {
  const fs::path dll = wine_folder / indexed_dll;
  if (!fs::exists(dll)) GTEST_SKIP() << dll << " is not installed";
  const std::uint64_t base = pe_layout(file_bytes(dll)).image_base;
  const auto listing = objdump_listing(scratch, dll);
  ASSERT_FALSE(listing.empty());
  const json::Value index = index_of(dll);
  ASSERT_EQ(error_code_of(index), "none") << error_message_of(index);
  EXPECT_FALSE(index.find("truncated")->as_bool());
  Agreement agreement;
  const json::Array& instructions = index.find("instructions")->as_array();
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    // The distance to the next instruction of the same function is the length.
    std::uint64_t length = 0;
    if (i + 1 < instructions.size() && instructions[i + 1].find("function")->as_u64() ==
                                           instructions[i].find("function")->as_u64()) {
      length = instructions[i + 1].find("rva")->as_u64() - instructions[i].find("rva")->as_u64();
    }
    agreement.check(listing, base, instructions[i], length);
  }
  agreement.expect_agreement(indexed_dll);
}

// The file offsets at which grep finds the bytes, in order.
std::vector<std::uint64_t> grep_offsets(const Scratch& scratch, const fs::path& file,
                                        std::string_view escaped) {
  const fs::path found = scratch.dir() / "grep.txt";
  const std::string command = "LC_ALL=C grep -o -b -a -P '" + std::string(escaped) + "' '" +
                              file.string() + "' > '" + found.string() + "'";
  std::vector<std::uint64_t> offsets;
  if (std::system(command.c_str()) != 0) return offsets;
  std::istringstream in(file_bytes(found));
  std::string line;
  while (std::getline(in, line)) offsets.push_back(std::stoull(line.substr(0, line.find(':'))));
  return offsets;
}

TEST_F(AnalyzeWineDllE2e, EveryPathAnswersOverADll) {
  const fs::path dll = wine_folder / per_function_dll;
  if (!fs::exists(dll)) GTEST_SKIP() << dll << " is not installed";
  const Args on_dll = {"--exe", dll.string(), "--build", "wine@8"};
  const std::string out = (scratch.dir() / "out.json").string();
  // Runs on the DLL unless the arguments name their own inputs.
  auto run_to_file = [&](Args args, bool own_inputs = false) {
    fs::remove(out);
    if (!own_inputs) args = with(args, on_dll);
    RunResult result = scratch.run(with(args, {"--out", out, "--json"}));
    EXPECT_EQ(result.status, 0) << args[1] << ": " << result.out << result.err;
    return json::parse_json(file_bytes(out)).value_or(json::Value());
  };

  // "mov rax, [rip + disp32]" occurs only in code: the hits are grep's.
  json::Value search = run_to_file({"analyze", "search", "--pattern", "48 8b 05"});
  std::vector<std::uint64_t> hits;
  for (const json::Value& hit : search.find("hits")->as_array()) {
    hits.push_back(hit.find("rva")->as_u64());
  }
  std::vector<std::uint64_t> grep_hits;
  const PeLayout layout = pe_layout(file_bytes(dll));
  for (std::uint64_t offset : grep_offsets(scratch, dll, "\\x48\\x8b\\x05")) {
    for (const PeSection& section : layout.sections) {
      if (offset >= section.raw_offset && offset < section.raw_offset + section.raw_size) {
        grep_hits.push_back(offset - section.raw_offset + section.rva);
      }
    }
  }
  EXPECT_FALSE(hits.empty());
  EXPECT_EQ(hits, grep_hits);

  // Every near call of the index is a cross-reference to its target.
  json::Value index = run_to_file({"analyze", "index"});
  expect_valid_document(scratch, out);
  const json::Value* call = nullptr;
  for (const json::Value& instruction : index.find("instructions")->as_array()) {
    if (!instruction.find("branchRva")->is_null()) {
      call = &instruction;
      break;
    }
  }
  ASSERT_NE(call, nullptr);
  json::Value xrefs =
      run_to_file({"analyze", "xrefs", "--to", std::to_string(call->find("branchRva")->as_u64())});
  bool found = false;
  for (const json::Value& xref : xrefs.find("xrefs")->as_array()) {
    found = found || xref.find("rva")->as_u64() == call->find("rva")->as_u64();
  }
  EXPECT_TRUE(found) << "no reference from " << call->find("rva")->as_u64();

  const std::string at = std::to_string(call->find("rva")->as_u64());
  json::Value map = run_to_file({"analyze", "map", "--from", "rva", "--value", at});
  EXPECT_EQ(map.find("point")->find("rva")->as_u64(), call->find("rva")->as_u64());
  expect_valid_document(scratch, out);

  // Its disk bytes against a capture of its code loaded at its own base.
  const std::string manifest =
      (scratch.dir() /
       write_runtime_capture(scratch,
                             {dll.string(), std::string(per_function_dll), "wine@8", {".text"}}))
          .string();
  json::Value corroboration = run_to_file(
      {"analyze", "corroborate", "--source-exe", dll.string(), "--source-build", "wine@8",
       "--target-manifest", manifest, "--rva", at, "--size", "64", "--kind", "dir64"},
      true);
  EXPECT_TRUE(corroboration.find("windows")->as_array().at(0).find("equal")->as_bool());
  expect_valid_document(scratch, out);

  json::Value verify = run_to_file({"analyze", "verify"});
  EXPECT_TRUE(verify.find("ok")->as_bool());
}

}  // namespace
}  // namespace kelbrin::e2e
