// A scratch folder for the skill tests, removed at the end.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace kelbrin::cli::testing {

class SkillFolder {
 public:
  SkillFolder() {
    static std::atomic<int> counter{0};
    std::random_device device;
    dir_ = std::filesystem::temp_directory_path() /
           ("kelbrin-skill-" + std::to_string(device()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
  }
  ~SkillFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  SkillFolder(const SkillFolder&) = delete;
  SkillFolder& operator=(const SkillFolder&) = delete;

  std::string path(const std::string& relative = "") const {
    return relative.empty() ? dir_.string() : (dir_ / relative).string();
  }
  void write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::path p = dir_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string read(const std::string& relative) const {
    std::ifstream in(dir_ / relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void mkdir(const std::string& relative) const {
    std::filesystem::create_directories(dir_ / relative);
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace kelbrin::cli::testing
