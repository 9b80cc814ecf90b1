/* Calls that glibc's headers rename (fopen to fopen64 with
   _FILE_OFFSET_BITS=64, which GCC's graph writes *fopen64), a signal
   handler known only by its address, a static function: what the object
   code shows and the graph does too. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

static void on_signal(int number) { (void)number; }

__attribute__((noinline)) static int check(FILE *f, int n) {
  if (__builtin_expect(f == NULL, 0)) {
    fprintf(stderr, "cannot open %d\n", n);
    abort();
  }
  return fclose(f);
}

int main(int argc, char **argv) {
  signal(SIGINT, on_signal);
  FILE *f = fopen(argc > 1 ? argv[1] : "x", "r");
  return check(f, argc);
}
