/* A program for the stack tests: a chain of known frames (main, run,
   step, leaf), a variable-length array (scratch), a call through a
   pointer (apply, to twice or leaf), a recursion bounded in depth (walk)
   and a library call (printf). */
#include <stdio.h>

static int leaf(int x) {
  volatile char pad[100];
  pad[0] = (char)x;
  return pad[0];
}

int step(int x) {
  volatile char pad[300];
  pad[1] = (char)x;
  return leaf(x) + pad[1];
}

int run(int x) {
  volatile char pad[500];
  pad[2] = (char)x;
  return step(x) + pad[2];
}

int scratch(int n) {
  volatile char buffer[n];
  buffer[0] = 1;
  return buffer[0];
}

int twice(int x) { return 2 * x; }

int apply(int (*f)(int), int x) { return f(x); }

int walk(int depth) {
  volatile char pad[40];
  pad[0] = 0;
  return depth > 0 ? walk(depth - 1) + pad[0] : 0;
}

int main(int argc, char **argv) {
  (void)argv;
  int total = run(argc) + scratch(argc + 8) + walk(5) + apply(argc > 1 ? twice : leaf, 3);
  printf("%d\n", total);
  return 0;
}
