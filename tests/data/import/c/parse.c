/* Direct recursion, a cycle through util.c, and a three-function cycle. */
int is_odd(int n);

int fact(int n) { return n <= 1 ? 1 : n * fact(n - 1); }

int is_even(int n) { return n == 0 ? 1 : is_odd(n - 1); }

int factor(int n);
int term(int n) { return n > 0 ? factor(n - 1) : 0; }
/* parse(2) is factor(1) + 1 = 2. */
int parse(int n) { return term(n) + 1; }
int factor(int n) { return n > 1 ? parse(n - 2) : n; }
