#include "store/encoded_assets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "store/asset_store.h"
#include "store/gzip_codec.h"
#include "store/records.h"
#include "store/store_integrity.h"
#include "store/store_values.h"
#include "store_test_support_linux.h"

namespace kelbrin::store {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

std::string pseudo_random_text(std::size_t n) {
  std::string out;
  std::uint32_t x = 12345;
  while (out.size() < n) {
    x = x * 1103515245u + 12345u;
    out.push_back(static_cast<char>('a' + (x >> 16) % 7));
  }
  return out;
}

struct Encoded {
  TempHome home;
  Store store = testing::open_or_die(home.path());
  std::string source_bytes = pseudo_random_text(200000);
  std::string source = home / "source.bin";
  AssetRef ref;
  json::Value descriptor;

  Encoded(std::string kind = "data") {
    testing::write_file(source, source_bytes);
    auto encoded = encode_asset(store, AssetInput{source, std::move(kind), std::string("x/y.bin"), {}, {}});
    EXPECT_TRUE(encoded) << encoded.error().code << " " << encoded.error().message;
    if (encoded) ref = *encoded;
    descriptor = *json::parse_json(testing::read_file(asset_file(ref.sha256)));
  }
  std::string asset_file(std::string_view id) { return store.path("assets/sha256/" + std::string(id)); }
  std::string payload_file() { return asset_file(descriptor.as_object().find("storedSha256")->as_string()); }
};

TEST(EncodedAssets, EncodingStoresPayloadDescriptorAndRecord) {
  Encoded e("module");
  EXPECT_EQ(e.ref.kind, "encoded-asset");
  EXPECT_EQ(e.ref.path, std::optional<std::string>("x/y.bin"));
  const std::string payload = testing::read_file(e.payload_file());
  ASSERT_EQ(e.ref.dependencies, std::vector<std::string>{sha256_hex(payload)});
  EXPECT_EQ(payload.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  EXPECT_EQ(e.descriptor.as_object().find("decodedSha256")->as_string(), sha256_hex(e.source_bytes));
  EXPECT_EQ(testing::read_file(e.asset_file(e.ref.sha256)), json::canonical_json(e.descriptor));
  // Outside tools agree with our gzip.
  EXPECT_EQ(testing::shell_output("gzip -t '" + e.payload_file() + "' && echo ok"), "ok\n");
  EXPECT_EQ(testing::shell_output("zcat '" + e.payload_file() + "' | sha256sum | cut -c1-64"),
            sha256_hex(e.source_bytes) + "\n");
  // The module itself is kept unencoded too; the record retains both pieces.
  EXPECT_EQ(testing::read_file(e.asset_file(sha256_hex(e.source_bytes))), e.source_bytes);
  auto record = read_record(e.store, "encoding", sha256_hex(e.source_bytes));
  ASSERT_TRUE(record);
  ASSERT_EQ(record->assets.size(), 2u);
  EXPECT_EQ(record->assets[0].sha256, e.ref.sha256);
  EXPECT_EQ(record->assets[1].kind, "compressed-payload");
  EXPECT_TRUE(verify_typed_asset_closure(e.store, record->assets));
  EXPECT_TRUE(testing::folder_names(e.store.path("v2/staging")).empty());

  auto again = encode_asset(e.store, AssetInput{e.source, "data", std::string("x/y.bin"), {}, {}});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, e.ref);
  EXPECT_EQ(testing::folder_names(e.store.path("assets/sha256")).size(), 3u);
}

TEST(EncodedAssets, EmptySourceAndRefusals) {
  TempHome home;
  Store store = testing::open_or_die(home.path());
  std::string empty = home / "empty";
  testing::write_file(empty, "");
  auto ref = encode_asset(store, AssetInput{empty, "data", {}, {}, {}});
  ASSERT_TRUE(ref);
  auto verified = verify_encoded_asset(store, *json::parse_json(testing::read_file(
                                                  store.path("assets/sha256/" + ref->sha256))), 0);
  ASSERT_TRUE(verified) << verified.error().message;
  EXPECT_EQ(verified->as_object().find("decodedSha256")->as_string(), sha256_hex(""));

  std::string upper = sha256_hex("");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto wrong = encode_asset(store, AssetInput{empty, "data", {}, upper, {}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "decoded source differs from expected hash");
  EXPECT_EQ(encode_asset(store, AssetInput{empty, "Data", {}, {}, {}}).error().code, "ASSET_KIND_UNKNOWN");
  testing::write_file(store.path("v2/settings.json"), R"({"budgetBytes": 0})");
  std::string other = home / "other";
  testing::write_file(other, "other bytes");
  EXPECT_EQ(encode_asset(store, AssetInput{other, "data", {}, {}, {}}).error().code, "ASSET_BUDGET_EXCEEDED");
  EXPECT_FALSE(read_record(store, "encoding", sha256_hex("other bytes")));
  EXPECT_TRUE(testing::folder_names(store.path("v2/staging")).empty());
}

TEST(EncodedAssets, AnEarlierEncodingIsVerifiedAndReturned) {
  // Another encoder's payload for the same bytes stays the one in use: the
  // returned reference is the recorded one, never an unretained new one.
  Encoded e;
  std::string foreign = e.home / "foreign.gz";
  std::string plain = e.home / "plain";
  testing::write_file(plain, e.source_bytes);
  ASSERT_EQ(std::system(("gzip -1 -n -c '" + plain + "' > '" + foreign + "'").c_str()), 0);
  auto payload = import_asset_locked(e.store, AssetInput{foreign, "compressed-payload", {}, {}, {}});
  ASSERT_TRUE(payload);
  // Rewrite history: the record now names the foreign payload.
  json::Object fields = e.descriptor.as_object();
  fields.set("storedSha256", payload->sha256);
  fields.set("storedBytes", payload->bytes);
  json::Value descriptor(std::move(fields));
  std::string bytes = json::canonical_json(descriptor);
  testing::write_file(e.asset_file(sha256_hex(bytes)), bytes);
  AssetRef descriptor_ref{sha256_hex(bytes), bytes.size(), "encoded-asset", {}, {payload->sha256}};
  const std::string record_file = record_path(e.store, "encoding", sha256_hex(e.source_bytes));
  fs::remove(record_file);
  StoredRecord record{"kelbrin.record.v2", sha256_hex(e.source_bytes), "encoding", descriptor,
                      {descriptor_ref, *payload}, 1};
  ASSERT_TRUE(write_record_file(record_file, record));

  auto again = encode_asset(e.store, AssetInput{e.source, "data", {}, {}, {}});
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->sha256, descriptor_ref.sha256);

  // A recorded encoding that no longer verifies is reported.
  testing::write_file(e.asset_file(payload->sha256), "broken");
  EXPECT_EQ(encode_asset(e.store, AssetInput{e.source, "data", {}, {}, {}}).error().code, "ASSET_HASH_MISMATCH");
}

// Compressing the same file again returns the recorded encoding, and the
// index row keeps the record's time: the store's check finds them agreeing
// however many times it runs.
TEST(EncodedAssets, CompressingAgainKeepsTheRowInAgreementWithItsRecord) {
  Encoded e;
  const std::string record_file = record_path(e.store, "encoding", sha256_hex(e.source_bytes));
  const std::uint64_t created = read_stored_record(record_file)->createdAt;
  for (int run = 0; run < 2; ++run) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto again = encode_asset(e.store, AssetInput{e.source, "data", {}, {}, {}});
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->sha256, e.ref.sha256);
    EXPECT_EQ(read_stored_record(record_file)->createdAt, created);
    auto report = check_store_integrity(e.store);
    ASSERT_TRUE(report) << report.error().code << " " << report.error().message;
    EXPECT_TRUE(report->issues.empty()) << json::to_compact_string(integrity_report_to_json(*report));
  }
}

json::Value with(const json::Value& base, std::string_view key, json::Value value) {
  json::Object object = base.as_object();
  object.set(std::string(key), std::move(value));
  return json::Value(std::move(object));
}

TEST(EncodedAssets, VerificationReportsEachFault) {
  Encoded e;
  const std::uint64_t n = e.source_bytes.size();
  auto ok = verify_encoded_asset(e.store, e.descriptor, n);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->as_object().find("decodedBytes")->as_u64(), n);

  auto limit = verify_encoded_asset(e.store, e.descriptor, n - 1);
  EXPECT_EQ(json::to_compact_string(limit.error().details),
            R"({"decodedBytes":)" + std::to_string(n) + R"(,"maxDecodedBytes":)" + std::to_string(n - 1) + "}");

  auto shorter = verify_encoded_asset(e.store, with(e.descriptor, "decodedBytes", n - 1), n);
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error().code, "ENCODING_HASH_MISMATCH");
  EXPECT_EQ(shorter.error().details.as_object().find("observedBytes")->as_u64(), n);  // stops at the bound

  auto absent = verify_encoded_asset(e.store, with(e.descriptor, "storedSha256", std::string(64, 'e')), n);
  EXPECT_EQ(absent.error().code, "ASSET_MISSING");
  EXPECT_EQ(absent.error().message, "encoded payload is missing");

  // A flipped byte inside the deflate body: the stored identity fails first.
  std::string payload = testing::read_file(e.payload_file());
  std::string flipped = payload;
  flipped[payload.size() / 2] ^= 0x40;
  testing::write_file(e.payload_file(), flipped);
  auto hash = verify_encoded_asset(e.store, e.descriptor, n);
  EXPECT_EQ(hash.error().code, "ASSET_HASH_MISMATCH");
  EXPECT_EQ(hash.error().message, "compressed bytes differ from declared identity");

  // Declared as it stands, a wrong trailer CRC fails decoding with its reason.
  std::string bad_crc = payload;
  bad_crc[payload.size() - 8] ^= 0x01;
  testing::write_file(e.asset_file(sha256_hex(bad_crc)), bad_crc);
  json::Value declared = with(with(e.descriptor, "storedSha256", sha256_hex(bad_crc)), "storedBytes",
                              static_cast<std::uint64_t>(bad_crc.size()));
  auto crc = verify_encoded_asset(e.store, declared, n);
  ASSERT_FALSE(crc);
  EXPECT_EQ(crc.error().code, "ENCODING_INVALID");
  EXPECT_EQ(crc.error().details.as_object().find("reason")->as_string(),
            "corrupt gzip stream does not have a matching checksum");

  // Trailing bytes after the member are hashed but not decoded.
  std::string extra = payload + "tail";
  testing::write_file(e.asset_file(sha256_hex(extra)), extra);
  json::Value with_tail = with(with(e.descriptor, "storedSha256", sha256_hex(extra)), "storedBytes",
                               static_cast<std::uint64_t>(extra.size()));
  EXPECT_TRUE(verify_encoded_asset(e.store, with_tail, n));
}

TEST(EncodedAssets, MaterializationNeverReplacesAFile) {
  Encoded e;
  const std::uint64_t n = e.source_bytes.size();
  std::string target = e.home / "out/deeper/file.bin";
  auto written = materialize_encoded_asset(e.store, e.ref.sha256, target, n);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(testing::read_file(target), e.source_bytes);
  EXPECT_TRUE(materialize_encoded_asset(e.store, e.ref.sha256, target, n));  // same bytes: success

  std::string other = e.home / "out/other.bin";
  testing::write_file(other, "different");
  auto conflict = materialize_encoded_asset(e.store, e.ref.sha256, other, n);
  EXPECT_EQ(conflict.error().code, "MATERIALIZE_CONFLICT");
  EXPECT_EQ(testing::read_file(other), "different");

  EXPECT_EQ(materialize_encoded_asset(e.store, e.ref.sha256, e.home / "x.bin", n - 1).error().code,
            "ASSET_READ_LIMIT");
  EXPECT_EQ(materialize_encoded_asset(e.store, e.ref.sha256, e.home / "a/../b.bin", n).error().code,
            "ASSET_PATH_ESCAPE");

  // A file appearing at the destination during decoding is kept: the final
  // link refuses it and no temporary file is left.
  if (platform::file_hooks_enabled) {
    std::string raced = e.home / "race/file.bin";
    testing::FileCallRecorder race([&](platform::FileCall call, std::string_view path) -> std::optional<Error> {
      if (call == platform::FileCall::link && path == raced) testing::write_file(raced, "theirs");
      return std::nullopt;
    });
    EXPECT_EQ(materialize_encoded_asset(e.store, e.ref.sha256, raced, n).error().code, "IO_ERROR");
    EXPECT_EQ(testing::read_file(raced), "theirs");
    EXPECT_EQ(testing::folder_names(e.home / "race"), std::vector<std::string>{"file.bin"});
  }
}

// A kept file named by its own hash is no descriptor: small or large, the
// answer says so, names the asset and what to materialize instead.
TEST(EncodedAssets, MaterializingAKeptFileSaysItIsNoDescriptor) {
  Encoded e("module");
  const std::string small = "MZ\x90\x00 a small kept executable";
  testing::write_file(e.asset_file(sha256_hex(small)), small);
  struct Case {
    std::string sha256;
    std::string code;
  };
  for (const Case& c : {Case{sha256_hex(small), "JSON_INVALID"}, Case{sha256_hex(e.source_bytes), "ASSET_READ_LIMIT"}}) {
    auto got = materialize_encoded_asset(e.store, c.sha256, e.home / "out.exe", 1 << 20);
    ASSERT_FALSE(got) << c.code;
    EXPECT_EQ(got.error().code, c.code);
    EXPECT_EQ(got.error().message, "asset is not an encoded-asset descriptor");
    ASSERT_TRUE(got.error().details.is_object()) << c.code;
    EXPECT_EQ(got.error().details.find("sha256")->as_string(), c.sha256);
    EXPECT_TRUE(got.error().details.find("reason")->is_string());
    EXPECT_TRUE(got.error().details.find("nextAction")->is_string());
  }
}

}  // namespace
}  // namespace kelbrin::store
