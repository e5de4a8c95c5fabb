// Writes a manual page from its source, whole and standalone: each ".so
// FILE" line is replaced by FILE (a path from the folder of the file that
// names it: the sections the filters share, in man/), and every @NAME@ is
// filled in, from the page's own ".\" @set NAME text" lines and
// ".\" @define NAME" ... ".\" @end" blocks, from NAME=VALUE arguments, and
// from the memory figures of common/threads/budget.h, so that a page quotes
// the code's own numbers. Other ".\"" comment lines are left out.
//   page SOURCE OUT [NAME=VALUE]...   writes the page
//   page --figures                    the figures, NAME=VALUE a line
// A name that is not defined, a block or text that is defined and not used,
// or a file that cannot be read ends it with one line, status 1.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/harness/status.h"
#include "common/threads/budget.h"

namespace {

using Lines = std::vector<std::string>;

// Bytes as MiB in three significant digits: 17.1, 3.25, 8, 1.06.
std::string mib(std::size_t bytes) {
  char buf[32];
  std::snprintf(
      buf, sizeof buf, "%.3g",
      static_cast<double>(bytes) / static_cast<double>(filter::Budget::kMiB));
  return buf;
}

// "B MiB and P MiB a job": a count of bytes that grows by P with each job,
// from f(1) and f(2).
template <class F>
std::string per_job(F f) {
  std::size_t one = f(1), two = f(2);
  return mib(one - (two - one)) + " MiB and " + mib(two - one) + " MiB a job";
}

// What the threaded path holds in flight at most, and its parts.
std::map<std::string, std::string> figures() {
  using filter::Budget;
  auto input = [](int j) { return Budget(j).input_limit(); };
  auto answers = [](int j) { return Budget(j).answers_limit(); };
  auto bound = [](int j) { return Budget::bound(j); };
  return {
      {"BUDGET", per_job(bound)},
      {"BUDGET_INPUT", per_job(input)},
      {"BUDGET_ANSWERS", per_job(answers)},
      {"BUDGET_REST",
       per_job([&](int j) { return bound(j) - input(j) - answers(j); })},
      {"BUDGET_AT_16", mib(bound(16)) + " MiB"},
  };
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "page: %s\n", what.c_str());
  std::exit(filter::status::bad);
}

Lines read(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail(path + ": cannot be read");
  Lines lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string folder(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

struct Page {
  std::map<std::string, std::string> text;  // @NAME@ within a line
  std::map<std::string, Lines> blocks;      // @NAME@ alone on a line
  std::set<std::string> own, used;  // what the page defines; what it used

  // The page's definitions taken out of its lines, and the rest.
  Lines define(const Lines& source, const std::string& path) {
    Lines rest;
    const std::string set = ".\\\" @set ", begin = ".\\\" @define ",
                      end = ".\\\" @end";
    for (std::size_t i = 0; i < source.size(); ++i) {
      const std::string& line = source[i];
      std::string where = path + ":" + std::to_string(i + 1);
      if (line.rfind(set, 0) == 0) {
        // ".\" @set NAME" alone sets NAME to nothing.
        std::string rest_of = line.substr(set.size());
        std::size_t blank = rest_of.find(' ');
        std::string name = rest_of.substr(0, blank);
        add(name, where);
        text[name] =
            blank == std::string::npos ? "" : rest_of.substr(blank + 1);
      } else if (line.rfind(begin, 0) == 0) {
        std::string name = line.substr(begin.size());
        add(name, where);
        Lines& block = blocks[name];
        for (++i; i < source.size() && source[i] != end; ++i)
          block.push_back(source[i]);
        if (i == source.size()) fail(where + ": @define without @end");
      } else {
        rest.push_back(line);
      }
    }
    return rest;
  }

  void add(const std::string& name, const std::string& where) {
    if (!own.insert(name).second || text.count(name))
      fail(where + ": @" + name + "@ defined twice");
  }

  // The lines with files put in place and names filled in, comments left
  // out; depth guards against a file or a block that names itself.
  void expand(const Lines& lines, const std::string& path, Lines& out,
              int depth = 0) {
    if (depth > 8) fail(path + ": included or filled in too deeply");
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      std::string where = path + ":" + std::to_string(i + 1);
      if (line.rfind(".\\\"", 0) == 0) continue;
      if (line.rfind(".so ", 0) == 0) {
        std::string file = folder(path) + "/" + line.substr(4);
        expand(read(file), file, out, depth + 1);
        continue;
      }
      if (line.size() > 2 && line.front() == '@' && line.back() == '@' &&
          blocks.count(line.substr(1, line.size() - 2))) {
        std::string name = line.substr(1, line.size() - 2);
        used.insert(name);
        expand(blocks[name], where + ": @" + name + "@", out, depth + 1);
        continue;
      }
      out.push_back(fill(line, where, depth));
    }
  }

  std::string fill(const std::string& line, const std::string& where,
                   int depth) {
    std::string out;
    for (std::size_t at = 0;;) {
      std::size_t open = line.find('@', at);
      if (open == std::string::npos) return out + line.substr(at);
      std::size_t close = line.find('@', open + 1);
      std::string name = close == std::string::npos
                             ? ""
                             : line.substr(open + 1, close - open - 1);
      if (name.empty() ||
          name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789") !=
              std::string::npos) {
        // Not a name: an @ of the text itself (user@host).
        out += line.substr(at, open + 1 - at);
        at = open + 1;
        continue;
      }
      if (blocks.count(name)) fail(where + ": @" + name + "@ stands alone");
      if (!text.count(name)) fail(where + ": @" + name + "@ is not defined");
      if (depth > 8) fail(where + ": @" + name + "@ filled in too deeply");
      used.insert(name);
      out += line.substr(at, open - at) + fill(text[name], where, depth + 1);
      at = close + 1;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  namespace status = filter::status;
  if (argc == 2 && std::string(argv[1]) == "--figures") {
    for (const auto& [name, value] : figures())
      std::printf("%s=%s\n", name.c_str(), value.c_str());
    return status::ok;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: page SOURCE OUT [NAME=VALUE]...\n"
                 "       page --figures\n");
    return status::usage;
  }
  std::string source = argv[1], target = argv[2];
  Page page;
  Lines lines = page.define(read(source), source);
  for (auto& [name, value] : figures()) {
    if (!page.text.emplace(name, value).second)
      fail(source + ": @" + name + "@ is a figure of the budget");
  }
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    std::size_t eq = arg.find('=');
    if (eq == std::string::npos) fail("'" + arg + "' is not NAME=VALUE");
    if (!page.text.emplace(arg.substr(0, eq), arg.substr(eq + 1)).second)
      fail(arg.substr(0, eq) + " given twice");
  }
  Lines out;
  page.expand(lines, source, out);
  for (const std::string& name : page.own) {
    if (!page.used.count(name))
      fail(source + ": @" + name + "@ is defined and not used");
  }
  std::ostringstream text;
  for (const std::string& line : out) text << line << '\n';
  std::ofstream file(target, std::ios::binary);
  file << text.str();
  if (!file.flush()) fail(target + ": cannot be written");
  return status::ok;
}
