/* A stand-in game client with known data, for the live memory tests.
 *
 * Built twice: as a Windows Wow.exe with mingw-w64 (run under Wine, so its
 * image is a real PE mapping) and natively. It prints one JSON line with its
 * pid and the addresses of its data, then reads commands from standard
 * input, one per line:
 *   mutate  changes the scalars, the chain's value and the list, then prints
 *           {"mutated":N}
 *   exit    prints {"exiting":true} and ends with status 0
 * End of input ends it as "exit" does. Every value below is fixed, so the
 * tests know the bytes at each address.
 */
#ifndef _WIN32
#define _DEFAULT_SOURCE
#endif
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#define PAGE_BYTES 4096

/* The marker: its bytes, NUL included, identify the client's data. */
const char client_marker[] = "KELBRIN-TEST-CLIENT-MARKER-5d1e";

struct Scalars {
  uint8_t u8;
  int8_t i8;
  uint16_t u16;
  int16_t i16;
  uint32_t u32;
  int32_t i32;
  uint64_t u64;
  int64_t i64;
  float f32;
  double f64;
};
volatile struct Scalars client_scalars = {
    0xAB, -5, 0xBEEF, -1234, 0xDEADBEEF, -123456, 0x1122334455667788ULL, -1234567890123LL,
    1.5f, 3.25};

/* Pointer chain: root -> first -> second, whose value is the target. */
struct ChainNode {
  uint64_t tag;
  struct ChainNode* next;
  uint32_t value;
};
struct ChainNode chain_second = {0x2222, NULL, 0xC0FFEE};
struct ChainNode chain_first = {0x1111, &chain_second, 0};
struct ChainNode* chain_root = &chain_first;

/* Keyed table: count, then pointer to {key, value} pairs sorted by key. */
struct TableEntry {
  uint32_t key;
  uint32_t value;
};
struct TableEntry table_entries[6] = {{3, 30}, {7, 70}, {11, 110}, {19, 190}, {23, 230}, {42, 420}};
struct Table {
  uint32_t count;
  uint32_t entry_size;
  struct TableEntry* entries;
} client_table = {6, sizeof(struct TableEntry), table_entries};

/* Tagged singly linked list, ended by NULL. */
struct ListNode {
  uint32_t tag;
  int32_t value;
  struct ListNode* next;
};
struct ListNode list_nodes[4] = {{0x4C495354, 10, &list_nodes[1]},
                                 {0x4C495354, 20, &list_nodes[2]},
                                 {0x4C495354, 30, &list_nodes[3]},
                                 {0x4C495354, 40, NULL}};
struct ListNode* list_head = &list_nodes[0];

/* "Grüße, Welt ✓" in UTF-8 and UTF-16LE, each NUL-terminated. */
const char text_utf8[] = "Gr\xC3\xBC\xC3\x9F" "e, Welt \xE2\x9C\x93";
const uint16_t text_utf16[] = {'G', 'r', 0xFC, 0xDF, 'e', ',', ' ', 'W', 'e', 'l', 't', ' ', 0x2713, 0};

static unsigned char* readable_page;
static unsigned char* noaccess_page;
static unsigned mutations;

static int make_pages(void) {
#ifdef _WIN32
  DWORD old;
  readable_page = VirtualAlloc(NULL, 2 * PAGE_BYTES, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (readable_page == NULL) return 0;
  noaccess_page = readable_page + PAGE_BYTES;
  if (!VirtualProtect(noaccess_page, PAGE_BYTES, PAGE_NOACCESS, &old)) return 0;
#else
  void* p = mmap(NULL, 2 * PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return 0;
  readable_page = p;
  noaccess_page = readable_page + PAGE_BYTES;
  if (mprotect(noaccess_page, PAGE_BYTES, PROT_NONE) != 0) return 0;
#endif
  /* Byte i of the readable page is i mod 251 (a prime, so no 256-cycle). */
  for (unsigned i = 0; i < PAGE_BYTES; ++i) readable_page[i] = (unsigned char)(i % 251);
  return 1;
}

static unsigned long own_pid(void) {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return (unsigned long)getpid();
#endif
}

/* "0x" and lower-case hex digits without leading zeros. */
static const char* hex(const volatile void* p) {
  static char buffers[16][24];
  static unsigned next;
  char* out = buffers[next++ % 16];
  uint64_t v = (uint64_t)(uintptr_t)p;
  char digits[17];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[v & 0xF];
    v >>= 4;
  } while (v != 0);
  out[0] = '0';
  out[1] = 'x';
  for (int i = 0; i < n; ++i) out[2 + i] = digits[n - 1 - i];
  out[2 + n] = 0;
  return out;
}

static void mutate(void) {
  ++mutations;
  client_scalars.u32 += 1;
  client_scalars.i32 -= 1;
  client_scalars.f64 *= 2;
  chain_second.value += 1;
  list_nodes[1].value += 100;
}

int main(void) {
  char line[256];
  if (!make_pages()) {
    fprintf(stderr, "test-client: cannot allocate its pages\n");
    return 2;
  }
  printf("{\"pid\":%lu,\"marker\":\"%s\",\"markerText\":\"%s\",\"scalars\":\"%s\","
         "\"chainRoot\":\"%s\",\"chainValue\":\"%s\",\"table\":\"%s\",\"list\":\"%s\","
         "\"utf8\":\"%s\",\"utf16\":\"%s\",\"readablePage\":\"%s\",\"noAccessPage\":\"%s\","
         "\"pageSize\":%d}\n",
         own_pid(), hex(client_marker), client_marker, hex(&client_scalars), hex(&chain_root),
         hex(&chain_second.value), hex(&client_table), hex(&list_head), hex(text_utf8),
         hex(text_utf16), hex(readable_page), hex(noaccess_page), PAGE_BYTES);
  fflush(stdout);
  while (fgets(line, sizeof line, stdin) != NULL) {
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    if (strcmp(line, "mutate") == 0) {
      mutate();
      printf("{\"mutated\":%u}\n", mutations);
    } else if (strcmp(line, "exit") == 0) {
      break;
    } else {
      printf("{\"unknown\":true}\n");
    }
    fflush(stdout);
  }
  printf("{\"exiting\":true}\n");
  fflush(stdout);
  return 0;
}
