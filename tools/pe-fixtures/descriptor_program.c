/* A freestanding x64 program built in two versions, A and B, for the tests
   of siblings that differ in a constant, and in a register as well.

   The descriptors are a generated family, one per enum, as protobuf
   generators write them: each checks its index against the table's length
   and returns the description of its 32-byte entry, and is otherwise the
   same code. B inserts an enum before them (compile with -DVERSION_B), so
   each descriptor's index is its successor's in A: B's kind_descriptor
   holds the bytes of A's level_descriptor.

   The readers add one field of a struct to a number, and differ in the
   register that holds the struct (the order of their parameters) and in
   the field. B swaps both: B's add_mana holds the bytes of A's add_level,
   which is no near competitor of it in A (a displacement differs) and no
   twin on the same registers. */

struct EnumType {
  const char* name;
  void* values;
  void* options;
  long long count;
};

#ifdef VERSION_B
enum { UNIT_INDEX, KIND_INDEX, LEVEL_INDEX, COLOR_INDEX, SHAPE_INDEX, ENUM_COUNT };
struct Stats {
  int health;
  int mana;
  int speed;
  int level;
};
#define LEVEL_PARAMETERS int x, struct Stats* s
#define MANA_PARAMETERS struct Stats* s, int x
#define LEVEL_ARGUMENTS(s, x) x, s
#define MANA_ARGUMENTS(s, x) s, x
#else
enum { KIND_INDEX, LEVEL_INDEX, COLOR_INDEX, SHAPE_INDEX, ENUM_COUNT };
struct Stats {
  int health;
  int level;
  int speed;
  int mana;
};
#define LEVEL_PARAMETERS struct Stats* s, int x
#define MANA_PARAMETERS int x, struct Stats* s
#define LEVEL_ARGUMENTS(s, x) s, x
#define MANA_ARGUMENTS(s, x) x, s
#endif

struct EnumType enum_storage[ENUM_COUNT];
struct EnumType* volatile enum_types;
volatile unsigned long long enum_count;
volatile unsigned long long panicked;
struct Stats stats;

__attribute__((noinline, noreturn)) void index_panic(unsigned long long index) {
  panicked = index;
  for (;;) {
  }
}

__attribute__((noinline)) const char* describe(struct EnumType* t) { return t->name; }

#define DESCRIPTOR(name, index)                           \
  __attribute__((noinline)) const char* name(void) {      \
    if (enum_count <= (index)) index_panic(index);        \
    return describe(&enum_types[index]);                  \
  }
DESCRIPTOR(kind_descriptor, KIND_INDEX)
DESCRIPTOR(level_descriptor, LEVEL_INDEX)
DESCRIPTOR(color_descriptor, COLOR_INDEX)
DESCRIPTOR(shape_descriptor, SHAPE_INDEX)

__attribute__((noinline)) int add_level(LEVEL_PARAMETERS) { return x + s->level; }
__attribute__((noinline)) int add_mana(MANA_PARAMETERS) { return x + s->mana; }

long long descriptor_entry(void) {
  enum_types = enum_storage;
  enum_count = ENUM_COUNT;
  long long sum = (long long)kind_descriptor() + (long long)level_descriptor() +
                  (long long)color_descriptor() + (long long)shape_descriptor();
  return sum + add_level(LEVEL_ARGUMENTS(&stats, 1)) + add_mana(MANA_ARGUMENTS(&stats, 2));
}
