/* A freestanding x64 program built in two versions, A and B, for the
   migration tests of answers that stop telling fields apart.

   A's `Player` holds `health` at offset 0, so code reads it at the player
   pointer itself, and `level` at 4. B (compile with -DVERSION_B) reorders
   it: `level` shrinks to a byte at 0, `mana` moves from 8 to 4 and `health`
   from 0 to 0xc. B also gains `player_mana`, a getter of exactly the shape
   A's `player_level` had (load the player, read a 32-bit field, return),
   while B's `player_level` reads a byte: a window anchored on A's level
   getter matches B's mana getter, and answers mana's offset. */

typedef struct Player {
#ifdef VERSION_B
  unsigned char level;
  int mana;
  int flags;
  int health;
#else
  int health;
  int level;
  int mana;
#endif
} Player;

Player player_storage = {.health = 2431, .level = 46, .mana = 50};
Player* volatile local_player;

/* Stable in both builds: the player global's address. */
__attribute__((noinline)) void reset_player(void) { local_player = &player_storage; }

__attribute__((noinline)) int player_level(void) { return local_player->level; }

#ifdef VERSION_B
__attribute__((noinline)) int player_mana(void) { return local_player->mana; }
#endif

__attribute__((noinline)) int scaled_mana(int factor) { return local_player->mana * factor + 0x1234; }

__attribute__((noinline)) int player_healed(void) { return local_player->health + 1; }

int conflict_entry(void) {
  reset_player();
  int total = player_level() + scaled_mana(3) + player_healed();
#ifdef VERSION_B
  total += player_mana();
#endif
  return total;
}
