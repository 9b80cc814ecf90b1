/* Entry points of a Cortex-M3 whose stack the test paints under QEMU and
   recur-stack bounds: a leaf, a chain, a bounded recursion, a naked
   function and an asm statement that call C, and a naked PendSV handler
   taken as an exception. Writes "entry_NAME BYTES" a line through
   semihosting, then stops QEMU. */
unsigned paint_and_call(void (*fn)(void));
unsigned paint_and_pend(void);

volatile int sink;

static void semihost(int operation, const void *argument) {
  register int r0 __asm__("r0") = operation;
  register const void *r1 __asm__("r1") = argument;
  __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
}

static void put(const char *text) { semihost(0x04, text); }

static void put_number(unsigned n) {
  char digits[12];
  int at = 11;
  digits[at] = 0;
  do {
    digits[--at] = (char)('0' + n % 10);
    n /= 10;
  } while (n != 0);
  put(digits + at);
}

__attribute__((noinline)) int leaf(int x) {
  volatile char pad[40];
  pad[0] = (char)x;
  return pad[0];
}

__attribute__((noinline)) int chain(int x) {
  volatile char pad[200];
  pad[1] = (char)x;
  return leaf(x) + pad[1];
}

__attribute__((noinline)) int recurse(int n) {
  volatile char pad[32];
  pad[0] = (char)n;
  return n > 0 ? recurse(n - 1) + pad[0] : leaf(n);
}

__attribute__((noinline)) int helper(void) {
  volatile char pad[100];
  pad[0] = 1;
  return pad[0];
}

/* Its body is assembly: a push and a call that no call graph shows. */
__attribute__((naked, noinline)) void naked_caller(void) {
  __asm__ volatile("push {r3, lr}\n\tbl helper\n\tpop {r3, pc}\n\t");
}

/* A call in an asm statement: the compiler sees none. */
__attribute__((noinline)) void asm_caller(void) {
  __asm__ volatile("bl helper" ::: "r0", "r1", "r2", "r3", "r12", "lr", "memory", "cc");
}

__attribute__((noinline)) void switch_context(void) {
  volatile char pad[48];
  pad[0] = 1;
  sink = pad[0];
}

/* Saves r3 and the link register, and calls C. */
__attribute__((naked)) void PendSV_Handler(void) {
  __asm__ volatile("stmdb sp!, {r3, r14}\n\tbl switch_context\n\tldmia sp!, {r3, r14}\n\tbx r14\n\t");
}

void entry_leaf(void) { sink = leaf(sink); }
void entry_chain(void) { sink = chain(sink); }
void entry_recursion(void) { sink = recurse(5); }
void entry_naked(void) { naked_caller(); }
void entry_asm(void) { asm_caller(); }

void Reset_Handler(void) {
  static const struct {
    const char *name;
    void (*fn)(void);
  } entries[] = {
      {"entry_leaf ", entry_leaf},   {"entry_chain ", entry_chain}, {"entry_recursion ", entry_recursion},
      {"entry_naked ", entry_naked}, {"entry_asm ", entry_asm},
  };
  for (unsigned i = 0; i < sizeof entries / sizeof entries[0]; ++i) {
    put(entries[i].name);
    put_number(paint_and_call(entries[i].fn));
    put("\n");
  }
  put("PendSV_Handler ");
  put_number(paint_and_pend());
  put("\n");
  semihost(0x18, (const void *)0x20026);  /* stopped: the application exits */
  for (;;) {
  }
}

static void Default_Handler(void) {
  for (;;) {
  }
}

extern unsigned stack_top[];
__attribute__((section(".vectors"), used)) void (*const vectors[16])(void) = {
    (void (*)(void))stack_top, Reset_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, 0, 0, 0, 0, Default_Handler, Default_Handler, 0,
    PendSV_Handler, Default_Handler,
};
