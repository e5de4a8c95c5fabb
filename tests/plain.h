// The plain program of one filter (PLAIN_SOURCE, from bench/plain), run in
// this process on a string: its standard input and output are pointed at
// memory for the call. A plain program starts slowly (regulate's tables
// take 0.2 s), and the differential driver asks it often.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace plain {
#define main run
#include PLAIN_SOURCE
#undef main

// Its answers to text, read as its standard input.
inline std::string answers(const std::string& text) {
  if (text.empty()) return {};  // nothing to read: nothing written
  FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  char* buf = nullptr;
  std::size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  if (in == nullptr || out == nullptr) {
    std::perror("plain: memory streams");
    std::abort();
  }
  FILE* old_in = stdin;
  FILE* old_out = stdout;
  stdin = in;
  stdout = out;
  run();
  stdin = old_in;
  stdout = old_out;
  std::fclose(in);
  std::fclose(out);
  std::string got(buf, len);
  std::free(buf);
  return got;
}
}  // namespace plain
