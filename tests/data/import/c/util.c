/* Closes cycles begun in parse.c and main.c. */
int is_even(int n);

static int helper(int n) { return n * 2; }

int is_odd(int n) { return n == 0 ? 0 : is_even(n - 1); }

/* Halving undoes the doubling, so f gets n. */
int apply(int (*f)(int), int n) { return f(helper(n) / 2); }
