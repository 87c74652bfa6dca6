// The PE parser against binutils' own PE reader: sections, image base,
// pdata functions and DIR64 relocations of the committed fixtures and of
// every PE that Debian's Wine package installs (images no one here wrote).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "analysis/pe_image.h"
#include "pe_test_support.h"

namespace kelbrin::analysis {
namespace {

constexpr const char* wine_pe_folder = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";

struct ObjdumpSection {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t vma = 0;
  std::uint64_t file_offset = 0;
};

struct ObjdumpView {
  std::uint64_t image_base = 0;
  std::uint64_t size_of_image = 0;
  std::vector<ObjdumpSection> sections;
  std::vector<PdataFunction> functions;  // all-zero entries left out, RVAs
  std::vector<std::uint32_t> dir64;
};

bool objdump_available() { return std::system("objdump --version > /dev/null 2>&1") == 0; }

std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool is_hex_word(const std::string& w, std::size_t length) {
  return w.size() == length && std::ranges::all_of(w, [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c));
         });
}

// Reads `objdump -h -p` output with plain string handling (the listings of
// large DLLs run to megabytes).
std::optional<ObjdumpView> run_objdump(const std::filesystem::path& file,
                                       const std::filesystem::path& scratch) {
  const std::string command =
      "objdump -h -p '" + file.string() + "' > '" + scratch.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::ifstream in(scratch);
  ObjdumpView view;
  const auto hex = [](const std::string& s) { return std::stoull(s, nullptr, 16); };
  std::string line;
  std::vector<std::array<std::uint64_t, 3>> raw_functions;
  while (std::getline(in, line)) {
    if (line.starts_with("ImageBase")) {
      view.image_base = hex(line.substr(line.find_last_of('\t') + 1));
      continue;
    }
    if (line.starts_with("SizeOfImage")) {
      view.size_of_image = hex(line.substr(line.find_last_of('\t') + 1));
      continue;
    }
    if (line.starts_with("\treloc")) {
      const auto open = line.find('[');
      const auto close = line.find(']');
      if (open != std::string::npos && line.ends_with("DIR64")) {
        view.dir64.push_back(
            static_cast<std::uint32_t>(hex(line.substr(open + 1, close - open - 1))));
      }
      continue;
    }
    // Only section rows (" 12 .name …") and function rows (" 00000001…:") matter.
    if (line.size() < 3 || line[0] != ' ' || !std::isxdigit(static_cast<unsigned char>(line[1])) ||
        line.starts_with(" vma")) {
      if (!(line.size() > 3 && line[0] == ' ' && line[1] == ' ' &&
            std::isdigit(static_cast<unsigned char>(line[2])))) {
        continue;
      }
    }
    const std::vector<std::string> w = split_words(line);
    if (w.size() == 7 && w[6].starts_with("2**") && std::ranges::all_of(w[0], ::isdigit)) {
      view.sections.push_back({w[1], hex(w[2]), hex(w[3]), hex(w[5])});
    } else if (w.size() == 4 && w[0].size() == 17 && w[0].back() == ':' && is_hex_word(w[1], 16) &&
               is_hex_word(w[2], 16) && is_hex_word(w[3], 16)) {
      raw_functions.push_back({hex(w[1]), hex(w[2]), hex(w[3])});
    }
  }
  for (const auto& [b, e, u] : raw_functions) {
    if (b == 0 && e == 0 && u == 0) continue;
    const auto rva = [&](std::uint64_t va) {
      return static_cast<std::uint32_t>(va - view.image_base);
    };
    // objdump shows the unwind field with the image base added unless it is zero.
    view.functions.push_back({rva(b), rva(e), u == 0 ? 0 : rva(u)});
  }
  return view;
}

// True when binutils' view of the exception table shows a function that is
// empty or reaches outside the executable section it touches: the images
// the parser refuses with PDATA_INVALID.
bool objdump_shows_conflicting_function(const ObjdumpView& view,
                                        const std::vector<ObjdumpSection>& sections,
                                        const Bytes& bytes) {
  (void)bytes;
  for (const PdataFunction& f : view.functions) {
    if (f.begin >= f.end) return true;
    for (const ObjdumpSection& s : sections) {
      const std::uint64_t start = s.vma - view.image_base;
      if (start < f.end && f.begin < start + s.size && (f.begin < start || f.end > start + s.size))
        return true;
    }
  }
  return false;
}

// Sizes as binutils shows them: the virtual size when the raw data is
// larger or absent, else the raw size.
std::uint64_t binutils_size(const AnalysisSection& s) {
  return *s.raw_size == 0 ? s.size : std::min<std::uint64_t>(s.size, *s.raw_size);
}

std::size_t refused_for_pdata = 0;

void expect_agreement(const std::filesystem::path& file, const std::filesystem::path& scratch) {
  SCOPED_TRACE(file.string());
  const Bytes bytes = testing::read_whole_file(file);
  if (bytes.size() < 2 || bytes[0] != 'M' || bytes[1] != 'Z') return;  // not a PE (type libraries)
  const auto view = run_objdump(file, scratch);
  ASSERT_TRUE(view.has_value()) << "objdump failed";
  const auto image = parse_pe64(bytes, file, {});
  if (!image && image.error().code == "PDATA_INVALID") {
    EXPECT_TRUE(objdump_shows_conflicting_function(*view, view->sections, bytes))
        << display_error(image.error());
    ++refused_for_pdata;
    return;
  }
  ASSERT_TRUE(image) << display_error(image.error());
  EXPECT_EQ(image->image_base, view->image_base);
  EXPECT_EQ(image->size_of_image, view->size_of_image);
  std::vector<ObjdumpSection> listed = view->sections;
  std::erase_if(listed, [](const ObjdumpSection& s) { return s.size == 0; });
  ASSERT_EQ(image->sections.size(), listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const AnalysisSection& ours = image->sections[i];
    const ObjdumpSection& theirs = listed[i];
    if (ours.name.starts_with("/")) {
      EXPECT_GT(theirs.name.size(), 8u) << "long name " << ours.name;
    } else {
      EXPECT_EQ(ours.name, theirs.name);
    }
    EXPECT_EQ(ours.rva, theirs.vma - view->image_base) << ours.name;
    EXPECT_EQ(binutils_size(ours), theirs.size) << ours.name;
    EXPECT_EQ(*ours.raw_offset, theirs.file_offset) << ours.name;
  }
  std::vector<PdataFunction> expected = view->functions;
  std::ranges::stable_sort(expected, {}, &PdataFunction::begin);
  EXPECT_EQ(image->pdata_functions, expected);
  EXPECT_EQ(image->relocation_slots, view->dir64);
}

TEST(PeObjdumpAgreement, CommittedFixtures) {
  if (!objdump_available()) GTEST_SKIP() << "objdump (binutils) is not installed";
  const auto scratch = testing::make_temp_folder("objdump");
  for (const char* name : {"fixture_program.exe", "fixture_library.dll", "jump_table_program.exe",
                           "versioned_library_a.dll", "versioned_library_b.dll"}) {
    expect_agreement(testing::pe_fixture_path(name), scratch / "out.txt");
  }
  std::filesystem::remove_all(scratch);
}

TEST(PeFixtures, BuildScriptReproducesTheCommittedBinaries) {
  if (std::system("x86_64-w64-mingw32-gcc --version > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "mingw-w64 (g++-mingw-w64-x86-64) is not installed";
  }
  const auto out = testing::make_temp_folder("pe-fixtures");
  const std::string script = std::string(KELBRIN_SOURCE_DIR) + "/tools/pe-fixtures/build.sh";
  ASSERT_EQ(std::system(("'" + script + "' '" + out.string() + "' > /dev/null").c_str()), 0);
  for (const char* name :
       {"fixture_program.exe", "fixture_library.dll", "jump_table_program.exe",
        "versioned_program_a.exe",
        "versioned_program_a.symbols", "versioned_program_b.exe", "versioned_program_b.symbols",
        "versioned_library_a.dll", "versioned_library_a.symbols", "versioned_library_b.dll",
        "versioned_library_b.symbols", "conflict_program_a.exe", "conflict_program_a.symbols",
        "conflict_program_b.exe", "conflict_program_b.symbols", "wrapper_program_a.exe",
        "wrapper_program_a.symbols", "wrapper_program_b.exe", "wrapper_program_b.symbols",
        "matching_program_a.exe", "matching_program_a.symbols", "matching_program_b.exe",
        "matching_program_b.symbols"}) {
    EXPECT_EQ(testing::read_whole_file(out / name),
              testing::read_whole_file(testing::pe_fixture_path(name)))
        << name << " differs from what tools/pe-fixtures/build.sh makes now";
  }
  std::filesystem::remove_all(out);
}

// Wine's PE files, sorted by name and dealt out to parts (file i to part
// i mod wine_file_parts), so that the parts can run side by side.
constexpr int wine_file_parts = 8;

std::vector<std::filesystem::path> wine_pe_files() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(wine_pe_folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::ranges::sort(files);
  return files;
}

class PeObjdumpAgreementOfWine : public ::testing::TestWithParam<int> {};

TEST_P(PeObjdumpAgreementOfWine, PartOfThePeFiles) {
  if (!objdump_available()) GTEST_SKIP() << "objdump (binutils) is not installed";
  if (!std::filesystem::is_directory(wine_pe_folder)) {
    GTEST_SKIP() << "Wine's x86_64 PE files are absent (" << wine_pe_folder << "); install wine64";
  }
  const std::vector<std::filesystem::path> files = wine_pe_files();
  // The folder is whole: a part of a handful of files would prove little.
  ASSERT_GT(files.size(), 100u);
  const auto scratch = testing::make_temp_folder("objdump");
  std::size_t checked = 0;
  for (std::size_t i = static_cast<std::size_t>(GetParam()); i < files.size();
       i += wine_file_parts) {
    expect_agreement(files[i], scratch / "out.txt");
    ++checked;
    if (::testing::Test::HasFailure()) break;  // one file's report is enough to read
  }
  std::filesystem::remove_all(scratch);
  // Wine 8's jscript.dll lists two empty functions; those images are refused.
  EXPECT_LE(refused_for_pdata, 2u);
  ::testing::Test::RecordProperty("checked", static_cast<int>(checked));
}

INSTANTIATE_TEST_SUITE_P(Parts, PeObjdumpAgreementOfWine, ::testing::Range(0, wine_file_parts));

}  // namespace
}  // namespace kelbrin::analysis
