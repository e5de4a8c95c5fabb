// The exit statuses of a filter, named by what they say. A plain run: the
// inputs followed the format, or not (bad input, a FILE unread, output that
// cannot be written, no memory), or the command line was wrong. --check and
// --stress: the same answers, a difference found, or no verdict.
#pragma once

namespace filter::status {

inline constexpr int ok = 0;
inline constexpr int bad = 1;
inline constexpr int usage = 2;

inline constexpr int same = 0;
inline constexpr int differs = 1;
inline constexpr int trouble = 2;

// A run ended by signal sig, as a shell reports it.
constexpr int signalled(int sig) { return 128 + sig; }

}  // namespace filter::status
