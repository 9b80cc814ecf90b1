/* Recursion that only calls through pointers close: an evaluator whose
   operations sit in a struct and in a table, a comparator given to the C
   library, a function called through a cast, and a pointer that comes
   from elsewhere. */
#include <stdlib.h>

struct node;
struct ops {
  int (*eval)(const struct node *);
};
struct node {
  const struct ops *ops;
  const struct node *left;
  int value;
};

static int eval_number(const struct node *n) { return n->value; }
static int eval_negate(const struct node *n) { return -n->left->ops->eval(n->left); }

static const struct ops number_ops = {eval_number};
static const struct ops negate_ops = {eval_negate};

/* A table of handlers, one of which runs the table again. */
typedef int (*handler)(int);
int dispatch(int code);
static int twice(int x) { return 2 * x; }
static int again(int x) { return x > 0 ? dispatch(x - 1) : 0; }
static handler handlers[] = {twice, again};
int dispatch(int code) { return handlers[code % 2](code); }

static int by_value(const void *a, const void *b) { return *(const int *)a - *(const int *)b; }

/* Called through a pointer of another type. */
static long widened(long x) { return x + 1; }

extern void *(*lookup_symbol)(const char *);

int main(int argc, char **argv) {
  (void)argv;
  struct node leaf = {&number_ops, 0, argc};
  struct node top = {&negate_ops, &leaf, 0};
  int values[3] = {3, 1, 2};
  qsort(values, 3, sizeof values[0], by_value);
  int (*cast)(int) = (int (*)(int))widened;
  int (*found)(double) = (int (*)(double))lookup_symbol("f");
  return top.ops->eval(&top) + dispatch(argc) + values[0] + cast(1) + found(1.0);
}
