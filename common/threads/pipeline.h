// Answers on several threads. The reading thread (the caller) reads each
// input into blocks (stream.h) and frames it (PROGRAM/frame.h): it finds
// where cases end without parsing them, and hands ranges of whole cases,
// or a long case as it comes, to the workers as jobs, in input order. A
// worker parses its job with the program's reader, from the exact line,
// column and reader state where the job begins, and answers it with its own
// set of the model's tables; one writer thread sends the answers out in
// input order. Where the framer does not frame (a terminator, a layout it
// does not certify), that case and the rest of the input go to one job
// that reads on to the input's end: the one-thread path. So the output,
// the diagnostics and the status are those of one job, whatever the jobs.
//
// Memory in flight is charged to the Budget (budget.h) before it is filled:
// input blocks by the reading thread, chunks of answers by the workers.
//
// Progress rests on four facts, each stated again at its wait:
//  1. The head (the oldest job not yet written) never waits for the budget:
//     its answers wait only for the writer (kAhead chunks at most), and
//     where it waits for input, the reader may read one block beyond the
//     input's limit for it.
//  2. Jobs are taken by the workers and written by the writer in the order
//     the reader makes them, the input's: the head is always being answered
//     or done.
//  3. Every wait reads one stated condition, and every change of what it
//     reads that can make it true notifies that wait.
//  4. The writer waits for the head to have answers or be done; it is woken
//     for kWake chunks, the head's end, or the head's worker about to wait
//     (for input or for the writer): a stronger condition, which never
//     leaves it asleep while the head waits on it.
//
// The parts, each in a header of its own:
//   lines.h    the lines and columns where a job begins, counted as framed
//   jobs.h     the pipeline's records (inputs, jobs, chunks, lanes), its
//              lock, its waits and their conditions
//   start.h    the threads started, and their entries, which catch all
//   reading.h  the reading thread's state for one input: the jobs it cuts
//   read.h     the reading thread: read, frame, hand on, wait
//   workers.h  the workers: take a job, pull its bytes, parse and answer
//   writer.h   the answers' chunks, and the writer that sends them in order
#pragma once

#include "common/threads/jobs.h"
#include "common/threads/read.h"
#include "common/threads/reading.h"
#include "common/threads/start.h"
#include "common/threads/workers.h"
#include "common/threads/writer.h"
