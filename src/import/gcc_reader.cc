// GCC's -fcallgraph-info files: VCG text as GCC writes it,
//
//   graph: { title: "a.c"
//   node: { title: "a.c:helper" label: "helper\na.c:3:12" }
//   edge: { sourcename: "main" targetname: "a.c:helper" label: "a.c:7:42" }
//   }
//
// read as a graph of nodes and edges, each a list of attributes.
#include <cctype>
#include <string>

#include "import/readers.h"

namespace recur {

namespace {

// GCC's target for calls through a pointer: no function of the program.
constexpr std::string_view kIndirectCall = "__indirect_call";

// White space as the C locale has it, without a call for each byte.
bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

class VcgTokens {
 public:
  enum class Kind { KEY, STRING, WORD, OPEN, CLOSE, END };
  // A token's text stays good until the next token is read.
  struct Token {
    Kind kind;
    std::string_view text;
    size_t line;
  };

  explicit VcgTokens(std::string_view text) : text_(text) {}

  Token next() {
    skip_space();
    const size_t line = line_;
    if (at_ == text_.size()) return {Kind::END, "", line};
    const char c = text_[at_];
    if (c == '{' || c == '}') {
      ++at_;
      return {c == '{' ? Kind::OPEN : Kind::CLOSE, text_.substr(at_ - 1, 1), line};
    }
    if (c == '"') return {Kind::STRING, quoted(), line};
    const size_t start = at_;
    while (at_ < text_.size() && !is_space(text_[at_]) &&
           text_[at_] != ':' && text_[at_] != '{' && text_[at_] != '}' &&
           text_[at_] != '"') {
      ++at_;
    }
    if (at_ == start) throw ImportError(line, std::string("unexpected '") + c + "'");
    const std::string_view word = text_.substr(start, at_ - start);
    skip_space();
    if (at_ < text_.size() && text_[at_] == ':') {
      ++at_;
      return {Kind::KEY, word, line};
    }
    return {Kind::WORD, word, line};
  }

 private:
  void skip_space() {
    while (at_ < text_.size() && is_space(text_[at_])) {
      if (text_[at_] == '\n') ++line_;
      ++at_;
    }
  }

  // A string in double quotes; \" and \\ stand for themselves. Most
  // strings hold neither, and are given where they stand.
  std::string_view quoted() {
    const size_t line = line_;
    const size_t start = ++at_;
    bool escaped = false;
    for (; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (c == '"') break;
      if (c == '\n') ++line_;
      if (c == '\\' && at_ + 1 < text_.size() &&
          (text_[at_ + 1] == '"' || text_[at_ + 1] == '\\')) {
        escaped = true;
        ++at_;
      }
    }
    if (at_ == text_.size()) throw ImportError(line, "a string without its closing quote");
    const std::string_view raw = text_.substr(start, at_++ - start);
    if (!escaped) return raw;
    unescaped_.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == '"' || raw[i + 1] == '\\')) {
        ++i;
      }
      unescaped_ += raw[i];
    }
    return unescaped_;
  }

  std::string_view text_;
  size_t at_ = 0;
  size_t line_ = 1;
  std::string unescaped_;  // the last string that held escapes
};

using Kind = VcgTokens::Kind;

// The suffixes GCC gives to the clones that optimisation makes of a
// function: f.part.0, f.isra.0, f.constprop.0, f.cold.
bool clone_name(std::string_view name) {
  const size_t colon = name.rfind(':');
  if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
  for (const std::string_view suffix : {".part.", ".isra.", ".constprop.", ".cold"}) {
    const size_t at = name.find(suffix);
    if (at != std::string_view::npos && at > 0) return true;
  }
  return false;
}

class VcgReader {
 public:
  VcgReader(std::string_view text, const CallSink& sink, ReadNotes* notes)
      : tokens_(text), sink_(sink), notes_(notes) {}

  void read() {
    VcgTokens::Token token = tokens_.next();
    if (token.kind != Kind::KEY || token.text != "graph") {
      throw ImportError(token.line, "expected 'graph: {' at the start");
    }
    graph();
    token = tokens_.next();
    if (token.kind != Kind::END) {
      throw ImportError(token.line, "text after the end of the graph");
    }
  }

 private:
  void expect_open() {
    const VcgTokens::Token token = tokens_.next();
    if (token.kind != Kind::OPEN) throw ImportError(token.line, "expected '{'");
  }

  // After "graph:": its attributes, nodes and edges, to its '}'. A nested
  // graph's nodes and edges count as well; nesting is counted, not
  // recursed into, so that no depth of it runs out of stack.
  void graph() {
    expect_open();
    for (size_t open_graphs = 1; open_graphs > 0;) {
      const VcgTokens::Token token = tokens_.next();
      if (token.kind == Kind::CLOSE) {
        --open_graphs;
        continue;
      }
      if (token.kind != Kind::KEY) {
        throw ImportError(token.line, token.kind == Kind::END
                                          ? "the graph has no closing '}'"
                                          : "expected an attribute, a node or an edge");
      }
      if (token.text == "node") {
        node(token.line);
      } else if (token.text == "edge") {
        edge(token.line);
      } else if (token.text == "graph") {
        expect_open();
        ++open_graphs;
      } else {
        value();
      }
    }
  }

  std::string_view value() {
    const VcgTokens::Token token = tokens_.next();
    if (token.kind != Kind::STRING && token.kind != Kind::WORD) {
      throw ImportError(token.line, "an attribute without a value");
    }
    return token.text;
  }

  // "{ key: value ... }", keeping the values of the keys asked for.
  void attributes(size_t line, std::string_view key1, std::string* value1,
                  std::string_view key2, std::string* value2,
                  std::string* label = nullptr) {
    expect_open();
    for (;;) {
      const VcgTokens::Token token = tokens_.next();
      if (token.kind == Kind::CLOSE) return;
      if (token.kind != Kind::KEY) {
        throw ImportError(token.kind == Kind::END ? line : token.line,
                          "expected an attribute or '}'");
      }
      const std::string_view key = token.text;  // a word of the text
      const std::string_view text = value();
      if (key == key1) value1->assign(text);
      if (key == key2) value2->assign(text);
      if (label != nullptr && key == "label") label->assign(text);
    }
  }

  // A function of the file: drawn as an ellipse where the file only
  // declares it.
  void node(size_t line) {
    source_.clear();
    target_.clear();
    label_.clear();
    attributes(line, "title", &source_, "shape", &target_, &label_);
    if (notes_ == nullptr || source_.empty() || source_ == kIndirectCall) return;
    const std::string_view name = shared_cpp_name(source_);
    notes_->clone_names = notes_->clone_names || clone_name(name);
    notes_->saw(name, target_ != "ellipse");
    if (notes_->label && target_ != "ellipse") notes_->label(name, label_);
  }

  void edge(size_t line) {
    source_.clear();
    target_.clear();
    label_.clear();
    attributes(line, "sourcename", &source_, "targetname", &target_, &label_);
    if (source_.empty() || target_.empty()) {
      throw ImportError(line, "an edge without sourcename or targetname");
    }
    if (target_ == kIndirectCall) {
      if (notes_ != nullptr) {
        ++notes_->indirect_calls;
        if (notes_->indirect) notes_->indirect(shared_cpp_name(source_), label_);
      }
      return;
    }
    // An edge's label is its call site.
    sink_(shared_cpp_name(source_), shared_cpp_name(target_), label_);
  }

  VcgTokens tokens_;
  const CallSink& sink_;
  ReadNotes* notes_;
  std::string source_;  // an edge's or a node's, kept for their memory
  std::string target_;
  std::string label_;
};

}  // namespace

void read_gcc_callgraph(std::string_view text, const CallSink& sink,
                        ReadNotes* notes) {
  VcgReader(text, sink, notes).read();
}

}  // namespace recur
