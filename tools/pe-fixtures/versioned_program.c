/* A freestanding x64 program built in two versions, A and B, for the
   locator tests: a method written against A must find the same things in
   B at their new addresses, or say that its evidence is gone.

   B differs from A in these ways (compile with -DVERSION_B):
   - code moved: a new function is linked before the located ones;
   - data moved: a new table is placed before the located globals;
   - a field inserted: `Player` gains a member before `health`, so the
     displacement that reads `health` changes from 0x8 to 0xc;
   - an operand changed: the scale constant of `scaled_mana` changes;
   - a pattern rewritten: `legacy_checksum` loses its rotate-and-xor body
     and its banner text, so the methods that found them find nothing. */

typedef unsigned long long u64;

typedef struct Player {
  u64 guid;
#ifdef VERSION_B
  unsigned inserted_flags;
#endif
  int health;
  int mana;
} Player;

Player player_storage = {.guid = 0x1122334455667788ull, .health = 100, .mana = 50};
Player* volatile local_player = &player_storage;
#ifdef VERSION_B
/* Defined after the globals it displaces: the compiler emits them in reverse. */
__attribute__((used)) u64 moved_table[96] = {1, 2, 3};
#endif

static const char banner[] = "kelbrin-locator-banner";
#ifndef VERSION_B
static const char legacy_banner[] = "kelbrin-legacy-banner";
#endif

const char* volatile last_text;

__attribute__((noinline)) void log_text(const char* text) { last_text = text; }

#ifdef VERSION_B
__attribute__((noinline)) int moved_code(int x) {
  int acc = 0;
  for (int i = 0; i < x; ++i) acc += (i * 7) ^ x;
  return acc;
}
#endif

__attribute__((noinline)) int player_health(void) { return local_player->health; }

__attribute__((noinline)) int scaled_mana(int factor) {
#ifdef VERSION_B
  return local_player->mana * factor + 0x2345;
#else
  return local_player->mana * factor + 0x1234;
#endif
}

__attribute__((noinline)) void announce(void) { log_text(banner); }

#ifndef VERSION_B
__attribute__((noinline)) unsigned legacy_checksum(unsigned x) {
  log_text(legacy_banner);
  x = (x << 13) | (x >> 19);
  return x ^ 0xA5A5F00Du;
}
#endif

int fixture_entry(void) {
  announce();
  int total = player_health() + scaled_mana(3);
#ifdef VERSION_B
  total += moved_code(5);
#else
  total += (int)legacy_checksum(7);
#endif
  return total;
}
