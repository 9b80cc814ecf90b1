/* A small C program for the import tests: recursion direct, mutual within
   a file and across files, a static function named as one in another file
   (this one recursive), and a recursion through a function pointer, which
   no tool sees. */
#include <stdio.h>

int fact(int n);
int is_even(int n);
int parse(int n);
int apply(int (*f)(int), int n);

static int helper(int n) { return n > 0 ? helper(n - 1) : 0; }

int bounce(int n) { return n > 0 ? apply(bounce, n - 1) : 0; }

int main(void) {
  printf("%d %d %d %d %d\n", fact(5), is_even(4), helper(3), parse(2),
         bounce(3));
  return 0;
}
