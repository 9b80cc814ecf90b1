// A small C++ program for the import tests: a recursive template, an
// overload that recurses beside one that does not, a recursive operator,
// and a recursive generic lambda.
#include <cstddef>
#include <string>
#include <vector>

struct Tree {
  int depth(int n) const;
  int depth(const std::string& s) const;
};

bool operator<(const Tree& a, const Tree& b);

template <typename T>
T sum(const std::vector<T>& v, std::size_t i) {
  return i == v.size() ? T() : v[i] + sum(v, i + 1);
}
