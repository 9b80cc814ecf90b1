// Virtual calls: an environment that looks a name up in its parent through
// a virtual call (recursion the class hierarchy closes), and a deeper
// hierarchy whose override does not recurse.
struct Env {
  virtual ~Env() = default;
  virtual int lookup(int key) const = 0;
};

struct Globals : Env {
  int lookup(int key) const override { return key; }
};

struct Scope : Env {
  explicit Scope(const Env* parent) : parent_(parent) {}
  int lookup(int key) const override { return key > 0 ? parent_->lookup(key - 1) : 0; }
  const Env* parent_;
};

struct Shape {
  virtual ~Shape() = default;
  virtual int area() const { return 0; }
};
struct Square : Shape {
  int area() const override { return 4; }
};
struct Cube : Square {
  int area() const override { return 6 * Square::area(); }
};

int area_of(const Shape& shape) { return shape.area(); }

// Defined out of line: its C1 is an alias of its C2, which has the body.
struct Counter {
  Counter();
  int count;
};
Counter::Counter() : count(0) {}

int main() {
  Globals globals;
  Scope scope(&globals);
  const Env* env = &scope;
  Cube cube;
  Counter counter;
  return env->lookup(3) + area_of(cube) + counter.count;
}
