// The exit codes are listed three times for the sysop: by `grendavo --help`,
// in grendavo(1) and in docs/exit-codes.md. Each list is read as its reader
// sees it (code and short meaning) and held to the rule written out below:
// the same codes in all three, each code's meaning with its key phrases.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

// Code and the meaning that goes with it; a code listed more than once (0)
// has its meanings joined.
using CodeList = std::map<int, std::string>;

struct CodeRule {
  int code;
  std::vector<std::string_view> phrases;
};

// How each run ends, by the host's exit code.
const std::vector<CodeRule>& Rule() {
  static const std::vector<CodeRule> rule = {
      {0, {"normal end", "COM1", "GRDV.CFG", "PHONENUM.CTL"}},
      {1, {"carrier lost", "cannot be opened", "stop signal", "keyboard", "local run"}},
      {2, {"minutes left used up"}},
      {3, {"typed nothing for too long"}},
      {4, {"exitinfo.bbs missing", "access flag"}},
      {5, {"no drop file", "DORINFO"}},
      {6, {"directory cannot be entered"}},
      {7, {"EXITINFO.BBS missing", "GRDV_USERS"}},
      {100, {"read"}},
      {101, {"write"}},
      {102, {"open"}},
      {103, {"access denied"}},
      {104, {"close"}},
      {105, {"seek"}},
      {110, {"wait"}},
  };
  return rule;
}

void Add(CodeList& list, int code, const std::string& meaning) {
  std::string& text = list[code];
  if (!text.empty()) text += " / ";
  text += meaning;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ReadSource(const std::string& relative) {
  std::ifstream in(SourceDir() + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string Trimmed(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  std::size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

// "N rest" into N and the rest, when `text` starts with a number.
bool SplitCode(std::string_view text, int* code, std::string* rest) {
  std::size_t digits = text.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos) return false;
  *code = std::stoi(std::string(text.substr(0, digits)));
  *rest = Trimmed(text.substr(digits));
  return true;
}

// `--help`: "  N    meaning" lines, continued by deeper-indented lines, up to
// the blank line after "Exit codes:". The run-time failures share one entry,
// "100+ run-time failure (100 read, 101 write, ...)".
CodeList HelpCodes(const std::string& help) {
  CodeList list;
  std::size_t start = help.find("Exit codes:\n");
  if (start == std::string::npos) return list;
  std::vector<std::string> entries;
  for (const std::string& line : Lines(help.substr(start + 12))) {
    if (line.empty()) break;
    if (line.rfind("  ", 0) != 0) continue;
    if (line.size() > 2 && line[2] != ' ') {
      entries.push_back(line.substr(2));
    } else if (!entries.empty()) {
      entries.back() += " " + Trimmed(line);
    }
  }
  for (const std::string& entry : entries) {
    int code;
    std::string meaning;
    if (!SplitCode(entry, &code, &meaning)) continue;
    if (meaning.rfind("+", 0) != 0) {
      Add(list, code, meaning);
      continue;
    }
    std::size_t open = meaning.find('(');
    std::size_t close = meaning.find(')', open);
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream failures(meaning.substr(open + 1, close - open - 1));
    for (std::string failure, what; std::getline(failures, failure, ',');) {
      if (SplitCode(Trimmed(failure), &code, &what)) Add(list, code, what);
    }
  }
  return list;
}

bool IsFontMacro(std::string_view line) {
  for (std::string_view macro : {".B ", ".I ", ".BR ", ".IR ", ".RB ", ".RI ", ".BI ", ".IB "}) {
    if (line.substr(0, macro.size()) == macro) return true;
  }
  return false;
}

// Roff text as the reader sees it, near enough for phrases: no escapes for
// special characters and fonts, "\-" a dash, a font macro's words as text.
std::string RoffText(std::string_view line) {
  if (IsFontMacro(line)) line.remove_prefix(line.find(' ') + 1);
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      text += line[i];
    } else if (line.substr(i, 3) == "\\*(") {
      i += 4;  // \*(xx, a string
    } else if (line[i + 1] == '(') {
      i += 3;  // \(xx, a special character
    } else if (line[i + 1] == 'f') {
      i += 2;  // \fX, a font
    } else {
      text += line[++i];  // \- and the like: the character itself
    }
  }
  return text;
}

// grendavo(1): under EXIT STATUS, every ".TP" whose tag is ".B N" with N a
// number, with the text up to the next paragraph macro.
CodeList ManualCodes(const std::string& page) {
  CodeList list;
  std::size_t start = page.find("\n.SH EXIT STATUS\n");
  if (start == std::string::npos) return list;
  std::size_t end = page.find("\n.SH ", start + 1);
  std::vector<std::string> lines = Lines(page.substr(start + 1, end - start - 1));
  int code = -1;
  std::string meaning;
  auto close = [&] {
    if (code >= 0) Add(list, code, meaning);
    code = -1;
    meaning.clear();
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind(".TP", 0) == 0) {
      close();
      if (i + 1 < lines.size() && lines[i + 1].rfind(".B ", 0) == 0 &&
          AllDigits(lines[i + 1].substr(3))) {
        code = std::stoi(lines[i + 1].substr(3));
        ++i;
      }
    } else if (line.rfind(".", 0) == 0 && !IsFontMacro(line)) {
      close();
    } else if (code >= 0) {
      meaning += (meaning.empty() ? "" : " ") + RoffText(line);
    }
  }
  close();
  return list;
}

std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string::size_type from = 1;
  for (std::string::size_type bar; (bar = row.find('|', from)) != std::string::npos;
       from = bar + 1) {
    cells.push_back(Trimmed(std::string_view(row).substr(from, bar - from)));
  }
  return cells;
}

// docs/exit-codes.md: the rows of every table whose first column is "code"
// and whose row starts with a number; the meaning is the second column.
CodeList DocsCodes(const std::string& markdown) {
  CodeList list;
  bool in_table = false;
  bool code_table = false;
  for (const std::string& line : Lines(markdown)) {
    if (line.rfind("|", 0) != 0) {
      in_table = false;
      continue;
    }
    std::vector<std::string> cells = Cells(line);
    if (!in_table) {
      in_table = true;
      code_table = !cells.empty() && cells[0] == "code";
      continue;
    }
    if (code_table && cells.size() >= 2 && AllDigits(cells[0])) {
      Add(list, std::stoi(cells[0]), cells[1]);
    }
  }
  return list;
}

void ExpectTheRule(const CodeList& list, std::string_view source) {
  std::vector<int> want;
  for (const CodeRule& rule : Rule()) want.push_back(rule.code);
  std::vector<int> got;
  for (const auto& [code, meaning] : list) got.push_back(code);
  EXPECT_EQ(got, want) << source << ": the codes listed";
  for (const CodeRule& rule : Rule()) {
    auto found = list.find(rule.code);
    if (found == list.end()) continue;
    for (std::string_view phrase : rule.phrases) {
      EXPECT_TRUE(found->second.find(phrase) != std::string::npos)
          << source << ", code " << rule.code << ": \"" << phrase << "\" not in \"" << found->second
          << "\"";
    }
  }
}

TEST(ExitCodeReferenceTest, HelpListsEveryCodeWithItsMeaning) {
  NodeDir node;
  RunOptions options;
  options.args = {"--help"};
  RunResult r = RunDoor(node, options);
  ASSERT_EQ(r.exit_code, 0);
  ExpectTheRule(HelpCodes(r.screen), "grendavo --help");
}

TEST(ExitCodeReferenceTest, ManualPageListsEveryCodeWithItsMeaning) {
  ExpectTheRule(ManualCodes(ReadSource("man/grendavo.1")), "man/grendavo.1");
}

TEST(ExitCodeReferenceTest, DocsListEveryCodeWithItsMeaning) {
  ExpectTheRule(DocsCodes(ReadSource("docs/exit-codes.md")), "docs/exit-codes.md");
}

}  // namespace
}  // namespace e2e
