// The command line of a filter, read by the C library's getopt_long: GNU
// habits (options and FILE operands in any order, unambiguous abbreviations
// of long options, bundled short ones, "--" ends the options, "-" is
// standard input). A usage error is one line on standard error, status 2.
#pragma once

#include <getopt.h>
#include <sched.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

struct Tuning;

struct Options {
  int jobs = 0;                          // threads that answer; 0 until settled
  bool frame = false;                    // write each case on one line instead
  bool strict = false;                   // refuse what a good file never holds
  bool explain = false;                  // a reason after every answer
  std::optional<std::string> check;      // compare the answers with this file
  std::optional<std::string> save_case;  // and save the first differing case
  int check_fd = -1;  // --stress: the answers to check, open already
  // --stress: one job's tables kept by its thread for the next run, which
  // then maps no fresh pages (and unmaps none, which stalls every thread).
  bool keep_tables = false;
  std::optional<Generation> generate;  // write test data instead
  std::optional<std::string> stress;   // hunt with this command's answers
  double time_limit = 10;              // --stress: seconds a run may take
  int64_t runs = 0;                    // --stress: rounds at most; 0: 1000
  double seconds = 0;                  // --stress: hunting time; 0: none
  std::optional<std::string> keep;     // --stress: the failing cases' folder
  std::optional<std::string> draw;     // a picture of the case reported
  double shrink_time = 60;             // --stress: shrinking time at most
  bool aim = false;  // --stress --aim: FILEs are a test set to aim around
  std::vector<std::string> files;  // the operands; none means "-"
  const Tuning* tuning = nullptr;  // the tests': how the threads run

  // --stress as a judge runs it: its memory limit, the user's generator of
  // the rounds' inputs, the failures to report.
  int64_t memory_limit = 0;              // MiB resident at most; 0: none
  std::optional<std::string> generator;  // COMMAND SEED SCALE writes one
  int64_t failures = 1;                  // that differ once shrunk

  // --coverage: instead of the answers, the rules they reach, counted; the
  // form of the table ("table" for people, "tsv" for scripts).
  std::optional<std::string> coverage;
  // --generate-tests=DIR: a test set written there, from the tests that
  // the operands and the lines of --plan=FILE give.
  std::optional<std::string> tests_dir;
  std::optional<std::string> plan;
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

namespace detail {

// A whole number in [least, most], in decimal; false for anything else.
inline bool whole(std::string_view s, int64_t least, int64_t most,
                  int64_t& out) {
  if (s.empty() || s.size() > 19) return false;
  int64_t n = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
    n = n * 10 + (ch - '0');
  }
  if (n < least || n > most) return false;
  out = n;
  return true;
}

// Seconds: a decimal number above 0 and at most a day, such as 10, 0.5 or
// 1e-3 (no sign, no hexadecimal, no infinity).
inline bool seconds(std::string_view s, double& out) {
  if (s.empty() || s.size() > 32 ||
      !((s.front() >= '0' && s.front() <= '9') || s.front() == '.'))
    return false;
  for (char ch : s) {
    if ((ch < '0' || ch > '9') &&
        std::string_view(".eE+-").find(ch) == std::string_view::npos)
      return false;
  }
  std::string text(s);
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !(v > 0 && v <= 86400)) return false;
  out = v;
  return true;
}

// A seed: any 64-bit whole number.
inline bool seed(std::string_view s, uint64_t& out) {
  if (s.empty() || s.size() > 20) return false;
  uint64_t n = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
    auto d = static_cast<uint64_t>(ch - '0');
    if (n > (UINT64_MAX - d) / 10) return false;
    n = n * 10 + d;
  }
  out = n;
  return true;
}

// A list of profiles, "small,random": each name in list in turn, all for
// every profile of the filter; false with the first name that is none.
inline bool profile_list(std::span<const Profile> profiles,
                         std::string_view text, std::vector<std::string>& list,
                         std::string& bad) {
  list.clear();
  for (;;) {
    std::size_t comma = text.find(',');
    std::string_view one = text.substr(0, comma);
    if (one == "all" && !profiles.empty()) {
      for (const Profile& p : profiles) list.emplace_back(p.name);
    } else if (profile_named(profiles, one) != nullptr) {
      list.emplace_back(one);
    } else {
      bad = one;
      return false;
    }
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

inline int refuse(const char* name, const std::string& what) {
  std::fprintf(stderr, "%s: %s; try '%s --help'\n", name, what.c_str(), name);
  return 2;
}

// Settles the kernel set; false after saying why it cannot be.
inline bool kernel_set(const char* name) {
  std::string error;
  if (isa::choose(error)) return true;
  std::fprintf(stderr, "%s: %s\n", name, error.c_str());
  return false;
}

}  // namespace detail

// Reads the command line into o. Returns -1 when the filter is to run, else
// the exit status: 0 after --help or --version, 2 after a usage error (one
// line on standard error). text receives what --help or --version shows.
inline int parse_options(int argc, char** argv, const About& about, Options& o,
                         std::string& text) {
  using namespace detail;
  const char* name = about.name;
  std::vector<option> longs;
  for (const LongOption& l : kLongOptions) {
    longs.push_back({l.name,
                     std::string_view(l.value) == "-" ? no_argument
                     : l.value[0] == '['              ? optional_argument
                                                      : required_argument,
                     nullptr, l.id});
  }
  for (std::size_t k = 0; k < about.knobs.size(); ++k) {
    longs.push_back({about.knobs[k].name, required_argument, nullptr,
                     kKnob + static_cast<int>(k)});
  }
  longs.push_back({nullptr, 0, nullptr, 0});
  std::vector<std::string> generation_options;  // given without --generate
  std::vector<std::string> stress_options;      // given without --stress
  Generation g;
  std::optional<std::string> profile;
  optind = 0;  // starts the C library's scan afresh
  opterr = 0;  // the errors are said here, in one line
  for (;;) {
    int c = getopt_long(argc, argv, ":j:h", longs.data(), nullptr);
    if (c == -1) break;
    std::string arg = optarg ? optarg : "";
    // The option as given, for the errors: the C library has just passed it.
    std::string given = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    if (given.rfind("--", 0) == 0) given = given.substr(0, given.find('='));
    switch (c) {
      case 'j': {
        int64_t n;
        if (!whole(arg, 1, kMaxJobs, n)) {
          return refuse(name, "job count '" + arg +
                                  "' is not a whole number from 1 to " +
                                  std::to_string(kMaxJobs));
        }
        o.jobs = static_cast<int>(n);
        break;
      }
      case kFrame:
        o.frame = true;
        break;
      case kStrict:
        o.strict = true;
        break;
      case kCheck:
        if (arg.empty())
          return refuse(name, "--check needs the name of a file");
        o.check = arg;
        break;
      case kSaveCase:
        if (arg.empty())
          return refuse(name, "--save-case needs the name of a file");
        o.save_case = arg;
        break;
      case kExplain:
        o.explain = true;
        break;
      case kGenerate:
        profile = arg;
        break;
      case kSeed:
        if (!seed(arg, g.seed)) {
          return refuse(name, "seed '" + arg +
                                  "' is not a whole number from 0 to 2^64-1");
        }
        generation_options.push_back("--seed");
        break;
      case kCases:
        if (!whole(arg, 0, INT64_MAX / 4, g.cases)) {
          return refuse(
              name, "case count '" + arg + "' is not a whole number from 0 on");
        }
        generation_options.push_back("--cases");
        break;
      case 'h':  // acted on at once
        text = usage(about);
        return 0;
      case kVersion:  // acted on at once, as --help
        if (!kernel_set(name)) return 2;
        text = version(about);
        return 0;
      case kStress:
        if (arg.empty()) return refuse(name, "--stress needs a command");
        o.stress = arg;
        break;
      case kRuns:
        if (!whole(arg, 1, INT64_MAX / 4, o.runs)) {
          return refuse(name, "round count '" + arg +
                                  "' is not a whole number from 1 on");
        }
        stress_options.push_back("--runs");
        break;
      case kTime:
      case kTimeLimit:
        if (!seconds(arg, c == kTime ? o.seconds : o.time_limit)) {
          return refuse(name, given + " '" + arg +
                                  "' is not a number of seconds above 0 and "
                                  "at most 86400");
        }
        stress_options.push_back(given);
        break;
      case kShrinkTime:
        if (!seconds(arg, o.shrink_time)) {
          return refuse(name, "--shrink-time '" + arg +
                                  "' is not a number of seconds above 0 and "
                                  "at most 86400");
        }
        stress_options.push_back("--shrink-time");
        break;
      case kAim:
        o.aim = true;
        stress_options.push_back("--aim");
        break;
      case kMemoryLimit:
        if (!whole(arg, 1, int64_t{1} << 20, o.memory_limit)) {
          return refuse(name, "--memory-limit '" + arg +
                                  "' is not a whole number of MiB from 1 to "
                                  "1048576");
        }
        stress_options.push_back("--memory-limit");
        break;
      case kGenerator:
        if (arg.empty()) return refuse(name, "--generator needs a command");
        o.generator = arg;
        stress_options.push_back("--generator");
        break;
      case kFailures:
        if (!whole(arg, 1, INT64_MAX / 4, o.failures)) {
          return refuse(
              name, "--failures '" + arg + "' is not a whole number from 1 on");
        }
        stress_options.push_back("--failures");
        break;
      case kKeep:
        if (arg.empty()) return refuse(name, "--keep needs a folder");
        o.keep = arg;
        stress_options.push_back("--keep");
        break;
      case kDraw:
        if (arg.empty()) return refuse(name, "--draw needs the name of a file");
        o.draw = arg;
        break;
      case kCoverage:
        if (arg != "" && arg != "table" && arg != "tsv") {
          return refuse(name,
                        "--coverage takes table or tsv, not '" + arg + "'");
        }
        o.coverage = arg.empty() ? "table" : arg;
        break;
      case kGenerateTests:
        if (arg.empty())
          return refuse(name, "--generate-tests needs the name of a folder");
        o.tests_dir = arg;
        break;
      case kPlan:
        if (arg.empty()) return refuse(name, "--plan needs the name of a file");
        o.plan = arg;
        break;
      case kListProfiles:  // for scripts and the completion, not --help
        text = listing(about);
        return 0;
      case ':':
        return refuse(name, "option '" + given + "' needs a value");
      case '?': {
        if (optopt != 0) {
          return refuse(name, std::string("unknown option '-") +
                                  static_cast<char>(optopt) + "'");
        }
        // A long option: unknown, or the start of more than one.
        std::string typed = given.substr(2), all;
        for (const option& l : longs) {
          if (l.name != nullptr && std::string_view(l.name).starts_with(typed))
            all += std::string(all.empty() ? "" : ", ") + "--" + l.name;
        }
        if (!typed.empty() && all.find(',') != std::string::npos) {
          return refuse(name,
                        "option '" + given + "' is ambiguous (" + all + ")");
        }
        return refuse(name, "unknown option '" + given + "'");
      }
      default: {
        const Knob& k = about.knobs[static_cast<std::size_t>(c - kKnob)];
        int64_t n;
        if (!whole(arg, k.least, k.most, n)) {
          return refuse(name, "--" + std::string(k.name) + " '" + arg +
                                  "' is not a whole number from " +
                                  std::to_string(k.least) + " to " +
                                  std::to_string(k.most));
        }
        g.knobs[k.name] = n;
        generation_options.push_back("--" + std::string(k.name));
        break;
      }
    }
  }
  for (int i = optind; i < argc; ++i) o.files.emplace_back(argv[i]);
  if (o.stress) {
    if (o.aim && o.files.empty()) {
      return refuse(name, "--aim needs the FILEs of a test set");
    }
    if (o.aim && o.generator) {
      return refuse(name, "--aim goes with the profiles, not --generator");
    }
    if (o.check || o.explain || o.frame || o.strict) {
      return refuse(name, "--stress goes with no other mode");
    }
    // The hunt's data: the FILEs given, or profiles as for --generate,
    // every one by default.
    if (!o.files.empty() && !o.aim) {
      if (profile) return refuse(name, "--generate does not go with FILEs");
      if (!generation_options.empty())
        return refuse(name,
                      generation_options.front() + " does not go with FILEs");
      for (const std::string& given : stress_options) {
        if (given == "--runs" || given == "--time" || given == "--generator")
          return refuse(name, given + " does not go with FILEs");
      }
    }
    // The user's generator in place of the profiles: only the seed is its.
    if (o.generator) {
      if (profile)
        return refuse(name, "--generate does not go with --generator");
      for (const std::string& given : generation_options) {
        if (given != "--seed")
          return refuse(name, given + " does not go with --generator");
      }
    }
    // One file for one case: the failures of --failures go to --keep.
    if (o.failures > 1 && (o.save_case || o.draw)) {
      return refuse(name, std::string(o.save_case ? "--save-case" : "--draw") +
                              " does not go with --failures above 1");
    }
    if (!profile) profile = "all";
    generation_options.clear();
  } else if (!stress_options.empty()) {
    return refuse(name, stress_options.front() + " goes with --stress");
  }
  if (profile) {
    std::string bad;
    if (!profile_list(about.profiles, *profile, g.profiles, bad)) {
      std::string names;
      for (const Profile& p : about.profiles)
        names += std::string(p.name) + ", ";
      return refuse(name,
                    "unknown profile '" + bad + "' (" + names + "or all)");
    }
    if (!o.stress) {
      if (!o.files.empty()) return refuse(name, "--generate reads no FILE");
      if (o.check || o.explain || o.frame || o.strict) {
        return refuse(name, "--generate goes with no other mode");
      }
    }
    g.profile = g.profiles.front();
    o.generate = g;
  } else if (!generation_options.empty()) {
    return refuse(name, generation_options.front() + " goes with --generate");
  }
  if (o.draw && !o.check && !o.stress && !o.explain) {
    return refuse(name, "--draw goes with --check, --stress or --explain");
  }
  if (o.save_case && !o.check && !o.stress) {
    return refuse(name, "--save-case goes with --check or --stress");
  }
  if (o.explain && (o.check || o.frame)) {
    return refuse(name, "--explain goes with neither --check nor --frame");
  }
  if (o.check && o.frame) {
    return refuse(name, "--check goes with no --frame");
  }
  if (o.tests_dir && (o.check || o.save_case || o.explain || o.frame ||
                      o.stress || o.generate || o.draw)) {
    return refuse(name, "--generate-tests goes with no other mode");
  }
  if (o.plan && !o.tests_dir) {
    return refuse(name, "--plan goes with --generate-tests");
  }
  if (o.coverage && (o.check || o.save_case || o.explain || o.frame ||
                     o.stress || o.generate || o.draw)) {
    return refuse(name, "--coverage goes with no other mode");
  }
  if (o.tests_dir) {  // its operands are tests, not inputs
    if (!kernel_set(name)) return 2;
    if (o.jobs == 0) o.jobs = processors();
    return -1;
  }
  if (o.files.empty() && !o.stress) o.files.emplace_back("-");
  if (o.check && *o.check == "-") {
    for (const std::string& f : o.files) {
      if (f == "-") {
        return refuse(name,
                      "--check=- takes standard input for the answers: give "
                      "the input as FILE operands");
      }
    }
  }
  if (!kernel_set(name)) return 2;
  if (o.jobs == 0) o.jobs = processors();
  return -1;
}

}  // namespace filter
