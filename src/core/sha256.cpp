#include "core/sha256.h"

// The SHA-256 functions of libcrypto itself, not the EVP interface: EVP
// fetches the digest through the provider machinery, which links every
// algorithm of the default provider into the program (thousands of
// relocations at each start) and costs milliseconds of set-up and clean-up
// in every command that hashes. Both run the same SHA-NI code. OpenSSL 3
// marks these functions deprecated; they stay its digest's implementation.
#define OPENSSL_API_COMPAT 10101
#include <openssl/sha.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "core/hex.h"
#include "core/sha256_counter.h"

namespace kelbrin {

namespace {

// The SHA-256 functions report no failure but a null argument.
void require(int ok) {
  if (ok != 1) std::abort();
}

std::atomic<std::uint64_t> hashed_bytes{0};

void count_hashed(std::size_t bytes) { hashed_bytes.fetch_add(bytes, std::memory_order_relaxed); }

std::string digest_text(const Sha256Digest& digest) {
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace

struct Sha256::State {
  SHA256_CTX context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { require(SHA256_Init(&state_->context)); }

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (bytes.empty()) return;
  count_hashed(bytes.size());
  require(SHA256_Update(&state_->context, bytes.data(), bytes.size()));
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  require(SHA256_Final(digest.data(), &state_->context));
  return digest;
}

std::string Sha256::finish_hex() { return digest_text(finish()); }

// On the stack, without an allocation. Not libcrypto's one-shot SHA256():
// in OpenSSL 3 it fetches the digest through EVP on every call.
std::string sha256_hex(std::string_view bytes) {
  SHA256_CTX context;
  Sha256Digest digest{};
  count_hashed(bytes.size());
  require(SHA256_Init(&context));
  require(SHA256_Update(&context, bytes.data(), bytes.size()));
  require(SHA256_Final(digest.data(), &context));
  return digest_text(digest);
}

std::uint64_t sha256_bytes_hashed() { return hashed_bytes.load(std::memory_order_relaxed); }

bool is_sha256_hex(std::string_view text) {
  if (text.size() != sha256_hex_length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<std::string> sha256_hex_of_stream(const BlockReader& read_block) {
  Sha256 hasher;
  std::vector<char> buffer(sha256_stream_block_size);
  for (;;) {
    KELBRIN_TRY(std::size_t count, read_block(std::span<char>(buffer)));
    if (count == 0) break;
    if (count > buffer.size()) std::abort();  // the reader broke its contract
    hasher.update(std::string_view(buffer.data(), count));
  }
  return hasher.finish_hex();
}

}  // namespace kelbrin
