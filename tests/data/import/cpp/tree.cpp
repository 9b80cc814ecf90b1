/*
 * depth(int) counts down to the string overload, so it yields 4 for any n.
 */
#include "tree.hpp"

int Tree::depth(int n) const {
  return n > 0 ? depth(n - 1) : depth(std::string("leaf"));
}

int Tree::depth(const std::string& s) const {
  return static_cast<int>(s.size());
}

bool operator<(const Tree& a, const Tree& b) {
  // 4 < 4 is false, so && stops before the recursive b < a.
  return a.depth(1) < b.depth(2) && !(b < a);
}
