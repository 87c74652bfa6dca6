/* A freestanding x64 program built in two versions, A and B, for the tests
   of functions that have look-alikes: each answer must come from its own
   function, never from its neighbours or its place in a row.

   The descriptor getters (`return &desc_N`) and the opcode counter
   handlers (`vm->count_N++`) are rows of functions that differ only in a
   constant, each row followed by a function of its own. B inserts one
   descriptor and one opcode in the middle of the rows (compile with
   -DVERSION_B), so a window over a whole row and the start of the next
   function lines up one member later.

   `fill_table` is a run of links `call ext_N; mov rax,[rax]; mov
   [rbx+slot],rax` with a landmark (a slot cleared) after the first eight;
   B inserts two entries before the landmark. The ext getters and the rest
   are in lookalike_program.S. */

struct descriptor {
  int id;
  const char* name;
};

struct descriptor desc_water = {1, "water"};
struct descriptor desc_fire = {2, "fire"};
#ifdef VERSION_B
struct descriptor desc_steam = {9, "steam"};
#endif
struct descriptor desc_ice = {3, "ice"};
struct descriptor desc_earth = {4, "earth"};

#define NOINLINE __attribute__((noinline, noclone))

NOINLINE const struct descriptor* get_water(void) { return &desc_water; }
NOINLINE const struct descriptor* get_fire(void) { return &desc_fire; }
#ifdef VERSION_B
NOINLINE const struct descriptor* get_steam(void) { return &desc_steam; }
#endif
NOINLINE const struct descriptor* get_ice(void) { return &desc_ice; }
NOINLINE const struct descriptor* get_earth(void) { return &desc_earth; }

NOINLINE int describe_all(const struct descriptor* const* d, int n) {
  int sum = 0;
  for (int i = 0; i < n; ++i) sum = sum * 31 + d[i]->id;
  return sum ^ 0x5a5a;
}

struct vm_counts {
  int loads, stores, pushes, pops, calls, returns;
};
struct vm_counts vm_storage;
struct vm_counts* volatile vm = &vm_storage;

NOINLINE void on_load(void) { vm->loads++; }
NOINLINE void on_store(void) { vm->stores++; }
#ifdef VERSION_B
NOINLINE void on_push(void) { vm->pushes++; }
#endif
NOINLINE void on_pop(void) { vm->pops++; }
NOINLINE void on_call(void) { vm->calls++; }

NOINLINE int run_vm(const unsigned char* code, int n) {
  int acc = 0;
  for (int i = 0; i < n; ++i) acc = (acc << 3) ^ code[i] ^ vm->returns;
  return acc;
}

struct ref {
  void* p;
};
struct ref* ext_0(struct ref*);
struct ref* ext_1(struct ref*);
struct ref* ext_2(struct ref*);
struct ref* ext_3(struct ref*);
struct ref* ext_4(struct ref*);
struct ref* ext_5(struct ref*);
struct ref* ext_6(struct ref*);
struct ref* ext_7(struct ref*);
struct ref* ext_8(struct ref*);
struct ref* ext_9(struct ref*);
struct ref* ext_10(struct ref*);
struct ref* ext_11(struct ref*);

void* table_slots[32];

NOINLINE void fill_table(void** slots) {
  struct ref tmp;
  slots[0] = ext_0(&tmp)->p;
  slots[1] = ext_1(&tmp)->p;
  slots[2] = ext_2(&tmp)->p;
  slots[3] = ext_3(&tmp)->p;
  slots[4] = ext_4(&tmp)->p;
  slots[5] = ext_5(&tmp)->p;
#ifdef VERSION_B
  slots[6] = ext_10(&tmp)->p;
  slots[7] = ext_11(&tmp)->p;
  slots[8] = ext_6(&tmp)->p;
  slots[9] = ext_7(&tmp)->p;
  slots[10] = 0;
  slots[11] = ext_8(&tmp)->p;
  slots[12] = ext_9(&tmp)->p;
#else
  slots[6] = ext_6(&tmp)->p;
  slots[7] = ext_7(&tmp)->p;
  slots[8] = 0;
  slots[9] = ext_8(&tmp)->p;
  slots[10] = ext_9(&tmp)->p;
#endif
}

long member_1(long, long);
long member_2(long, long);
long member_3(long, long);
long member_4(long, long);
long member_5(long, long);
long write_string(long*, long*);
long write_bytes(long*, long*);

int lookalike_entry(void) {
  const struct descriptor* row[] = {get_water(), get_fire(), get_ice(), get_earth()};
#ifdef VERSION_B
  row[0] = get_steam();
#endif
  on_load();
  on_store();
#ifdef VERSION_B
  on_push();
#endif
  on_pop();
  on_call();
  fill_table(table_slots);
  long words[4] = {1, 2, 3, 4};
  long out[4];
  return describe_all(row, 4) + run_vm((const unsigned char*)row, 8) +
         (int)(member_1(1, 0) + member_2(2, 0) + member_3(3, 0) + member_4(4, 0) +
               member_5(5, 0) + write_string(words, out) + write_bytes(words, out));
}
