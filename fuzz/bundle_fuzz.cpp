// libFuzzer target for importing recipe bundles and reading their manifests.
//
// The input is a 2-byte little-endian length n, n bytes of bundle.json,
// then the bytes of one asset file (named by its digest, as bundles name
// them). The import runs against one store kept for the whole run. A
// bundle that is refused leaves no file behind in the store; one that is
// imported gives a manifest that validates and names its revision rightly.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <random>
#include <string>

#include "core/sha256.h"
#include "fuzz_check.h"
#include "store/recipe_bundles.h"
#include "store/recipe_manifest.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
namespace store = kelbrin::store;
using kelbrin::fuzz::check;

// The run's folder: a fresh store, gone with the process.
struct Place {
  fs::path root = fs::temp_directory_path() /
                  ("kelbrin-bundle-fuzz-" + std::to_string(std::random_device{}()));
  fs::path home = root / "home";
  fs::path bundle = root / "bundle";
  std::optional<store::Store> opened;

  Place() {
    fs::remove_all(root);
    auto made = store::open_store(home.string());
    check(made.has_value(), "the store does not open");
    opened.emplace(std::move(*made));
  }
  ~Place() {
    opened.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
};

Place& place() {
  static Place p;
  return p;
}

// Every file and folder under `root`, with the size of each file.
std::set<std::string> listing(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string line = entry.path().lexically_relative(root).string();
    if (entry.is_regular_file()) line += " " + std::to_string(entry.file_size());
    out.insert(std::move(line));
  }
  return out;
}

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t n = data[0] | (std::size_t{data[1]} << 8);
  if (size - 2 < n) return 0;
  Place& p = place();
  fs::remove_all(p.bundle);
  fs::create_directories(p.bundle / "assets");
  write(p.bundle / "bundle.json", kelbrin::fuzz::text_of(data + 2, n));
  const std::string_view asset = kelbrin::fuzz::text_of(data + 2 + n, size - 2 - n);
  write(p.bundle / "assets" / kelbrin::sha256_hex(asset), asset);

  const auto before = listing(p.home);
  auto imported = store::import_recipe_bundle(*p.opened, p.bundle.string());
  if (!imported) {
    check(!imported.error().code.empty(), "a bundle refused without a code");
    check(listing(p.home) == before, "a refused bundle left a file behind");
    return 0;
  }
  check(store::validate_recipe_manifest(*imported).has_value(), "an imported manifest is invalid");
  check(store::verify_manifest_revision(*imported).has_value(), "an imported revision is wrong");
  return 0;
}
