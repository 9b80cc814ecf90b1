// DOT through Graphviz's libcgraph: every graph of the text, in turn.
#include <graphviz/cgraph.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "import/readers.h"

namespace recur {

namespace {

// The text as cgraph's input, read as a file would be.
struct TextChannel {
  std::string_view text;
  size_t at = 0;
};

int read_text(void* channel, char* buffer, int size) {
  auto* text = static_cast<TextChannel*>(channel);
  const size_t take = std::min(static_cast<size_t>(size), text->text.size() - text->at);
  std::memcpy(buffer, text->text.data() + text->at, take);
  text->at += take;
  return static_cast<int>(take);
}

int put_nothing(void*, const char*) { return 0; }
int flush_nothing(void*) { return 0; }

// cgraph reports a fault through a function that gets its message; the
// message names the line ("syntax error in line 3 near 'x'").
std::string last_error;
int keep_error(char* message) {
  last_error = message;
  return 0;
}

size_t line_in(const std::string& message) {
  const size_t at = message.find("line ");
  if (at == std::string::npos) return 0;
  return std::strtoul(message.c_str() + at + 5, nullptr, 10);
}

// The message without its line, which the caller names, and its newline.
std::string without_line(std::string message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  const size_t at = message.find(" in line ");
  if (at != std::string::npos) {
    size_t end = at + 9;
    while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end]))) {
      ++end;
    }
    message.erase(at, end - at);
  }
  return message;
}

// A record label holds fields "{a|b}" with \ escaping the punctuation; the
// first field names the node.
std::string record_name(std::string_view label) {
  if (label.size() >= 2 && label.front() == '{' && label.back() == '}') {
    label = label.substr(1, label.size() - 2);
  }
  std::string name;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '\\' && i + 1 < label.size()) {
      name += label[++i];
    } else if (label[i] == '|') {
      break;
    } else {
      name += label[i];
    }
  }
  return name;
}

// A node is named by its label, or by its ID where it has none (the label
// "\N" stands for the ID).
std::string node_name(Agnode_t* node, bool by_id) {
  if (by_id) return agnameof(node);
  const char* label = agget(node, const_cast<char*>("label"));
  if (label == nullptr || *label == '\0' || std::strcmp(label, "\\N") == 0) {
    return agnameof(node);
  }
  const char* shape = agget(node, const_cast<char*>("shape"));
  if (shape != nullptr && (std::strcmp(shape, "record") == 0 ||
                           std::strcmp(shape, "Mrecord") == 0)) {
    return record_name(label);
  }
  return label;
}

// LLVM's stand-in for the world outside the module: no procedure.
bool outside(const std::string& name) { return name == "external node"; }

}  // namespace

void read_dot(std::string_view text, const CallSink& sink, ReadNotes* notes) {
  TextChannel channel{text};
  Agiodisc_t io = {read_text, put_nothing, flush_nothing};
  Agdisc_t discipline = {&AgMemDisc, &AgIdDisc, &io};
  agseterr(AGWARN);
  agseterrf(keep_error);
  agreseterrors();
  int graphs = 0;
  for (;;) {
    last_error.clear();
    Agraph_t* graph = agread(&channel, &discipline);
    if (graph == nullptr) {
      if (agerrors() > 0 || (graphs == 0 && !last_error.empty())) {
        throw ImportError(line_in(last_error),
                          last_error.empty() ? "not a DOT graph"
                                             : without_line(last_error));
      }
      break;
    }
    ++graphs;
    if (!agisdirected(graph)) {
      agclose(graph);
      throw ImportError(0, "an undirected graph, not a call graph");
    }
    // Each node's name once, by its sequence number in the graph. A DOT
    // graph tells nothing of definitions: each function counts as defined.
    const bool by_id = std::strcmp(agnameof(graph), "cflow") == 0;
    std::vector<std::string> names;
    for (Agnode_t* node = agfstnode(graph); node != nullptr; node = agnxtnode(graph, node)) {
      const size_t seq = AGSEQ(node);
      if (seq >= names.size()) names.resize(seq + 1);
      names[seq] = node_name(node, by_id);
      if (notes != nullptr && !outside(names[seq])) notes->saw(names[seq], true);
    }
    for (Agnode_t* from = agfstnode(graph); from != nullptr; from = agnxtnode(graph, from)) {
      const std::string& caller = names[AGSEQ(from)];
      if (outside(caller)) continue;
      for (Agedge_t* edge = agfstout(graph, from); edge != nullptr;
           edge = agnxtout(graph, edge)) {
        const std::string& callee = names[AGSEQ(aghead(edge))];
        if (!outside(callee)) sink(caller, callee, "");
      }
    }
    agclose(graph);
  }
  if (graphs == 0) throw ImportError(0, "no graph in it");
}

}  // namespace recur
