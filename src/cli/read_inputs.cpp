#include "cli/read_inputs.h"

#include <vector>

namespace kelbrin::cli {
namespace {

struct Identity {
  std::uint32_t volume;
  std::uint64_t index;
  friend bool operator==(const Identity&, const Identity&) = default;
};

std::vector<Identity>& read_inputs() {
  static std::vector<Identity> inputs;
  return inputs;
}

}  // namespace

void forget_read_inputs() { read_inputs().clear(); }

void note_read_input(const platform::File& file, std::string_view path) {
  auto attributes = platform::file_attributes(path, platform::LinkMode::follow);
  if (!attributes || !*attributes || (*attributes)->kind != platform::FileKind::regular) return;
  if (auto id = file.identity()) read_inputs().push_back({id->volume_serial, id->file_index});
}

bool is_read_input(std::string_view path) {
  if (read_inputs().empty()) return false;
  auto target = platform::File::open_for_path_query(path);
  if (!target) return false;
  auto id = target->identity();
  if (!id) return false;
  const Identity wanted{id->volume_serial, id->file_index};
  for (const Identity& input : read_inputs()) {
    if (input == wanted) return true;
  }
  return false;
}

}  // namespace kelbrin::cli
