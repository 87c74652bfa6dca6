/* A freestanding x64 DLL built in two versions, A and B, beside the
   versioned program: the migration tests find its global and its table in
   B at new addresses.

   B differs from A in these ways (compile with -DVERSION_B):
   - the global shifts: a new counter block is placed before `dll_counter`;
   - a table moves: `dll_table` follows a new lookup table in .rdata;
   - code moved: a new exported function is linked before the readers. */

typedef unsigned long long u64;

u64 dll_counter = 0x5151;
#ifdef VERSION_B
/* Defined after the global it displaces: the compiler emits them in reverse. */
__attribute__((used)) u64 dll_shift[40] = {7, 8, 9};
#endif

__attribute__((used)) const unsigned dll_table[8] = {0xC0DE0001u, 0xC0DE0002u, 0xC0DE0003u, 0xC0DE0004u,
                                                    0xC0DE0005u, 0xC0DE0006u, 0xC0DE0007u, 0xC0DE0008u};
#ifdef VERSION_B
__attribute__((used)) const unsigned dll_lookup[24] = {0xBEEF0001u, 0xBEEF0002u};
#endif

#ifdef VERSION_B
__declspec(dllexport) __attribute__((noinline)) u64 dll_mix(u64 x) {
  for (int i = 0; i < 3; ++i) x = x * 31 + dll_lookup[i];
  return x;
}
#endif

__declspec(dllexport) __attribute__((noinline)) u64 dll_read_counter(void) { return dll_counter; }

__declspec(dllexport) __attribute__((noinline)) unsigned dll_table_entry(unsigned i) { return dll_table[i & 7]; }

int __stdcall versioned_dll_entry(void* module, unsigned reason, void* reserved) {
  (void)module; (void)reason; (void)reserved;
  return 1;
}
