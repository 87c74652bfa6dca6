// The translation of /proc/PID/maps into the Windows view of memory.
#include "platform/proc_maps_linux_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace kelbrin::platform::linux_maps {
namespace {

// A PE image of 0x5000 bytes at 0x140000000 mapped by Wine: the headers from
// the file, the rest anonymous; an ELF library; private memory; a hole.
constexpr const char* maps_text =
    "00010000-00011000 ---p 00000000 00:00 0 \n"
    "140000000-140001000 r--p 00000000 fe:00 77    /games/Wow.exe\n"
    "140001000-140004000 r-xp 00000000 00:00 0 \n"
    "140004000-140005000 rw-p 00003000 fe:00 77    /games/Wow.exe\n"
    "140005000-140008000 rw-p 00000000 00:00 0 \n"
    "7f0000000000-7f0000001000 r--p 00000000 fe:00 99    /usr/lib/libx.so\n"
    "7f0000001000-7f0000003000 r-xp 00001000 fe:00 99    /usr/lib/libx.so\n"
    "7f0000003000-7f0000004000 rw-p 00003000 fe:00 99    /usr/lib/libx.so\n"
    "7f0000004000-7f0000005000 rw-p 00000000 00:00 0 \n"
    "7f0000010000-7f0000011000 rw-s 00000000 00:05 12   /dev/shm/data file\n"
    "7ffc00000000-7ffc00021000 rw-p 00000000 00:00 0    [stack]\n";

// Memory holding the headers: "MZ" with e_lfanew 0x80 and SizeOfImage
// 0x5000 at 0x140000000, "\x7fELF" at the library.
struct FakeMemory {
  std::map<std::uint64_t, std::vector<std::byte>> blocks;
  FakeMemory() {
    std::vector<std::byte> pe(0x200);
    std::memcpy(pe.data(), "MZ", 2);
    std::uint32_t lfanew = 0x80, image = 0x5000;
    std::memcpy(pe.data() + 0x3C, &lfanew, 4);
    std::memcpy(pe.data() + 0x80, "PE\0\0", 4);
    std::memcpy(pe.data() + 0x80 + 4 + 20 + 56, &image, 4);
    blocks[0x140000000] = pe;
    std::vector<std::byte> elf(0x100);
    std::memcpy(elf.data(), "\x7f" "ELF", 4);
    blocks[0x7f0000000000] = elf;
  }
  MemoryReader reader() const {
    return [this](std::uint64_t address, std::span<std::byte> out) -> std::size_t {
      for (const auto& [base, bytes] : blocks) {
        if (address >= base && address + out.size() <= base + bytes.size()) {
          std::memcpy(out.data(), bytes.data() + (address - base), out.size());
          return out.size();
        }
      }
      return 0;
    };
  }
};

TEST(ProcMaps, ParsesEveryField) {
  auto entries = parse_maps(maps_text);
  ASSERT_TRUE(entries) << entries.error().message;
  ASSERT_EQ(entries->size(), 11u);
  const MapEntry& e = (*entries)[3];
  EXPECT_EQ(e.start, 0x140004000u);
  EXPECT_EQ(e.end, 0x140005000u);
  EXPECT_TRUE(e.read && e.write && !e.execute && !e.shared);
  EXPECT_EQ(e.offset, 0x3000u);
  EXPECT_EQ(e.device, (0xfeull << 32) | 0);
  EXPECT_EQ(e.inode, 77u);
  EXPECT_EQ(e.path, "/games/Wow.exe");
  EXPECT_EQ((*entries)[9].path, "/dev/shm/data file");  // blanks inside a path
  EXPECT_EQ((*entries)[0].path, "");
}

TEST(ProcMaps, RefusesMalformedLines) {
  for (const char* bad : {"zz-10 r--p 0 00:00 0\n", "10-20 r-p 0 00:00 0\n", "20-10 r--p 0 00:00 0\n",
                          "10-20 r--p 0 0000 0\n", "10-20 r--p 0 00:00 x\n"}) {
    SCOPED_TRACE(bad);
    auto parsed = parse_maps(bad);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().code, "IO_ERROR");
  }
}

TEST(ProcMaps, ProtectionsInWindowsTerms) {
  struct Case {
    const char* line;
    std::uint32_t protect;
  };
  const Case cases[] = {
      {"1000-2000 r--p 0 00:00 0", page_protection::readonly},
      {"1000-2000 rw-p 0 00:00 0", page_protection::readwrite},
      {"1000-2000 rw-p 0 08:01 5 /f", page_protection::writecopy},
      {"1000-2000 rw-s 0 08:01 5 /f", page_protection::readwrite},
      {"1000-2000 r-xp 0 00:00 0", page_protection::execute_read},
      {"1000-2000 rwxp 0 00:00 0", page_protection::execute_readwrite},
      {"1000-2000 --xp 0 00:00 0", page_protection::execute},
      {"1000-2000 ---p 0 00:00 0", page_protection::noaccess},
      {"1000-2000 -w-p 0 00:00 0", page_protection::readwrite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto entries = parse_maps(c.line);
    ASSERT_TRUE(entries);
    EXPECT_EQ(protection_of(entries->front()), c.protect);
  }
}

// A file replaced or deleted while mapped keeps its old path with a mark;
// the path is the file's, the mark a flag. Only a file mapping is marked.
TEST(ProcMaps, AReplacedFileIsMarkedNotNamedWithTheMark) {
  struct Case {
    const char* line;
    const char* path;
    bool deleted;
  };
  const Case cases[] = {
      {"1000-2000 r--p 0 08:01 5 /g/Wow.exe (deleted)", "/g/Wow.exe", true},
      {"1000-2000 r--p 0 08:01 5 /g/Wow.exe", "/g/Wow.exe", false},
      {"1000-2000 rw-s 0 00:01 9 /memfd:x (deleted)", "/memfd:x", true},
      {"1000-2000 rw-p 0 00:00 0 [heap]", "[heap]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto entries = parse_maps(c.line);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->front().path, c.path);
    EXPECT_EQ(entries->front().deleted, c.deleted);
  }
}

TEST(ProcMaps, FindsImagesSizedByTheirHeaders) {
  FakeMemory memory;
  auto entries = parse_maps(maps_text);
  ASSERT_TRUE(entries);
  auto images = find_images(*entries, memory.reader());
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].base, 0x140000000u);
  EXPECT_EQ(images[0].size, 0x5000u);  // SizeOfImage, not the file mappings
  EXPECT_EQ(images[0].path, "/games/Wow.exe");
  EXPECT_EQ(images[1].base, 0x7f0000000000u);
  EXPECT_EQ(images[1].size, 0x4000u);  // the mappings of the file
  // Past the headers, the pages that map the image's own file: they show the
  // file as it is now. Anonymous copies and other files are no views.
  using Views = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(images[0].file_views, (Views{{0x140004000, 0x140005000}}));
  EXPECT_EQ(images[1].file_views, (Views{{0x7f0000001000, 0x7f0000003000}, {0x7f0000003000, 0x7f0000004000}}));
}

TEST(ProcMaps, RegionsWithGapsAsFree) {
  FakeMemory memory;
  auto entries = parse_maps(maps_text);
  ASSERT_TRUE(entries);
  struct Case {
    std::uint64_t address;
    RegionInfo region;
  };
  using namespace mem_state;
  using namespace page_protection;
  const Case cases[] = {
      // below the first mapping: free from the page up to it
      {0x0, {0x0, 0, 0x10000, free, noaccess, 0}},
      // an anonymous PROT_NONE reservation
      {0x10010, {0x10000, 0x10000, 0x1000, reserve, 0, mem_type::private_memory}},
      // inside the PE image: anonymous section memory is still the image
      {0x140001234, {0x140001000, 0x140000000, 0x3000, commit, execute_read, mem_type::image}},
      {0x140000000, {0x140000000, 0x140000000, 0x1000, commit, readonly, mem_type::image}},
      // an anonymous mapping that runs past the image is cut at the image end
      {0x140005000, {0x140005000, 0x140005000, 0x3000, commit, readwrite, mem_type::private_memory}},
      // the ELF library and its bss
      {0x7f0000003800, {0x7f0000003000, 0x7f0000000000, 0x1000, commit, writecopy, mem_type::image}},
      {0x7f0000004000, {0x7f0000004000, 0x7f0000004000, 0x1000, commit, readwrite, mem_type::private_memory}},
      // a shared file mapping
      {0x7f0000010000, {0x7f0000010000, 0x7f0000010000, 0x1000, commit, readwrite, mem_type::mapped}},
      // the hole between, and the space above the stack
      {0x7f0000005000, {0x7f0000005000, 0, 0xB000, free, noaccess, 0}},
      {0x7ffc00021000, {0x7ffc00021000, 0, user_address_limit - 0x7ffc00021000, free, noaccess, 0}},
  };
  // One view answers every query, each image's headers read once: the
  // same answers as a view made afresh for each query.
  std::size_t reads = 0;
  const MemoryReader counted = [&](std::uint64_t address, std::span<std::byte> out) {
    ++reads;
    return memory.reader()(address, out);
  };
  const MapView shared(*entries, counted);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(shared.region_at(c.address), c.region);
    EXPECT_EQ(MapView(*entries, memory.reader()).region_at(c.address), c.region);
  }
  for (const auto& c : cases) EXPECT_EQ(shared.region_at(c.address), c.region);
  // The PE image's DOS and PE headers, the ELF header, and the first bytes
  // of the shared file, which start no image: each read once.
  EXPECT_EQ(reads, 4u);
}

}  // namespace
}  // namespace kelbrin::platform::linux_maps
