/* A small freestanding x64 DLL: exported functions with unwind data and a
   table of absolute pointers that the loader rebases. */

typedef unsigned long long u64;

static u64 scratch[64];
static const char* const names[] = {"alpha", "beta", "gamma"};

__declspec(dllexport) const char* fixture_name(int i) { return names[i % 3]; }
__declspec(dllexport) u64 fixture_sum(u64 a, u64 b) { scratch[a & 63] = b; return a + b + scratch[b & 63]; }
int __stdcall fixture_dll_entry(void* module, unsigned reason, void* reserved) {
  (void)module; (void)reason; (void)reserved;
  return 1;
}
