// A worker's answers made again in this thread (a --check report's case,
// a picture's record): the input a batch of units at a time, as a worker
// is given them, the units before bad input answered. The sink may end the
// pass early by throwing; the caller catches what it throws.
#pragma once

#include <span>

#include "common/reading/batch.h"
#include "common/reading/scanner.h"
#include "common/writing/output.h"

namespace filter {

template <class F, class Out>
void answer_again(Scanner& in, typename F::Reader& reader,
                  typename F::Worker& worker, Out& out) {
  using Word = typename F::Word;
  Words<Word> words;
  bool continues = false;
  CaseEnds ends;
  auto answer = [&] {
    ends.answer(out, [&] {
      worker.answer(std::span<const Word>(words), continues, out);
    });
    continues = reader.inside_case();
    words.clear();
  };
  try {
    while (reader.next(in, words)) {
      if (!reader.inside_case()) ends.ended();
      if (words.size() >= kBatchBytes / sizeof(Word)) answer();
    }
  } catch (const BadInput&) {  // the units before it are answered
  }
  answer();
  out.flush();
}

}  // namespace filter
