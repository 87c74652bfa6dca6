// kelbrin.exe under Wine and the Linux program, both against one Wine-hosted
// Wow.exe: the same commands give the same answers, once the pid (each
// program names the process by its own system's id) and the spelling of file
// paths are set aside. Runs when the program under test is kelbrin.exe
// (KELBRIN_WINDOWS_PROGRAM) and KELBRIN_LINUX_BIN names the Linux program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "live_client.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

// Members that name the process or a file the way one system does (an
// instance is the pid and start time in that system's numbering).
constexpr std::string_view system_specific[] = {"pid", "instance", "path", "executablePath", "home"};

json::Value without_system_specific(json::Value value) {
  if (value.is_object()) {
    for (std::string_view key : system_specific) value.as_object().erase(key);
    for (json::Member& member : value.as_object().mutable_members())
      member.value = without_system_specific(std::move(member.value));
  } else if (value.is_array()) {
    for (json::Value& item : value.as_array()) item = without_system_specific(std::move(item));
  }
  return value;
}

TEST(WindowsProgram, AnswersAsTheLinuxProgramDoesOnTheSameClient) {
  const char* linux_bin = std::getenv("KELBRIN_LINUX_BIN");
  if (!windows_program() || linux_bin == nullptr)
    GTEST_SKIP() << "runs with kelbrin.exe under Wine (KELBRIN_WINDOWS_PROGRAM, KELBRIN_LINUX_BIN)";
  LiveClient client;
  if (std::string why = client.start(ClientKind::wine); !why.empty()) GTEST_SKIP() << why;
  Scratch windows;
  Scratch native;
  native.set_binary(linux_bin);
  const std::string marker = json::hex_address(client.address("marker"));
  const std::string scalars = json::hex_address(client.address("scalars"));
  const std::string chain_root = json::hex_address(client.address("chainRoot"));
  const std::string page_start = json::hex_address(client.address("marker") & ~std::uint64_t{0xfff});

  const std::vector<std::vector<std::string>> commands = {
      {"memory", "read", "--address", json::hex_address(client.address("scalars") + 8), "--type", "u32"},
      {"memory", "read", "--address", marker, "--size", "32"},
      // Within the marker's page: beyond the image each system sees the
      // address space its own way (Linux also sees Wine's own mappings).
      {"memory", "find", "--text", "KELBRIN-TEST-CLIENT-MARKER-5d1e", "--start", page_start, "--end",
       json::hex_address((client.address("marker") & ~std::uint64_t{0xfff}) + 0x2000)},
      {"memory", "chain", "--address", chain_root, "--offset", "0", "--offset", "8"},
      {"memory", "scan", "--type", "u32", "--start", scalars, "--end",
       json::hex_address(client.address("scalars") + 0x40)},
  };
  for (const std::vector<std::string>& command : commands) {
    auto run = [&](const Scratch& scratch, std::uint32_t pid) {
      std::vector<std::string> args = command;
      args.insert(args.end(), {"--pid", std::to_string(pid), "--home", "home", "--json"});
      return scratch.run(args);
    };
    RunResult on_windows = run(windows, client.reported_pid());
    RunResult on_linux = run(native, client.pid());
    ASSERT_EQ(on_windows.status, 0) << command[1] << ": " << on_windows.out << on_windows.err;
    ASSERT_EQ(on_linux.status, 0) << command[1] << ": " << on_linux.out << on_linux.err;
    EXPECT_EQ(json::to_compact_string(without_system_specific(parsed(on_windows))),
              json::to_compact_string(without_system_specific(parsed(on_linux))))
        << command[0] << " " << command[1];
  }
}

}  // namespace
}  // namespace kelbrin::e2e
