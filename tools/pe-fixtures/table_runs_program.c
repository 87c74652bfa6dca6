/* A freestanding x64 program built in two versions, A and B (-DVERSION_B),
   for the tests of runs of repeated code whose links are not exact repeats.

   `init_tables` fills a table of sixteen getters; gcc -O2 stores them in
   pairs through xmm registers (`lea rax,[rip+get_a]; lea rdx,[rip+get_b];
   movq xmm1,rax; movq xmm0,rdx; punpcklqdq xmm0,xmm1; movups [tbl+N],xmm0`),
   its loads scheduled up to two links early and its registers rotating
   through xmm0..xmm5, so no two links are the same instructions in the same
   order. B inserts two getters after the sixth. `ref_table_init` (in
   table_runs_program.S) is a table initialiser whose first links store
   through another register off the frame pointer. */

#define NOINLINE __attribute__((noinline, noclone))

typedef int (*getter)(void);

#define GETTER(name, value) \
  NOINLINE int name(void) { return value; }
GETTER(get_hp, 11)
GETTER(get_mp, 12)
GETTER(get_xp, 13)
GETTER(get_level, 14)
GETTER(get_gold, 15)
GETTER(get_armor, 16)
#ifdef VERSION_B
GETTER(get_rage, 27)
GETTER(get_focus, 28)
#endif
GETTER(get_speed, 17)
GETTER(get_luck, 18)
GETTER(get_str, 19)
GETTER(get_dex, 20)
GETTER(get_int, 21)
GETTER(get_wis, 22)
GETTER(get_cha, 23)
GETTER(get_con, 24)
GETTER(get_fame, 25)
GETTER(get_age, 26)

#ifdef VERSION_B
#define TABLE_SIZE 18
#else
#define TABLE_SIZE 16
#endif

getter stat_table[TABLE_SIZE];

NOINLINE void init_tables(void) {
  int k = 0;
  stat_table[k++] = get_hp;
  stat_table[k++] = get_mp;
  stat_table[k++] = get_xp;
  stat_table[k++] = get_level;
  stat_table[k++] = get_gold;
  stat_table[k++] = get_armor;
#ifdef VERSION_B
  stat_table[k++] = get_rage;
  stat_table[k++] = get_focus;
#endif
  stat_table[k++] = get_speed;
  stat_table[k++] = get_luck;
  stat_table[k++] = get_str;
  stat_table[k++] = get_dex;
  stat_table[k++] = get_int;
  stat_table[k++] = get_wis;
  stat_table[k++] = get_cha;
  stat_table[k++] = get_con;
  stat_table[k++] = get_fame;
  stat_table[k++] = get_age;
}

int ref_table_init(void);

int table_entry(void) {
  init_tables();
  int sum = ref_table_init();
  for (int i = 0; i < TABLE_SIZE; ++i) sum += stat_table[i]();
  return sum;
}
