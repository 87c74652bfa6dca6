/* A freestanding x64 program built in two versions, A and B, for the
   migration tests of the numbers a reader steps through memory by.

   `Item` grows from 0x20 bytes in A to 0x28 in B (compile with
   -DVERSION_B), so an array of items read with A's stride reads B's
   items out of step. `Inventory.count` moves from 8 to 0xc and `Hero.level`
   stays at 0xc: on B the two offsets are equal, each in its own object
   reached through its own global. */

typedef struct Item {
  int id;
  int count;
#ifdef VERSION_B
  long long owner;
#endif
  char name[24];
} Item;

typedef struct Inventory {
#ifdef VERSION_B
  int version;
#endif
  int capacity;
  int slots;
  int count;
} Inventory;

typedef struct Hero {
  int health;
  int mana;
  int experience;
  int level;
} Hero;

Item item_table[4] = {{.id = 11, .count = 1}, {.id = 22, .count = 2}, {.id = 33, .count = 3}, {.id = 44, .count = 4}};
Inventory inventory_storage = {.capacity = 40, .slots = 8, .count = 5};
Hero hero_storage = {.health = 300, .mana = 120, .experience = 9000, .level = 17};
Inventory* volatile g_inventory = &inventory_storage;
Hero* volatile g_hero = &hero_storage;

__attribute__((noinline)) int first_item_id(void) { return item_table[0].id + 7; }

__attribute__((noinline)) int item_count_at(int i) { return item_table[i].count; }

__attribute__((noinline)) int inventory_count(void) { return g_inventory->count; }

__attribute__((noinline)) int hero_level(void) { return g_hero->level * 3; }

int layout_entry(void) { return first_item_id() + item_count_at(2) + inventory_count() + hero_level(); }
