/* A static helper of the same name as painted.c's, with a larger frame. */
static int helper(int x) {
  volatile char pad[1000];
  pad[0] = (char)x;
  pad[999] = 1;
  return pad[0] + pad[999];
}

int other_entry(int x) { return helper(x) + 1; }
