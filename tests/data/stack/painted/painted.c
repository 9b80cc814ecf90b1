/* Entry points whose stack the test paints and recur-stack bounds: a leaf
   that keeps its locals in the red zone, a tail call, a call through a
   pointer, a bounded recursion, a variable-length array and alloca, a
   naked function and an asm statement that call C, and a static name that
   other.c gives too. Each entry_* runs one of them; main writes
   "entry_NAME BYTES" a line, as painted. */
#include <alloca.h>
#include <stdio.h>

unsigned long paint_and_call(void (*fn)(void));
int other_entry(int x);

volatile int sink;

/* Calls nothing: at -O2 its locals stay below the stack pointer. */
long red_zone_leaf(long x) {
  volatile char pad[112];
  for (int i = 0; i < 112; ++i) pad[i] = (char)(x + i);
  return pad[5] + pad[100];
}

static int helper(int x) {
  volatile char pad[24];
  pad[0] = (char)x;
  return pad[0] + 1;
}

int chain(long x) {
  volatile char pad[400];
  pad[1] = (char)x;
  return (int)red_zone_leaf(x + pad[1]) + helper((int)x);
}

/* At -O2, a jump to chain. */
int tail(long x) { return chain(x + 1); }

int target(int x) {
  volatile char pad[200];
  pad[3] = (char)x;
  return pad[3] + (int)red_zone_leaf(x);
}
int (*volatile pointer)(int) = target;
int via_pointer(int x) { return pointer(x) + 1; }

int recurse(int n) {
  volatile char pad[64];
  pad[0] = (char)n;
  return n > 0 ? recurse(n - 1) + pad[0] : (int)red_zone_leaf(n);
}

int array(int n) {
  volatile char buffer[n];
  buffer[0] = (char)n;
  buffer[n - 1] = 1;
  return buffer[0] + buffer[n - 1];
}

int allocated(int n) {
  volatile char* buffer = alloca((unsigned)n);
  buffer[0] = (char)n;
  buffer[n - 1] = 2;
  return buffer[0] + buffer[n - 1];
}

int c_helper(void) {
  volatile char pad[300];
  pad[0] = 1;
  return pad[0];
}

/* Its body is assembly: a push and a call that no call graph shows. */
__attribute__((naked)) void naked_caller(void) {
  __asm__("push %rbx\n\tcall c_helper\n\tpop %rbx\n\tret");
}

int asm_helper(void) {
  volatile char pad[500];
  pad[0] = 2;
  return pad[0];
}

/* A call in an asm statement: the compiler sees none. */
void asm_caller(void) {
  __asm__ volatile("call asm_helper" ::: "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11",
                   "memory", "cc");
}

void entry_red_zone(void) { sink = (int)red_zone_leaf(sink); }
void entry_tail(void) { sink = tail(sink); }
void entry_pointer(void) { sink = via_pointer(sink); }
void entry_recursion(void) { sink = recurse(5); }
void entry_array(void) { sink = array(200 + sink); }
void entry_alloca(void) { sink = allocated(300 + sink); }
void entry_naked(void) { naked_caller(); }
void entry_asm(void) { asm_caller(); }
void entry_static(void) { sink = helper(sink) + other_entry(sink); }

static const struct {
  const char* name;
  void (*fn)(void);
} entries[] = {
    {"entry_red_zone", entry_red_zone}, {"entry_tail", entry_tail},   {"entry_pointer", entry_pointer},
    {"entry_recursion", entry_recursion}, {"entry_array", entry_array}, {"entry_alloca", entry_alloca},
    {"entry_naked", entry_naked},       {"entry_asm", entry_asm},     {"entry_static", entry_static},
};

int main(void) {
  for (unsigned i = 0; i < sizeof entries / sizeof entries[0]; ++i) {
    printf("%s %lu\n", entries[i].name, paint_and_call(entries[i].fn));
  }
  return 0;
}
