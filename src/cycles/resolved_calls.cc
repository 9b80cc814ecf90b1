/*
 * Parses the text line by line, carrying one pending site between lines. A comment that names a
 * caller starts it; the next calls line fills in site and targets and appends a copy. Blank lines
 * and other comments leave it waiting.
 */
#include "cycles/resolved_calls.h"

#include "input_error.h"
#include "names.h"
#include "text_file.h"

namespace recur {

std::vector<ResolvedSite> read_resolved_calls(std::string_view text) {
  std::vector<ResolvedSite> sites;
  ResolvedSite pending;
  bool have_comment = false;
  size_t number = 0;
  auto unescaped = [&](std::string_view word) {
    std::string name;
    if (!unescape_shown(word, name)) throw InputError(number, "a name with an escape that is not \\xHH or \\\\");
    return name;
  };
  for_each_line(text, [&](std::string_view line, size_t line_number) {
    number = line_number;
    for (const std::string_view how : {std::string_view("# by function type, in "),
                                       std::string_view("# by class hierarchy, in ")}) {
      if (line.starts_with(how)) {
        pending = {};
        // Index 5 is the first letter after "# by ": 'f' for function type, 'c' for class
        // hierarchy.
        pending.by_class = how[5] == 'c';
        pending.caller = unescaped(line.substr(how.size()));
        have_comment = true;
        return;
      }
    }
    const std::vector<std::string_view> words = words_of(line);
    if (words.empty() || words[0][0] == '#') return;
    if (words[0] != "calls" || words.size() < 2 || !have_comment) {
      throw InputError(number, "expected 'calls SITE NAME...' after '# by ..., in CALLER', as "
                               "recur-import --resolved writes them");
    }
    pending.site = unescaped(words[1]);
    pending.targets.clear();
    for (size_t i = 2; i < words.size(); ++i) pending.targets.push_back(unescaped(words[i]));
    sites.push_back(pending);
    // The comment is used up: a second calls line without its own throws, rather than inheriting
    // this caller.
    have_comment = false;
  });
  return sites;
}

}  // namespace recur
