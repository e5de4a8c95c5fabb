// The command line of a filter, read by the C library's getopt_long: GNU
// habits (options and FILE operands in any order, unambiguous abbreviations
// of long options, bundled short ones, "--" ends the options, "-" is
// standard input). A usage error is one line on standard error, status 2.
// What --help and --list-profiles say, and the table of long options, are
// in usage.h; how each option's value is read, in values.h.
#pragma once

#include <getopt.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/harness/usage.h"
#include "common/harness/values.h"
#include "common/kernels/isa.h"
#include "common/tools/generation.h"

namespace filter {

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
