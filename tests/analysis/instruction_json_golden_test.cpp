// Golden JSON of the code-search results: the index, inspection windows,
// cross-references and content searches of the committed PE fixtures, of
// synthetic inputs with and without holes, and of Wine's kernel32.dll, each
// pinned by the SHA-256 and length of its compact text. A mismatch prints
// the text written, so that a changed form can be read before it is accepted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/code_xref.h"
#include "analysis/content_search.h"
#include "analysis/instruction_index.h"
#include "analysis/instruction_test_image.h"
#include "analysis/instruction_window.h"
#include "analysis/pe_image.h"
#include "analysis/pe_test_support.h"
#include "core/sha256.h"
#include "json/writer.h"

namespace kelbrin::analysis {
namespace {

constexpr const char* wine_kernel32 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernel32.dll";
// The kernel32.dll whose results are pinned below; another Wine build skips.
constexpr std::string_view pinned_kernel32_sha256 =
    "09f859559ce04fe5e377a7767d90752db2b14b7436ce2733cc02f9571153934a";

// Writers answer the document, or a failure when a value cannot be written.
std::string golden_text(const json::Value& v) { return json::to_compact_string(v); }
std::string golden_text(const Result<json::Value>& v) {
  EXPECT_TRUE(v) << v.error().code << ": " << v.error().message;
  return v ? json::to_compact_string(*v) : std::string();
}

struct Golden {
  std::string name;
  std::string sha256;
  std::size_t length = 0;
};

// Every writer over one input: the index (and its first issue), windows at
// a function's start, inside it and outside every function, the cross-references
// to the first memory and branch targets of the index, two content searches.
std::vector<std::pair<std::string, std::string>> documents_of(const AnalysisImage& image) {
  std::vector<std::pair<std::string, std::string>> out;
  auto index = index_instructions(image, max_index_instructions);
  EXPECT_TRUE(index);
  if (!index) return out;
  out.emplace_back("index", golden_text(analysis_index_to_value(*index)));
  if (!index->issues.empty()) {
    out.emplace_back("issue", golden_text(analysis_issue_to_value(index->issues.front())));
  }

  std::vector<std::uint32_t> windows;
  if (!image.pdata_functions.empty()) {
    const PdataFunction& f = image.pdata_functions[image.pdata_functions.size() / 2];
    windows = {f.begin, f.begin + (f.end - f.begin) / 2};
  }
  // A window outside every function, in a section that is no code.
  if (!image.sections.empty()) windows.push_back(image.sections.back().rva);
  for (std::uint32_t rva : windows) {
    auto window = inspect_instructions(image, rva, 256, 64);
    out.emplace_back("inspect " + json::hex_address(rva),
                     window ? golden_text(inspection_result_to_value(*window))
                            : window.error().code + ": " + window.error().message);
  }

  std::optional<std::uint32_t> memory_target;
  std::optional<std::uint32_t> branch_target;
  for (const IndexInstruction& i : index->instructions) {
    if (!memory_target && i.memory_rva) memory_target = i.memory_rva;
    if (!branch_target && i.branch_rva) branch_target = i.branch_rva;
  }
  for (const auto& target : {memory_target, branch_target}) {
    if (!target) continue;
    auto xrefs = search_xrefs(image, *target, 1000);
    EXPECT_TRUE(xrefs);
    if (!xrefs) continue;
    out.emplace_back("xrefs " + json::hex_address(*target),
                     golden_text(xref_search_result_to_value(*xrefs)));
    if (!xrefs->xrefs.empty()) {
      out.emplace_back("xref " + json::hex_address(*target),
                       golden_text(code_reference_to_value(xrefs->xrefs.front())));
    }
  }

  ContentSearchRequest pattern;
  pattern.patterns = {"48 8b ?? ??"};
  pattern.max_hits = 500;
  ContentSearchRequest text;
  text.text = "e";
  text.encoding = "utf16le";
  text.max_hits = 3;
  for (const auto& [tag, request] : {std::pair{"pattern", pattern}, std::pair{"text", text}}) {
    auto found = search_content(image, request);
    EXPECT_TRUE(found);
    if (found)
      out.emplace_back(std::string("search ") + tag,
                       golden_text(content_search_result_to_value(*found)));
  }
  return out;
}

void expect_golden(const AnalysisImage& image, const std::vector<Golden>& golden) {
  const auto documents = documents_of(image);
  ASSERT_EQ(documents.size(), golden.size());
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const auto& [name, text] = documents[i];
    EXPECT_EQ(name, golden[i].name);
    EXPECT_EQ(sha256_hex(text), golden[i].sha256) << name << " (" << text.size() << " bytes)\n"
                                                  << text.substr(0, 4000);
    EXPECT_EQ(text.size(), golden[i].length) << name;
  }
}

Result<AnalysisImage> pe_input(const std::filesystem::path& file) {
  const Bytes bytes = testing::read_whole_file(file);
  // The closure names the file alone: the text must not depend on the checkout.
  return parse_pe64(bytes, file.filename(), testing::sample_identity());
}

// The texts written before the records were declared, per input.
const std::vector<Golden> golden_holes = {
    {"index", "0cce75a153d88af6ce171ed9f227e3be8ff5d6edb85eca002f16aa1ba1b0aa68", 1425},
    {"issue", "b60805d737203af73be814cbed0bbc57a3ebf56a64253676403642f2e7ae1546", 216},
    {"inspect 0x1008", "6e27686526a3d742da5f64ad30b19fe25c03266eab8902a384052520954d4f6d", 55},
    {"inspect 0x100d", "6e27686526a3d742da5f64ad30b19fe25c03266eab8902a384052520954d4f6d", 55},
    {"inspect 0x2000", "38f1e642d19dfa14615edc439bcd8342986fdef6d14ed30750a293f4b357a28b", 712},
    {"search pattern", "9a8c135cd0286ec77503f5594f51ff33065acee7a41a51029f4d49ea00bd8928", 666},
    {"search text", "9a8c135cd0286ec77503f5594f51ff33065acee7a41a51029f4d49ea00bd8928", 666},
};

const std::vector<Golden> golden_synthetic = {
    {"index", "0c8e1acec4781f38124e9ede137a99591f35d85bab9954e97a6235edf64b14f7", 1339},
    {"inspect 0x1008", "be9bf1bafe1b7c054df08ba89551d098a62f2a2b3cd2cc56b3d4592808d93422", 1946},
    {"inspect 0x100d", "90dd98141b8514386765a7916a68ba67b5162a1135bc81b7d255374e8084fbc0", 1503},
    {"inspect 0x2000", "38f1e642d19dfa14615edc439bcd8342986fdef6d14ed30750a293f4b357a28b", 712},
    {"xrefs 0x2000", "620ed201dcaef6b17b6385231ed7fa1be2c09296c8303c863792caeedfa7375e", 507},
    {"xref 0x2000", "804f33238c99be3857f2cac01966f7bb1fb54eef67da2f2345087567a77905b0", 82},
    {"xrefs 0x1000", "01363438c3d1be7e5b6fa101f569c68726c0c9901bf98be3e42a219fcb488420", 596},
    {"xref 0x1000", "2b54478851555ecac816b8c04aaa831e3d29b458183ae5cb8a4a48b4c237e4e9", 85},
    {"search pattern", "c22eb6b2d47d50ee67c990eee42c92533e514a5427f2665cd900290197ef0007", 681},
    {"search text", "c640cbe86b238e4cc03b706d8944b58ecfc6cad1b8255041d7378917d0d2046a", 639},
};

const std::vector<Golden> golden_library = {
    {"index", "86dba1d4b06967581f7825f093fcc08f093199c9310640294eb157370b59b2c2", 2088},
    {"inspect 0x1019", "1fefd606659b93ac7a9210370c9a84273154e00a8ea25aaf931055da88032d76", 5066},
    {"inspect 0x102a", "72c24c0ccf3333cffce1c0c93c63013e111c10249482a48c00a298183daadeb9", 3148},
    {"inspect 0x8000", "8270794eaaa2bb9be13c354b4fc672fd6b56ad548544a7acfbdc5dfb86a386fd", 852},
    {"xrefs 0x2020", "e18efa8d73524825e2a13a74ee0fc1472c13abb8079b6cb68b4e6ecee4b681d5", 667},
    {"xref 0x2020", "e18977fe9150317898517c0ddda2b79fa4f295777a972fcc2b60ab6542b6de71", 82},
    {"search pattern", "9504a60aa49fbd823414a816302a395db8c4b9e840c721f2b1be0cc79f1b7701", 1152},
    {"search text", "96980d23517b25098510645c3cefe97ea88d291c1e6d9fb83f65e32601002e4e", 1154},
};

const std::vector<Golden> golden_program = {
    {"index", "9ebf857f8a12bca01911ae12d3b313e04116a433394410d27dcd7f1c9dacbd1b", 2766},
    {"inspect 0x1008", "8b568647ef3511268e28f8247b67d9d268717ee4f18ca59cb17b34e28e1d987b", 2087},
    {"inspect 0x100a", "c714a96785e8cb6e73781633eb9549cba0568d2801944cc016d5b7e9f69833a6", 1611},
    {"inspect 0x9000", "8fdb5b8d27235b59811d3192b57c8f6afb179f66e2231d86bdd0ab7c9949092a", 852},
    {"xrefs 0x4000", "e47347fc58fe0cf775c8847ca26eb84561cec809f8541b09956449ef58252ae6", 668},
    {"xref 0x4000", "63e9e8b0383f97a0653ef1b25a9e1a0b16fa2a444f7bf404e4dd1ca59fd02b1a", 83},
    {"xrefs 0x1000", "f9503da82480c9d42acf98bb724d3acec903ae09e102e0eb81893af257d06141", 670},
    {"xref 0x1000", "9cce43af4a1b2f1dcad1ab0a8d6af84a83f25d1e5af5c09b71a8ec30ac3ca0d2", 85},
    {"search pattern", "b349912993769c24ae762a167fbce5fd9f64ffd15487b96546de7a569431e72a", 1138},
    {"search text", "ac492ab091ac57eac7b206beeaa583a3a4f9e19327783db2591dacc09472f1f1", 1182},
};

const std::vector<Golden> golden_kernel32 = {
    {"index", "ceacfd0431aee1d6cd064c78aa5ffcaac06fc9cfb60c39f60b6b9c2311d6ad75", 2202109},
    {"inspect 0x1bcb0", "0f1ec78ea09a1f6c1195737dbf43f3c83f79b67e2b4610e3655f0acf8cabfc4f", 2707},
    {"inspect 0x1bcb9", "e04230e0dabe2f234e76d585e07c8c1fcc0d9df50982ebf4aac13cf408f4b114", 2191},
    {"inspect 0x18a000", "224e519eb0b763ab970f9580549ec8fb6db012087ee85673e8cc15bee191b868", 1324},
    {"xrefs 0x3b000", "0c91fc7c5c89c96d3eb2a6c7f8cdf0bad402d0e31e415769d7a359e982b77024", 15382},
    {"xref 0x3b000", "6bde43d5564a3146502e6d31ed4879fb041ed87f06ee4b0c8cb1400498e833e6", 86},
    {"xrefs 0x10510", "f4ca830b466ed174958084daed08dca188fe313da0fb8eedbf0c8dc3d2db6996", 14688},
    {"xref 0x10510", "edb4e312bafc304fcc630275cbec446959483ca05b9c8e9dd2f1d03f4647fe8a", 88},
    {"search pattern", "8da58c3b668006363eafe8ecb33ab5dca13ec3abfc513f3033679085d8b7cfd6", 25699},
    {"search text", "cd2aff1d73d3b8bae7ffd7e8b405339737948badbaccb7091b8e2d0d760b0465", 1956},
};

TEST(InstructionJsonGolden, SyntheticInputWithHoles) {
  expect_golden(testing::fixture_image(std::vector<RvaRange>{{0x1000, 0x1010}}, false),
                golden_holes);
}

TEST(InstructionJsonGolden, SyntheticInput) {
  expect_golden(testing::fixture_image(), golden_synthetic);
}

TEST(InstructionJsonGolden, CommittedFixtures) {
  for (const auto& [name, golden] : {std::pair{"fixture_library.dll", &golden_library},
                                     std::pair{"fixture_program.exe", &golden_program}}) {
    SCOPED_TRACE(name);
    auto image = pe_input(testing::pe_fixture_path(name));
    ASSERT_TRUE(image);
    expect_golden(*image, *golden);
  }
}

TEST(InstructionJsonGolden, WineKernel32) {
  if (!std::filesystem::exists(wine_kernel32)) GTEST_SKIP() << "Wine's kernel32.dll is absent";
  auto image = pe_input(wine_kernel32);
  ASSERT_TRUE(image);
  if (image->input_closure.front().sha256 != pinned_kernel32_sha256) {
    GTEST_SKIP() << "another build of Wine's kernel32.dll than the pinned one";
  }
  expect_golden(*image, golden_kernel32);
}

}  // namespace
}  // namespace kelbrin::analysis
