/*
 * Turns findings about recursion into two reports: one text line per finding in the style of
 * compiler diagnostics, or one SARIF 2.1.0 document. Both writers take the message from
 * finding_text and the main place from closing_site, so the two forms agree. For SARIF, a site
 * goes through place_of, which splits it into file, line and column, then uri_of, and
 * physical_location joins the parts as JSON. Nothing is kept between calls, and the output is
 * written piece by piece as the findings are walked.
 */
#include "cycles/check_output.h"

#include <cctype>
#include <cstdint>

#include "source_paths.h"

namespace recur {

namespace {

std::string cycle_text(const ProcedureTable& table, const std::vector<ProcedureId>& cycle,
                       const NameStyle& style) {
  std::string text;
  for (size_t i = 0; i < cycle.size(); ++i) {
    if (i > 0) text += " -> ";
    text += style(table.name(cycle[i]));
  }
  return text;
}

// Where a finding is located: at a new call of a grown knot, else at the
// call that closes its cycle.
std::string_view closing_site(const KnotFinding& finding, const CallSites& sites) {
  // A finding without new calls skips this loop, and so does one whose new calls have no known
  // site. The fallback takes the last step of the cycle: for a, b, a that is b -> a. It needs a
  // cycle of at least two entries, since size() - 2 would wrap below that.
  for (const auto& [from, to] : finding.new_calls) {
    const std::string_view site = sites.site(from, to);
    if (!site.empty()) return site;
  }
  return sites.site(finding.cycle[finding.cycle.size() - 2], finding.cycle.back());
}

std::string finding_text(const ProcedureTable& table, const KnotFinding& finding,
                         const NameStyle& style, const std::string& allow, const CallSites& sites) {
  std::string text = std::string(finding.resolved_only ? "recursion through resolved calls: " : "recursion: ") +
                     cycle_text(table, finding.cycle, style) + " [knot of " + std::to_string(finding.size) + "]";
  // A grown_line of 0 means that no accepted line was outgrown, and the message ends here.
  // Otherwise it goes on, for example: "recursion: a -> b -> a [knot of 2]; it outgrew
  // allow.txt:3, joined by b through a -> b (x.c:10)".
  if (finding.grown_line == 0) return text;
  text += "; it outgrew " + (allow.empty() ? std::string("its accepted line") : allow) + ":" +
          std::to_string(finding.grown_line) + ", joined by";
  for (size_t i = 0; i < finding.new_members.size(); ++i) {
    text += i == 0 ? " " : ", ";
    text += style(table.name(finding.new_members[i]));
  }
  text += " through";
  for (size_t i = 0; i < finding.new_calls.size(); ++i) {
    const auto [from, to] = finding.new_calls[i];
    text += i == 0 ? " " : ", ";
    text += style(table.name(from)) + " -> " + style(table.name(to));
    const std::string_view site = sites.site(from, to);
    if (!site.empty()) text += " (" + shown_name(site) + ")";
  }
  return text;
}

// Digits to a number (0 too); false where they are none, or more than a
// SARIF region's line or column can hold.
bool number_in(std::string_view digits, unsigned long& number) {
  // Eighteen digits stay below 10^18, so the sum cannot overflow a 64-bit unsigned long. The
  // tighter limit, kLargestPlace, is applied by place_of. After a false return number may hold a
  // partial value and must not be used.
  if (digits.empty() || digits.size() > 18) return false;
  number = 0;
  for (const char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  return true;
}

constexpr unsigned long kLargestPlace = 2147483647;  // SARIF's integers

// A path as a URI reference: relative, under SRCROOT, as the compiler
// wrote it; absolute as a file: URI (a drive letter's as file:///C:/);
// "." and ".." segments resolved, and the bytes outside the unreserved and
// path characters percent-encoded.
std::string uri_of(std::string_view written) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string path(written);
  for (char& c : path) {
    // Backslashes are separators only in a path with a drive letter. In any other path one may be
    // part of a file name, so it stays and is written as %5C below.
    if (c == '\\' && has_drive_letter(written)) c = '/';
  }
  const bool drive = has_drive_letter(path);
  path = drive ? path.substr(0, 2) + normalised_path(path.substr(2)) : normalised_path(path);
  std::string uri = drive ? "file:///" : path.substr(0, 1) == "/" ? "file://" : "";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    // '%', '?' and '#' are not in this list and so are encoded: left bare, they would be read as
    // an escape, a query or a fragment.
    if (std::isalnum(c) || std::string_view("-._~/!$&'()*+,;=:@").find(ch) != std::string_view::npos) {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

std::string physical_location(std::string_view site) {
  const SourcePlace place = place_of(site);
  std::string json = "{\"artifactLocation\": {\"uri\": " + json_string(uri_of(place.file));
  // The base name must match the key under originalUriBaseIds in write_sarif. An absolute path is
  // already a full URI and takes no base.
  if (place.file.substr(0, 1) != "/" && !has_drive_letter(place.file)) json += ", \"uriBaseId\": \"SRCROOT\"";
  json += "}";
  // Without a line there is no region at all, and place_of never leaves a column without a line.
  if (place.line > 0) {
    json += ", \"region\": {\"startLine\": " + std::to_string(place.line);
    if (place.column > 0) json += ", \"startColumn\": " + std::to_string(place.column);
    json += "}";
  }
  return json + "}";
}

// write_sarif puts this text between JSON quotes as it stands, without json_string, so it must
// hold no quote, backslash or control character.
constexpr char kRuleHelp[] =
    "A function that can call itself again, directly or through other functions, "
    "needs a stack whose depth no compiler or tool can bound, which coding standards "
    "for embedded and safety-critical code forbid. Break the cycle (a loop with an "
    "explicit stack, or a bounded depth), or, once it is reviewed, accept its knot: "
    "add the line that recur-cycles writes for it to the file given with --allow.";

}  // namespace

// JSON text of a shown name or site: a string of valid UTF-8, where any
// byte that is not part of UTF-8 stands as the text \xHH.
std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t n = utf8_length(text.substr(i));
      if (n == 0) {
        // The doubled backslash is JSON's escape for one: a stray byte 0xE9 is written as \\xe9,
        // which a JSON parser reads back as the text \xe9.
        out += "\\\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

// From the right: FILE:LINE:COLUMN, FILE:LINE, or a FILE alone; a line or
// column of 0, or past what SARIF holds, counts as none.
SourcePlace place_of(std::string_view site) {
  SourcePlace place{site, 0, 0};
  const size_t last = site.rfind(':');
  unsigned long number = 0;
  // A colon in first place would leave an empty file name, so such a site is taken whole as the
  // file. The test also keeps last - 1 below from wrapping.
  if (last == std::string_view::npos || last == 0 || !number_in(site.substr(last + 1), number)) return place;
  const size_t before = site.rfind(':', last - 1);
  unsigned long line = 0;
  if (before != std::string_view::npos && before > 0 &&
      number_in(site.substr(before + 1, last - before - 1), line)) {
    place = {site.substr(0, before), line, number};
  } else {
    place = {site.substr(0, last), number, 0};
  }
  if (place.line > kLargestPlace) place.line = 0;
  // A column means nothing without its line, so "a.c:0:5" keeps only the file, while a column that
  // is too large is dropped alone.
  if (place.line == 0 || place.column > kLargestPlace) place.column = 0;
  return place;
}

void write_diagnostics(const ProcedureTable& table, const std::vector<KnotFinding>& findings,
                       const CallSites& sites, const NameStyle& style, const std::string& allow,
                       OutputStream& out) {
  for (const KnotFinding& finding : findings) {
    if (out.stopped()) break;
    const std::string_view site = closing_site(finding, sites);
    // CallSites gives sites unescaped, so they are escaped again for the terminal. Without a site
    // the program's name takes the place of the file.
    out.write(site.empty() ? std::string("recur-cycles") : shown_name(site));
    out.write(finding.accepted ? ": note: " : ": warning: ");
    out.write(finding_text(table, finding, style, allow, sites));
    out.put('\n');
  }
}

void write_sarif(const ProcedureTable& table, const std::vector<KnotFinding>& findings,
                 const CallSites& sites, const NameStyle& style, const std::string& allow,
                 std::string_view version, OutputStream& out) {
  out.write(
      "{\n"
      "  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n"
      "  \"version\": \"2.1.0\",\n"
      "  \"runs\": [\n"
      "    {\n"
      "      \"tool\": {\n"
      "        \"driver\": {\n"
      "          \"name\": \"recur-cycles\",\n"
      "          \"version\": \"");
  // The version goes in unescaped, so it must be plain text that can stand in a JSON string.
  out.write(version);
  out.write("\",\n          \"semanticVersion\": \"");
  out.write(version);
  out.write(
      "\",\n"
      "          \"rules\": [\n"
      "            {\n"
      "              \"id\": \"recursion\",\n"
      "              \"name\": \"FunctionCanCallItselfAgain\",\n"
      "              \"shortDescription\": {\"text\": \"A function can call itself again.\"},\n"
      "              \"fullDescription\": {\"text\": \"A function can call itself again, "
      "directly or through other functions: its knot of the call graph holds a cycle.\"},\n"
      "              \"help\": {\"text\": \"");
  out.write(kRuleHelp);
  out.write(
      "\"},\n"
      "              \"defaultConfiguration\": {\"level\": \"warning\"}\n"
      "            }\n"
      "          ]\n"
      "        }\n"
      "      },\n"
      "      \"originalUriBaseIds\": {\n"
      "        \"SRCROOT\": {\"description\": {\"text\": \"Where the compiler ran: "
      "paths are as it wrote them.\"}}\n"
      "      },\n"
      "      \"results\": [");
  for (size_t f = 0; f < findings.size() && !out.stopped(); ++f) {
    const KnotFinding& finding = findings[f];
    // The comma goes before each result but the first, so none trails after the last.
    out.write(f == 0 ? "\n" : ",\n");
    // ruleIndex 0 points at the one entry of the rules array above, whose id must stay equal to
    // this ruleId.
    out.write("        {\n          \"ruleId\": \"recursion\",\n          \"ruleIndex\": 0,\n");
    out.write(std::string("          \"level\": \"") + (finding.accepted ? "note" : "warning") +
              "\",\n");
    out.write("          \"message\": {\"text\": " +
              json_string(finding_text(table, finding, style, allow, sites)) + "},\n");
    const std::string_view site = closing_site(finding, sites);
    if (!site.empty()) {
      out.write("          \"locations\": [{\"physicalLocation\": " + physical_location(site) +
                "}],\n");
    }
    out.write("          \"codeFlows\": [{\"threadFlows\": [{\"locations\": [");
    const std::vector<ProcedureId>& cycle = finding.cycle;
    // Each pair of neighbours is one call, so a cycle a, b, a gives two steps, "a calls b" and "b
    // calls a", numbered from 1. A step without a site keeps its message and leaves out the
    // location.
    for (size_t i = 0; i + 1 < cycle.size(); ++i) {
      const std::string_view call_site = sites.site(cycle[i], cycle[i + 1]);
      const std::string text =
          style(table.name(cycle[i])) + " calls " + style(table.name(cycle[i + 1]));
      out.write(i == 0 ? "\n" : ",\n");
      out.write("            {\"location\": {");
      if (!call_site.empty()) out.write("\"physicalLocation\": " + physical_location(call_site) + ", ");
      out.write("\"message\": {\"text\": " + json_string(text) + "}}, \"executionOrder\": " +
                std::to_string(i + 1) + "}");
    }
    out.write("\n          ]}]}]\n        }");
  }
  out.write(findings.empty() ? "]\n    }\n  ]\n}\n" : "\n      ]\n    }\n  ]\n}\n");
}

}  // namespace recur
