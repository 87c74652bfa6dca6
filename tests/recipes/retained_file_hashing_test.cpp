// How often one save or one finalization hashes a retained executable: the
// command's memo of verified digests carries the file's digest from the
// copy into the store to publication checks, disk proofs and history, and a
// file that changed since it was verified is hashed again, never trusted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "analysis/pe_image.h"
#include "analysis/timed_hash.h"
#include "finalization_fixture.h"
#include "recipes/binary_finalization.h"
#include "recipes/binary_receipt.h"
#include "store/operations.h"
#include "store/asset_store.h"
#include "store/publication_finalizer.h"
#include "store/stage_timing.h"

namespace kelbrin::recipes {
namespace {

using testing::anchored_method;
using testing::banner_value;
using testing::file_bytes;

// Bytes hashed by whole-file digests (store counter) and by in-memory image
// digests (analysis counter) on this thread.
struct Hashed {
  std::uint64_t files = 0;
  std::uint64_t image = 0;
};

Hashed hashed_now() { return {store::image_hash_counters().bytes, analysis::hash_counters_snapshot().hashed_bytes}; }

Hashed hashed_since(const Hashed& start) {
  const Hashed now = hashed_now();
  return {now.files - start.files, now.image - start.image};
}

// Appends to a file, or rewrites one byte in place, and moves its last-write
// time on: a change its identity shows whatever the clock's granularity.
void alter(const std::string& path, bool grow) {
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  const auto written = std::filesystem::last_write_time(path);
  if (grow) {
    std::ofstream(path, std::ios::binary | std::ios::app).put('\0');
  } else {
    std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(100);
    out.put('\x7f');
  }
  std::filesystem::last_write_time(path, written + std::chrono::seconds(5));
}

/// The fixture program with an overlay of its own, so that its content is
/// new to the home (the fixture home already retains the program), saved
/// with publication finalizing each revision as the program does.
class RetainedFileHashing : public testing::FinalizationHome {
 protected:
  void SetUp() override {
    FinalizationHome::SetUp();
    std::filesystem::create_directories(home_ + "/inputs");
    exe_ = home_ + "/inputs/versioned_program_a.exe";
    write_input(1);
    install_publication_finalizer();
  }
  void TearDown() override {
    store::set_publication_finalizer(nullptr);
    FinalizationHome::TearDown();
  }

  store::SaveRequest request(std::string id) const {
    store::SaveRequest r;
    r.recipe.schema = "kelbrin.recipe.v2";
    r.recipe.id = std::move(id);
    r.recipe.methods = {anchored_method("banner", banner_value, new_sha_),
                        anchored_method("again", banner_value, new_sha_)};
    r.build = BuildIdentity{"demo", "demo@1", new_sha_};
    r.executable = exe_;
    return r;
  }

  std::string stored_file() const { return home_ + "/assets/sha256/" + new_sha_; }

  /// The input with an overlay of `blocks` KiB: content no earlier case stored.
  void write_input(std::size_t blocks) {
    std::string bytes = file_bytes(testing::program_path());
    bytes.append(1024 * blocks, '\x5a');
    std::ofstream(exe_, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    new_sha_ = sha256_hex(bytes);
    bytes_ = bytes.size();
  }

  std::string receipt_state(const std::string& revision) const {
    auto operation = store::read_operation(*store_, binary_proof_operation_id(revision));
    return operation ? operation->data.find("state")->as_string() : std::string("none");
  }

  std::string exe_;
  std::string new_sha_;
  std::uint64_t bytes_ = 0;
};

// A save hashes the new executable while copying it into the store: the
// copy is named by the bytes written into it, so a command that hashed the
// file first to learn its identity (without staging it) hashes it twice.
// The stored copy is never read again for publication checks, binary
// records, disk proofs or history.
// Parsing digests no section: a section's digest is taken only when asked,
// and nothing here asks.
TEST_F(RetainedFileHashing, ASaveHashesTheExecutableOnlyWhereItReadsIt) {
  struct Case {
    const char* name;
    bool identity_first;  // the command hashes the file to learn its digest
    std::uint64_t file_reads;
  };
  const Case cases[] = {{"digest given", false, 1}, {"digest learned first", true, 2}};
  std::size_t blocks = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_input(blocks++);
    const Hashed before = hashed_now();
    store::VerifiedDigests memo;
    if (c.identity_first) {
      auto identity = store::hash_file_verified(exe_, &memo);
      ASSERT_TRUE(identity) << identity.error().message;
      ASSERT_EQ(identity->sha256, new_sha_);
    }
    auto saved = store::save_recipe(*store_, request(c.name), &memo);
    ASSERT_TRUE(saved) << saved.error().code << ": " << saved.error().message;
    ASSERT_TRUE(saved->revision);
    const Hashed spent = hashed_since(before);
    EXPECT_EQ(receipt_state(*saved->revision), "finalized");
    EXPECT_EQ(spent.files, c.file_reads * bytes_);
    EXPECT_EQ(spent.image, 0u);
  }
}

// A finalization reads the retained executable once: the disk proof's
// mapped read and history recording take its digest from the memo.
TEST_F(RetainedFileHashing, AFinalizationHashesTheRetainedExecutableOnce) {
  store::set_publication_finalizer(nullptr);
  auto saved = store::save_recipe(*store_, request("recipe"));
  ASSERT_TRUE(saved && saved->revision);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const Hashed before = hashed_now();
    store::VerifiedDigests memo;
    auto receipt = finalize_binary_recipe(*store_, "recipe", std::nullopt, &memo);
    ASSERT_TRUE(receipt) << receipt.error().code << ": " << receipt.error().message;
    EXPECT_EQ(receipt->find("state")->as_string(), "finalized");
    const Hashed spent = hashed_since(before);
    EXPECT_EQ(spent.files, bytes_);
    EXPECT_EQ(spent.image, 0u);
  }
}

// A memo never vouches for a file changed since it was verified: an input
// altered after its identity was hashed is refused by the copy, a stored
// copy altered after it was written is found by the disk proof.
TEST_F(RetainedFileHashing, AChangedFileIsHashedAgain) {
  std::size_t blocks = 2;
  for (bool grow : {false, true}) {
    SCOPED_TRACE(grow ? "grown" : "rewritten");
    write_input(blocks++);
    store::VerifiedDigests memo;
    ASSERT_TRUE(store::hash_file_verified(exe_, &memo));
    alter(exe_, grow);
    auto refused = store::save_recipe(*store_, request("changed-input"), &memo);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "ASSET_SOURCE_CHANGED");
  }
  store::set_publication_finalizer(nullptr);
  for (bool grow : {false, true}) {
    SCOPED_TRACE(grow ? "grown" : "rewritten");
    store::VerifiedDigests memo;
    const std::string id = grow ? "stored-grown" : "stored-rewritten";
    write_input(blocks++);
    auto saved = store::save_recipe(*store_, request(id), &memo);
    ASSERT_TRUE(saved && saved->revision);
    alter(stored_file(), grow);
    auto receipt = finalize_binary_recipe(*store_, id, std::nullopt, &memo);
    ASSERT_TRUE(receipt) << receipt.error().message;
    EXPECT_EQ(receipt->find("state")->as_string(), "draft");
    const json::Value& issues = *receipt->find("methods")->as_array()[0].find("issues");
    ASSERT_FALSE(issues.as_array().empty());
    EXPECT_EQ(issues.as_array()[0].find("code")->as_string(), "ASSET_HASH_MISMATCH");
  }
}

}  // namespace
}  // namespace kelbrin::recipes
