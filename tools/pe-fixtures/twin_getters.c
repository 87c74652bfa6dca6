// Twin getters: two reads of one player struct that differ only in the
// field's offset. In A health is at +0 (no displacement byte) and level at
// +4; in B the struct grew and they swapped (level at +0, health at +0xc),
// so each getter now has the other's encoding. A is built -O2, B -O1.
#ifdef VERSION_B
struct Player {
  int level;
  int speed;
  int mana;
  int health;
  int armor;
};
#else
struct Player {
  int health;
  int level;
  int mana;
};
#endif

struct Player* volatile player;
struct Player player_storage;

__attribute__((noinline)) int player_level(void) { return player->level; }
__attribute__((noinline)) int player_health(void) { return player->health; }

int twin_entry(void) {
  player = &player_storage;
  return player_level() + player_health();
}
