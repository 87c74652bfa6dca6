// Runs a fuzz target outside libFuzzer: every file of the given folders
// (or the given files), then `--mutations=N` mutations of each, made by a
// fixed generator so every run tries the same inputs. A property the
// target checks traps; anything else is a pass.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

// Largest mutated input, bytes: what libFuzzer's default -max_len allows.
constexpr std::size_t max_mutated_bytes = 1 << 20;

struct Generator {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
};

std::uint64_t seed_of(std::string_view name) {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h | 1;
}

// One to four edits: a byte changed, inserted or removed, a run copied
// elsewhere, or the tail cut.
std::string mutate(std::string input, Generator& g) {
  const int edits = 1 + static_cast<int>(g.below(4));
  for (int e = 0; e < edits; ++e) {
    switch (g.below(5)) {
      case 0:
        if (!input.empty()) input[g.below(input.size())] = static_cast<char>(g.next());
        break;
      case 1: input.insert(input.begin() + static_cast<std::ptrdiff_t>(g.below(input.size() + 1)),
                           static_cast<char>(g.next())); break;
      case 2:
        if (!input.empty()) input.erase(g.below(input.size()), 1);
        break;
      case 3:
        if (!input.empty() && input.size() < max_mutated_bytes) {
          const std::size_t from = g.below(input.size());
          const std::size_t length = 1 + g.below(std::min<std::size_t>(input.size() - from, 64));
          input.insert(g.below(input.size() + 1), input.substr(from, length));
        }
        break;
      default: input.resize(g.below(input.size() + 1)); break;
    }
  }
  return input;
}

void run(const std::string& bytes) {
  // A copy of exactly the input's size, so reading past it is caught.
  std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(data.data(), data.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  int mutations = 0;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--mutations=")) {
      mutations = std::atoi(argv[i] + std::strlen("--mutations="));
      continue;
    }
    std::filesystem::path path(arg);
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      files.push_back(path);
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no corpus input given\n");
    return 2;
  }
  std::size_t runs = 0;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    run(bytes);
    ++runs;
    Generator g{seed_of(path.filename().string())};
    for (int m = 0; m < mutations; ++m, ++runs) run(mutate(bytes, g));
  }
  std::printf("%zu inputs from %zu files\n", runs, files.size());
  return 0;
}
