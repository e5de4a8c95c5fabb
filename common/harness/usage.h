// What a filter says of itself and of its command line: the About, the
// table of long options (which the parser and --list-profiles read), the
// text of --help, --list-profiles and --version, and the job count the
// processors allow.
#pragma once

#include <sched.h>

#include <span>
#include <string>
#include <string_view>

#include "common/kernels/isa.h"
#include "common/tools/generation.h"

namespace filter {

#ifndef FILTER_VERSION
#define FILTER_VERSION "unknown"
#endif

// What a filter says of itself: its name, what --help says of it, and the
// profiles and size knobs of its --generate.
struct About {
  const char* name;
  const char* text;
  std::span<const Profile> profiles;
  std::span<const Knob> knobs;
  // What each answer of a case answers, for a check's report ("request");
  // null where the answers of a case are not told apart.
  const char* part;
};

constexpr int kMaxJobs = 1024;

// Processors this process may run on: the default job count.
inline int processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n < 1 ? 1 : n > kMaxJobs ? kMaxJobs : n;
}

// A term and its description, wrapped to lines of at most 78 columns, the
// description from column 24.
inline std::string wrapped(std::string term, std::string_view what) {
  constexpr std::size_t kAt = 23, kWidth = 78;
  std::string out;
  std::string line = std::move(term);
  if (line.size() >= kAt) {
    out += line + "\n";
    line.clear();
  }
  line.resize(kAt, ' ');
  while (!what.empty()) {
    std::size_t room = kWidth - kAt, cut = what.size();
    if (cut > room) {
      cut = what.rfind(' ', room);
      if (cut == std::string_view::npos || cut == 0) cut = room;
    }
    line += what.substr(0, cut);
    out += line + "\n";
    what.remove_prefix(cut);
    while (!what.empty() && what.front() == ' ') what.remove_prefix(1);
    line.assign(kAt, ' ');
  }
  return out;
}

namespace detail {

enum : int {
  kFrame = 256,
  kStrict,
  kCheck,
  kSaveCase,
  kExplain,
  kGenerate,
  kSeed,
  kCases,
  kVersion,
  kListProfiles,
  kStress,
  kRuns,
  kTime,
  kTimeLimit,
  kKeep,
  kDraw,
  kShrinkTime,
  kCoverage,
  kGenerateTests,
  kPlan,
  kAim,
  kMemoryLimit,
  kGenerator,
  kFailures,
  kKnob  // and on, one per knob
};

// The long options: the parser's table and the "option" lines of
// --list-profiles come from this one list. value names what the option
// takes (N, SECONDS, FILE, DIR, COMMAND, PROFILE), "-" where it takes
// nothing, in brackets where it may be left out ([FORM]).
struct LongOption {
  const char* name;
  int id;
  const char* value;
};
inline constexpr LongOption kLongOptions[] = {
    {"jobs", 'j', "N"},
    {"frame", kFrame, "-"},
    {"strict", kStrict, "-"},
    {"check", kCheck, "FILE"},
    {"save-case", kSaveCase, "FILE"},
    {"explain", kExplain, "-"},
    {"generate", kGenerate, "PROFILE"},
    {"seed", kSeed, "N"},
    {"cases", kCases, "N"},
    {"help", 'h', "-"},
    {"version", kVersion, "-"},
    {"list-profiles", kListProfiles, "-"},
    {"stress", kStress, "COMMAND"},
    {"runs", kRuns, "N"},
    {"time", kTime, "SECONDS"},
    {"time-limit", kTimeLimit, "SECONDS"},
    {"keep", kKeep, "DIR"},
    {"draw", kDraw, "FILE"},
    {"shrink-time", kShrinkTime, "SECONDS"},
    {"coverage", kCoverage, "[FORM]"},
    {"generate-tests", kGenerateTests, "DIR"},
    {"plan", kPlan, "FILE"},
    {"aim", kAim, "-"},
    {"memory-limit", kMemoryLimit, "N"},
    {"generator", kGenerator, "COMMAND"},
    {"failures", kFailures, "N"},
};

}  // namespace detail

// --list-profiles: "profile NAME WHAT" for each profile, "knob NAME LEAST
// MOST WHAT" for each knob, then "option NAME VALUE" for each other long
// option (VALUE as kLongOptions has it), a line each, the fields separated
// by tabs.
inline std::string listing(const About& about) {
  std::string text;
  for (const Profile& p : about.profiles) {
    text += std::string("profile\t") + p.name + "\t" + p.help + "\n";
  }
  if (!about.profiles.empty())
    text += "profile\tall\tevery profile above, in turn\n";
  for (const Knob& k : about.knobs) {
    text += std::string("knob\t") + k.name + "\t" + std::to_string(k.least) +
            "\t" + std::to_string(k.most) + "\t" + k.help + "\n";
  }
  for (const detail::LongOption& o : detail::kLongOptions) {
    text += std::string("option\t") + o.name + "\t" + o.value + "\n";
  }
  return text;
}

inline std::string usage(const About& about) {
  std::string p = about.name;
  std::string text =
      // The usage line, then the modes that read no FILE or other operands.
      "Usage: " + p + " [OPTION]... [FILE]...\n" + "  or:  " + p +
      " --generate=PROFILE[,PROFILE]... [OPTION]...\n" + "  or:  " + p +
      " --generate-tests=DIR [--plan=FILE] [OPTION]... [TEST]...\n" +
      "  or:  " + p + " --stress=COMMAND [OPTION]... [--aim FILE...]\n" +
      about.text +
      "\n"
      "With no FILE, or when FILE is -, read standard input. Each FILE is\n"
      "an input of its own; the answers follow in the order given.\n"
      "\n"
      "  -j, --jobs=N         answer with N threads, at most one per "
      "processor\n"
      "                       this process may use (the default); the output\n"
      "                       is the same\n"
      "      --strict         also refuse what the format tolerates but a\n"
      "                       well-made test file never holds\n"
      "      --check=ANSWERS  compare the answers with the file ANSWERS (- "
      "for\n"
      "                       standard input, with FILE operands) instead of\n"
      "                       writing them; report the first difference\n"
      "      --save-case=FILE with --check, also write the first differing\n"
      "                       case to FILE as an input of its own\n"
      "      --explain        after each answer, its reason on lines that\n"
      "                       begin with '# '\n"
      "      --frame          write each test case on one line instead of\n"
      "                       answering it (cut there, the input can be\n"
      "                       answered in pieces)\n"
      "      --generate=PROFILE[,PROFILE]...  write seeded test data instead\n"
      "                       of reading: each PROFILE's cases in turn, as it\n"
      "                       alone writes them, then one terminator; with\n"
      "                       --seed=N (default 1), --cases=N and:\n";
  for (const Knob& k : about.knobs) {
    text += wrapped("        --" + std::string(k.name) + "=N", k.help);
  }
  text += "                       PROFILE is one of:\n";
  for (const Profile& pr : about.profiles) {
    text += wrapped("        " + std::string(pr.name), pr.help);
  }
  if (!about.profiles.empty())
    text += wrapped("        all", "every profile above, in turn");
  text +=
      "      --stress=COMMAND hunt for an input on which COMMAND (run by\n"
      "                       /bin/sh -c, the input on its standard input)\n"
      "                       answers otherwise: rounds of --generate data\n"
      "                       (default all), the profiles taking turns, from\n"
      "                       --seed on, each growing, on every job; the\n"
      "                       first failure shrunk to a minimal case and\n"
      "                       reported with the --generate options of its\n"
      "                       round; given FILEs, judge COMMAND on each\n"
      "                       instead, a line each, then shrink the first\n"
      "                       that fails; with:\n"
      "        --runs=N       rounds at most (default 1000)\n"
      "        --time=SECONDS hunt for SECONDS at most\n"
      "        --time-limit=SECONDS  a run's processor time at most (default\n"
      "                       10), and twice that of wall time\n"
      "        --memory-limit=N  a run's resident memory at most, N MiB\n"
      "                       (default none)\n"
      "        --generator=COMMAND  each round's input from COMMAND SEED "
      "SCALE\n"
      "                       (SCALE the round's part of the full size, from\n"
      "                       1/64 to 1) instead of --generate, read by\n"
      "                       --strict\n"
      "        --failures=N   hunt on until N failures that differ once\n"
      "                       shrunk, each reported (default 1)\n"
      "        --keep=DIR     put each minimal case in DIR with its answers,\n"
      "                       and try DIR's cases first\n"
      "        --save-case=FILE  write the minimal case to FILE\n"
      "        --shrink-time=SECONDS  shrink for SECONDS at most (default\n"
      "                       60); the report then says it stopped\n"
      "        --aim FILE...  hunt where the test set FILE... reaches least:\n"
      "                       the profiles that reach its least reached\n"
      "                       rules (see --coverage) come more often\n"
      "      --draw=FILE.svg  with --check or --stress, a picture of the case\n"
      "                       reported; with --explain, of a FILE's one case\n"
      "      --coverage[=FORM]  instead of the answers, how many of them "
      "reach\n"
      "                       each rule and corner of the problem, in how\n"
      "                       many FILEs, and the rules none reaches; FORM:\n"
      "                       table (the default) or tsv, a rule a line\n"
      "      --generate-tests=DIR  write a test set into DIR: for each TEST\n"
      "                       operand (and each line of --plan=FILE),\n"
      "                       PROFILE[,seed=N|A-B][,cases=N][,KNOB=N], the\n"
      "                       files NN.in and NN.ans (its answers), none\n"
      "                       overwritten; then the coverage of what it wrote\n"
      "      --list-profiles  list the profiles and knobs that --generate=\n"
      "                       takes and the long options, a line each,\n"
      "                       fields separated by tabs\n"
      "  -h, --help           show this help and exit\n"
      "      --version        show the version and exit\n"
      "\n"
      "CABLE_FILTERS_ISA (x86-64, avx2 or avx512) chooses the kernel set;\n"
      "by default the widest that the processor runs.\n"
      "\n"
      "Exit status: 0 when every input follows the format; 1 on bad input,\n"
      "a FILE that cannot be read, output that cannot be written, or no\n"
      "memory, each reported in one line on standard error\n"
      "('" +
      p +
      ": FILE:LINE:COLUMN: what was wrong', - for standard input);\n"
      "2 on a usage error.\n"
      "With --check: 0 when the answers are the same, 1 when they differ,\n"
      "2 on trouble (bad input, a file that cannot be read, no memory).\n"
      "With --stress: 0 when no round or FILE failed, 1 when one did, 2 on\n"
      "trouble (a COMMAND that cannot be run, a FILE that is no input, a\n"
      "generator that fails or writes bad input),\n"
      "128 + N when signal N stopped it.\n"
      "Full documentation: man " +
      p + "\n";
  return text;
}

inline std::string version(const About& about) {
  return std::string(about.name) +
         " (cable filters) " FILTER_VERSION
         "\n"
         "kernels: " +
         isa::name(isa::current()) +
         "\n"
         "Copyright (c) 2026 The cable filters authors.\n"
         "License MIT: <https://opensource.org/license/mit>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace filter
