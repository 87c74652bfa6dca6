#include "core/sha256.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "core/hex.h"
#include "core/sha256_counter.h"

namespace kelbrin {

namespace {

// libcrypto fails here only when it cannot allocate, which ends the program.
void require(int ok) {
  if (ok != 1) std::abort();
}

const EVP_MD* sha256_method() {
  static EVP_MD* method = [] {
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (md == nullptr) std::abort();
    return md;
  }();
  return method;
}

std::atomic<std::uint64_t> hashed_bytes{0};

void count_hashed(std::size_t bytes) { hashed_bytes.fetch_add(bytes, std::memory_order_relaxed); }

std::string digest_text(const Sha256Digest& digest) {
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr) std::abort();
  require(EVP_DigestInit_ex(state_->context, sha256_method(), nullptr));
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (bytes.empty()) return;
  count_hashed(bytes.size());
  require(EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()));
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(state_->context, digest.data(), &length));
  if (length != digest.size()) std::abort();
  return digest;
}

std::string Sha256::finish_hex() { return digest_text(finish()); }

std::string sha256_hex(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  count_hashed(bytes.size());
  require(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256_method(), nullptr));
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
