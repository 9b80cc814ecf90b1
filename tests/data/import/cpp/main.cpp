/*
 * Returns 30: 24 from the lambda handed to itself, 6 from sum, 0 from the comparison.
 */
#include "tree.hpp"

int main() {
  auto fact = [](auto self, int n) -> int {
    return n <= 1 ? 1 : n * self(self, n - 1);
  };
  const std::vector<int> values{1, 2, 3};
  const Tree a;
  const Tree b;
  return fact(fact, 4) + sum(values, 0) + (a < b);
}
