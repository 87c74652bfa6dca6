/* A freestanding x64 program built in two versions, A and B, for the tests
   of windows that differ from a sibling only in a constant.

   The builders emit one opcode each and are otherwise the same code. B
   inserts an opcode before them (compile with -DVERSION_B), so each
   builder's opcode is its predecessor's in A: B's build_add holds the
   bytes of A's build_sub but for its branch offset.

   The getters read one field each of one struct, adjacent in the image.
   In A speed and level are read with an 8-bit displacement and mana with a
   32-bit one; in B level moved past a large block (32 bits) and mana to
   the front (8 bits), so the pair "8-bit read, 32-bit read" that was level
   and mana in A is speed and level in B.

   `checksum` mixes in a constant that B changes. */

#ifdef VERSION_B
enum { OP_NOP = 1, OP_ADD, OP_SUB, OP_MUL, OP_DIV };
struct Player {
  int health;
  int armor;
  int speed;
  int mana;
  char block[0x200];
  int level;
};
#define CHECKSUM_KEY 0x6b6b6b6b
#else
enum { OP_ADD = 1, OP_SUB, OP_MUL, OP_DIV };
struct Player {
  int health;
  int level;
  int speed;
  char block[0x200];
  int mana;
};
#define CHECKSUM_KEY 0x5a5a5a5a
#endif

volatile int emitted;
struct Player* volatile player;
struct Player player_storage;

__attribute__((noinline)) void emit(int opcode, int operand) { emitted = opcode * 256 + operand; }

__attribute__((noinline)) void build_add(int operand) { emit(OP_ADD, operand); }
__attribute__((noinline)) void build_sub(int operand) { emit(OP_SUB, operand); }
__attribute__((noinline)) void build_mul(int operand) { emit(OP_MUL, operand); }
__attribute__((noinline)) void build_div(int operand) { emit(OP_DIV, operand); }

__attribute__((noinline)) int get_speed(void) { return player->speed; }
__attribute__((noinline)) int get_level(void) { return player->level; }
__attribute__((noinline)) int get_mana(void) { return player->mana; }

__attribute__((noinline)) int checksum(int x) { return (x ^ CHECKSUM_KEY) * 7 + 3; }

int sibling_entry(void) {
  player = &player_storage;
  build_add(1);
  build_sub(2);
  build_mul(3);
  build_div(4);
  return get_speed() + get_level() + get_mana() + checksum(emitted);
}
