/* A small freestanding x64 program with known sections: code with unwind
   data (.pdata), constants, initialised data holding absolute pointers
   (DIR64 base relocations), zero-initialised data (.bss) and a section
   whose name is longer than eight bytes. */

typedef unsigned long long u64;

static const char marker[] = "kelbrin-pe-fixture";
static u64 counter_table[512];                                /* .bss */
int (*const dispatch[3])(int) __attribute__((used));         /* filled below */

__attribute__((section(".fixturedata_long"), used))
static const u64 long_section_words[4] = {1, 2, 3, 4};

static int add_one(int x) { return x + 1; }
static int twice(int x) { return x * 2; }
static int negate(int x) { return -x; }

int (*const dispatch[3])(int) = {add_one, twice, negate};
const char* const marker_pointer = marker;                    /* .data / .rdata pointer */
u64 mutable_words[4] = {0x1122334455667788ull, 2, 3, 4};

__attribute__((noinline)) int run(int seed) {
  int value = seed;
  for (int i = 0; i < 3; ++i) value = dispatch[i](value);
  counter_table[value & 511] += (u64)marker_pointer[0] + long_section_words[seed & 3] + mutable_words[1];
  return value;
}

int fixture_entry(void) { return run(7); }
