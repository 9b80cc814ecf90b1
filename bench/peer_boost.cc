// The peer: what a competent C++ user would write instead of recur, with
// iostreams, std::unordered_map and Boost Graph's strong_components. Reads
// "call.grp" as whitespace-separated "caller -> callee" triples and writes
// the recursive procedures, sorted, one per line, to "peer.prc".
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/strong_components.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

int main() {
  std::ifstream in("call.grp");
  if (!in) {
    std::cerr << "cannot open call.grp\n";
    return 1;
  }
  using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS>;
  Graph graph;
  std::unordered_map<std::string, int> ids;
  std::vector<std::string> names;
  std::vector<bool> self_call;
  auto id_of = [&](const std::string& name) {
    auto [it, inserted] = ids.try_emplace(name, static_cast<int>(names.size()));
    if (inserted) {
      names.push_back(name);
      self_call.push_back(false);
      boost::add_vertex(graph);
    }
    return it->second;
  };
  std::string caller, arrow, callee;
  while (in >> caller >> arrow >> callee && arrow == "->") {
    const int to = id_of(callee);
    const int from = id_of(caller);
    if (from == to) self_call[static_cast<size_t>(from)] = true;
    boost::add_edge(static_cast<size_t>(from), static_cast<size_t>(to), graph);
  }
  std::vector<int> component(names.size());
  const int count = boost::strong_components(graph, component.data());
  std::vector<int> size(static_cast<size_t>(count));
  for (int c : component) ++size[static_cast<size_t>(c)];
  std::vector<std::string> recursive;
  for (size_t v = 0; v < names.size(); ++v) {
    if (self_call[v] || size[static_cast<size_t>(component[v])] > 1) recursive.push_back(names[v]);
  }
  std::sort(recursive.begin(), recursive.end());
  std::ofstream out("peer.prc");
  for (const std::string& name : recursive) out << name << '\n';
  return 0;
}
