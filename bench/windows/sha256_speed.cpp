// Hashing speed of the program's SHA-256 (core/sha256.cpp) and, in the
// Windows build, of the system's BCrypt SHA-256 for comparison: MB per
// second of the thread's CPU time (the figure holds on a busy machine) over
// a 256 MiB buffer hashed in one call, best of five runs.
#include <algorithm>
#include <cstdio>
#include <string>

#include "core/sha256.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <time.h>
#endif

namespace {

constexpr std::size_t buffer_size = std::size_t{256} << 20;
constexpr int runs = 5;

double thread_cpu_seconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  ::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user);
  auto ticks = [](FILETIME t) { return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
#else
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
#endif
}

template <typename Hash>
double best_megabytes_per_second(const std::string& data, Hash hash) {
  double best = 0;
  for (int i = 0; i < runs; ++i) {
    const double start = thread_cpu_seconds();
    hash(data);
    const double took = std::max(thread_cpu_seconds() - start, 1e-6);
    best = std::max(best, static_cast<double>(data.size()) / (1 << 20) / took);
  }
  return best;
}

}  // namespace

int main() {
  std::string data(buffer_size, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 13));
  volatile std::size_t sink = 0;
  double program = best_megabytes_per_second(data, [&](const std::string& d) {
    sink = sink + kelbrin::sha256_hex(d).size();
  });
  std::printf("program sha256 (OpenSSL libcrypto): %.0f MB/s\n", program);
#ifdef _WIN32
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return 1;
  double system = best_megabytes_per_second(data, [&](const std::string& d) {
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32];
    if (::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) < 0 ||
        ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(d.data())),
                         static_cast<ULONG>(d.size()), 0) < 0 ||
        ::BCryptFinishHash(hash, digest, sizeof digest, 0) < 0)
      std::printf("BCrypt SHA-256 failed\n");
    ::BCryptDestroyHash(hash);
    sink = sink + digest[0];
  });
  std::printf("system sha256 (BCrypt): %.0f MB/s\n", system);
#endif
  return 0;
}
