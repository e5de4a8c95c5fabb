// The command line of a filter, in the GNU manner: options and FILE operands
// in any order, "--" ends the options, "-" is standard input.
#pragma once

#include <sched.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/isa.h"

namespace filter {

#ifndef FILTER_VERSION
#define FILTER_VERSION "unknown"
#endif

// What a filter says of itself in --help, ahead of the shared options.
struct About {
  const char* name;
  const char* text;
};

struct Options {
  bool frame = false;              // write each case on one line instead
  int jobs = 0;                    // threads that answer; 0 until settled
  std::vector<std::string> files;  // the operands; none means "-"
};

constexpr int kMaxJobs = 1024;

// Processors this process may run on: the default job count.
inline int processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n < 1 ? 1 : n > kMaxJobs ? kMaxJobs : n;
}

inline std::string usage(const About& about) {
  std::string p = about.name;
  return "Usage: " + p + " [OPTION]... [FILE]...\n" + about.text +
         "\n"
         "With no FILE, or when FILE is -, read standard input. Each FILE is\n"
         "an input of its own; the answers follow in the order given.\n"
         "\n"
         "  -j, --jobs=N   answer with N threads (default: one per processor\n"
         "                 this process may use); the output is the same\n"
         "      --frame    write each test case on one line instead of\n"
         "                 answering it (cut there, the input can be answered\n"
         "                 in pieces)\n"
         "  -h, --help     show this help and exit\n"
         "      --version  show the version and exit\n"
         "\n"
         "CABLE_FILTERS_ISA (x86-64, avx2 or avx512) chooses the kernel set;\n"
         "by default the widest that the processor runs.\n"
         "\n"
         "Exit status: 0 when every input follows the format; 1 on bad input,\n"
         "a FILE that cannot be read, output that cannot be written, or no\n"
         "memory, each reported in one line on standard error (bad input as\n"
         "'" +
         p +
         ": line L: what was wrong', with 'FILE: ' before 'line' in a\n"
         "named FILE); 2 on a bad option or CABLE_FILTERS_ISA value.\n"
         "Full documentation: man " +
         p + "\n";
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

// A job count: a positive decimal integer up to kMaxJobs.
inline bool job_count(std::string_view s, int& jobs) {
  if (s.empty() || s.size() > 9) return false;
  int n = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
    n = n * 10 + (ch - '0');
  }
  if (n < 1 || n > kMaxJobs) return false;
  jobs = n;
  return true;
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
  const char* name = about.name;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!options || arg == "-" || arg.substr(0, 1) != "-") {
      o.files.emplace_back(arg);
      continue;
    }
    std::string_view count;
    bool has_count = false;
    if (arg == "--") {
      options = false;
      continue;
    } else if (arg == "--frame") {
      o.frame = true;
      continue;
    } else if (arg == "--help" || arg == "-h") {  // acted on at once
      text = usage(about);
      return 0;
    } else if (arg == "--version") {
      if (!detail::kernel_set(name)) return 2;
      text = version(about);
      return 0;
    } else if (arg == "--jobs" || arg == "-j") {
      if (i + 1 == argc) {
        return detail::refuse(
            name, "option '" + std::string(arg) + "' needs a job count");
      }
      count = argv[++i];
      has_count = true;
    } else if (arg.substr(0, 7) == "--jobs=") {
      count = arg.substr(7);
      has_count = true;
    } else if (arg.substr(0, 2) == "-j") {
      count = arg.substr(2);
      has_count = true;
    }
    if (!has_count) {
      return detail::refuse(name, "unknown option '" + std::string(arg) + "'");
    }
    if (!detail::job_count(count, o.jobs)) {
      return detail::refuse(name, "job count '" + std::string(count) +
                                      "' is not a whole number from 1 to " +
                                      std::to_string(kMaxJobs));
    }
  }
  if (!detail::kernel_set(name)) return 2;
  if (o.jobs == 0) o.jobs = processors();
  if (o.files.empty()) o.files.emplace_back("-");
  return -1;
}

}  // namespace filter
