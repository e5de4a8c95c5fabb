// The threaded path where it must not stall, with a filter made for the
// test: each case a count and that many numbers, each number a unit
// answered with the sum so far. A number -1 waits at a gate the test
// opens; a number above 1000 writes that many dots after its sum. Every run
// has a time limit: a stall fails the test instead of hanging it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/harness/filter.h"
#include "common/tools/modes.h"

namespace {

// The gate cases with -1 wait at.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = true;
  int waiting = 0;
  void close() {
    std::lock_guard lock(m);
    open = false;
  }
  void let_through() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
  void pass() {
    std::unique_lock lock(m);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    --waiting;
  }
  // Waits until n cases wait at it.
  void await(int n) {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return waiting >= n; });
  }
  // A thread that opens it ms after a case waits at it.
  std::thread open_later(int ms) {
    return std::thread([this, ms] {
      await(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      let_through();
    });
  }
};
Gate gate;

class SumReader {
 public:
  filter::Mode mode;
  bool next(filter::Scanner& in, filter::Words<int32_t>& words) {
    int32_t v = 0;
    filter::Got got = filter::required(in, v);
    if (left_ == 0) {
      if (got == filter::Got::end || v == 0) return false;
      if (v < 1 || v > 100000)
        filter::fail(in.token(), "count outside 1..100000");
      left_ = v;
    } else {
      if (got == filter::Got::end)
        filter::fail(in.here(), "input ends inside a case");
      --left_;
    }
    words.push_back(v);
    return true;
  }
  bool inside_case() const { return left_ > 0; }
  void resume(filter::Later) {}
  void frame(filter::Text&) const {}

 private:
  int32_t left_ = 0;
};

class SumWorker {
 public:
  void answer(std::span<const int32_t> w, bool continues, filter::Text& out) {
    if (!continues) left_ = 0;
    for (int32_t v : w) {
      if (left_ == 0) {
        left_ = v;
        sum_ = 0;
        continue;
      }
      sum_ += v;
      if (v == -1) gate.pass();
      out.put(std::to_string(sum_));
      if (v > 1000) out.put(std::string(static_cast<std::size_t>(v), '.'));
      out.put('\n');
      if (--left_ == 0 && !forgets) out.end_case();
    }
  }
  static inline bool forgets = false;  // a worker that breaks its obligation

 private:
  int32_t left_ = 0;
  int64_t sum_ = 0;
};

struct SumRule {
  static int64_t body(const int64_t (&h)[1]) {
    return h[0] >= 1 && h[0] <= 100000 ? h[0] : -1;
  }
};

struct Sums {
  static constexpr filter::About about{"sums", "Sums.\n", {}, {}, nullptr};
  using Word = int32_t;
  using Reader = SumReader;
  using Worker = SumWorker;
  using Frames = filter::IntegerFrames<1, SumRule>;
  static void generate(const filter::Generation&, filter::Text&) {}
  static constexpr std::string_view terminator = "\n0\n";
  static constexpr bool free_space = true;
};
static_assert(filter::Filter<Sums>);

class Collect final : public filter::Sink {
 public:
  int write(const char* s, std::size_t n) override {
    std::lock_guard lock(m);
    text.append(s, n);
    return 0;
  }
  std::mutex m;
  std::string text;
};

// A sink whose writes fail with err from the first on, or throw.
class Broken final : public filter::Sink {
 public:
  explicit Broken(int err, bool throws = false) : err_(err), throws_(throws) {}
  int write(const char*, std::size_t) override {
    if (throws_) throw std::runtime_error("the sink broke");
    return err_;
  }

 private:
  int err_;
  bool throws_;
};

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs the filter on text (or on descriptor fd) with jobs and tuning,
// within a time limit; a run that does not end aborts the test binary.
Outcome run(const std::string& text, int jobs, filter::Tuning t,
            filter::Sink* out = nullptr, int fd = -1) {
  auto result = std::async(std::launch::async, [=]() mutable {
    filter::Options o;
    o.jobs = jobs;
    t.every_job = true;
    o.tuning = &t;
    Collect mine, err;
    std::vector<filter::Source> inputs;
    std::string name = fd >= 0 ? "/dev/fd/" + std::to_string(fd) : "in";
    if (fd >= 0) {
      inputs.push_back({name});
    } else {
      inputs.push_back({name, &text, {}});
    }
    Outcome r;
    r.status = filter::run<Sums>(o, inputs, out != nullptr ? *out : mine, err);
    r.out = mine.text;
    r.err = err.text;
    return r;
  });
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::fprintf(stderr, "pipeline_test: a run did not end\n");
    std::abort();
  }
  return result.get();
}

std::string cases(const std::vector<std::string>& each) {
  std::string s;
  for (const std::string& c : each) s += c + "\n";
  return s + "0\n";
}

std::string expected(const std::vector<int64_t>& sums,
                     const std::vector<int>& dots) {
  std::string s;
  for (std::size_t i = 0; i < sums.size(); ++i)
    s += std::to_string(sums[i]) +
         std::string(static_cast<std::size_t>(dots[i]), '.') + "\n";
  return s;
}

// The head goes on while the jobs behind it fill the budget of answers:
// they wait for room, it never does.
TEST(Pipeline, HeadProgressesWhileTheBudgetIsFull) {
  std::vector<std::string> in = {"1 -1"};
  std::vector<int64_t> sums = {-1};
  std::vector<int> dots = {0};
  for (int k = 0; k < 40; ++k) {
    in.push_back("1 100000");
    sums.push_back(100000);
    dots.push_back(100000);
  }
  gate.close();
  filter::Tuning t;
  t.answers_limit = 256 << 10;
  t.job_input = 8;  // a case a job
  filter::Budget budget(4);
  t.budget = &budget;
  std::thread opener = gate.open_later(200);
  Outcome r = run(cases(in), 4, t);
  opener.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expected(sums, dots));
  EXPECT_LE(budget.peak(), budget.bound());
  EXPECT_GT(budget.answers_peak(), std::size_t{200} << 10);  // it was full
}

// The reader waits for room in a budget of one block of input, held by a
// case that waits: it goes on as soon as the workers give blocks back.
TEST(Pipeline, ReaderWakesWhenRoomComesBack) {
  std::vector<std::string> in = {"1 -1"};
  std::vector<int64_t> sums = {-1};
  std::vector<int> dots = {0};
  for (int k = 0; k < 3000; ++k) {
    in.push_back("1 " + std::to_string(k % 1000));
    sums.push_back(k % 1000);
    dots.push_back(0);
  }
  gate.close();
  filter::Tuning t;
  t.input_limit = filter::Budget::kBlock;
  t.job_input = 64;
  std::thread opener = gate.open_later(100);
  Outcome r = run(cases(in), 3, t);
  opener.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected(sums, dots));
}

// A long case held at the gate fills the input's budget (of one block, and
// of more than the room the reader waits for once it is full): the reader
// goes on once the worker passes the gate, and reads the cases after it.
TEST(Pipeline, ReaderGoesOnOnceALongCaseIsReleased) {
  std::string pad(40, ' ');
  std::string one = "100000 -1";
  for (int k = 1; k < 100000; ++k) one += pad + "1";
  std::vector<std::string> in = {one};
  std::vector<int64_t> sums;
  std::vector<int> dots;
  for (int k = 0; k < 100000; ++k) {
    sums.push_back(k - 1);
    dots.push_back(0);
  }
  for (int k = 0; k < 3000; ++k) {
    in.push_back("1 " + std::to_string(k % 1000));
    sums.push_back(k % 1000);
    dots.push_back(0);
  }
  std::string text = cases(in), want = expected(sums, dots);
  for (std::size_t limit :
       {filter::Budget::kBlock, filter::Budget::kRefill * 3 / 2}) {
    ASSERT_GT(one.size(), 2 * limit);
    gate.close();
    filter::Tuning t;
    t.input_limit = limit;
    t.job_input = 256;
    filter::Budget budget(3);
    t.budget = &budget;
    std::thread opener = gate.open_later(100);
    Outcome r = run(text, 3, t);
    opener.join();
    ASSERT_EQ(r.status, 0) << limit;
    ASSERT_EQ(r.out, want) << limit;
    ASSERT_EQ(budget.input(), 0u) << limit;
    ASSERT_LE(budget.peak(), budget.bound()) << limit;
  }
}

// Long cases through a budget of one block, so that the reader reads for
// a head that waits, again and again: every block read is charged, and the
// count comes back to nothing once the run ends.
TEST(Pipeline, EveryBlockReadForTheHeadIsCharged) {
  std::string one = "100000";
  for (int k = 0; k < 100000; ++k) one += k % 2 != 0 ? " 1" : "\n1";
  std::vector<std::string> in(4, one);
  std::vector<int64_t> sums;
  std::vector<int> dots;
  for (int c = 0; c < 4; ++c) {
    for (int k = 1; k <= 100000; ++k) {
      sums.push_back(k);
      dots.push_back(0);
    }
  }
  std::string text = cases(in), want = expected(sums, dots);
  for (int round = 0; round < 20; ++round) {
    filter::Tuning t;
    t.input_limit = filter::Budget::kBlock;
    filter::Budget budget(2);
    t.budget = &budget;
    Outcome r = run(text, 2, t);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.out, want);
    ASSERT_EQ(budget.input(), 0u) << "round " << round;
    ASSERT_LE(budget.peak(), budget.bound());
  }
}

// The output fails while the reader waits for room: the run ends, with the
// line that says so.
TEST(Pipeline, StopWhileTheReaderWaitsForRoom) {
  std::vector<std::string> in = {"1 -1"};
  for (int k = 0; k < 20000; ++k) in.push_back("1 " + std::to_string(k % 1000));
  filter::Tuning t;
  t.input_limit = filter::Budget::kBlock;
  t.job_input = 256;
  gate.close();
  std::thread opener = gate.open_later(100);
  Broken out(EPIPE);
  Outcome r = run(cases(in), 4, t, &out);
  opener.join();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sums: cannot write standard output: Broken pipe\n");
}

// The output fails while the reader waits for input that does not come
// (a pipe left open, blocking or not): the reader is woken, and the run
// ends.
TEST(Pipeline, StopWhileTheReaderWaitsForInput) {
  for (int flags : {0, O_NONBLOCK}) {
    int p[2];
    ASSERT_EQ(pipe2(p, flags), 0);
    std::string one = "1 7\n1 8\n";
    ASSERT_EQ(write(p[1], one.data(), one.size()),
              static_cast<ssize_t>(one.size()));
    Broken out(EPIPE);
    Outcome r = run("", 3, {}, &out, p[0]);
    close(p[1]);
    close(p[0]);
    EXPECT_EQ(r.status, 1) << flags;
    EXPECT_EQ(r.err, "sums: cannot write standard output: Broken pipe\n")
        << flags;
  }
}

// A non-blocking input that runs dry between pieces: read as it comes,
// each case answered once, however the pieces fall on the blocks.
TEST(Pipeline, NonBlockingInputInPieces) {
  std::vector<std::string> in;
  std::vector<int64_t> sums;
  std::vector<int> dots;
  for (int k = 0; k < 4000; ++k) {
    in.push_back("1 " + std::to_string(k % 1000));
    sums.push_back(k % 1000);
    dots.push_back(0);
  }
  std::string text = cases(in);
  int p[2];
  ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
  std::thread writer([&] {
    int w = p[1];
    fcntl(w, F_SETFL, 0);
    for (std::size_t at = 0; at < text.size(); at += 3001) {
      std::size_t n = std::min<std::size_t>(3001, text.size() - at);
      ASSERT_EQ(write(w, text.data() + at, n), static_cast<ssize_t>(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(w);
  });
  Outcome r = run("", 3, {}, nullptr, p[0]);
  writer.join();
  close(p[0]);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expected(sums, dots));
}

// A long case behind the head, read as it comes: its worker hands on its
// answers before it waits for more input, then goes on in fresh room, and
// what it handed on is written, after the head, as it was.
TEST(Pipeline, AnswersHandedOnBeforeAWaitStayAsTheyWere) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  gate.close();
  auto numbers = [](std::string& s, int from, int to) {
    for (int k = from; k < to; ++k) {
      s += ' ';
      s += static_cast<char>('1' + k % 9);
    }
  };
  std::string first = "1 -1\n30000", rest;
  numbers(first, 0, 20000);
  numbers(rest, 20000, 30000);
  rest += "\n0\n";
  std::string want = "-1\n";
  int64_t sum = 0;
  for (int k = 0; k < 30000; ++k)
    want += std::to_string(sum += k % 9 + 1) + "\n";
  std::thread feeder([&] {
    ASSERT_EQ(write(p[1], first.data(), first.size()),
              static_cast<ssize_t>(first.size()));
    gate.await(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(write(p[1], rest.data(), rest.size()),
              static_cast<ssize_t>(rest.size()));
    close(p[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    gate.let_through();
  });
  Outcome r = run("", 3, {}, nullptr, p[0]);
  feeder.join();
  close(p[0]);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, want);
}

// Threads that cannot start: without the writer or any worker, one job
// answers; with some workers missing, the others do; the same bytes.
std::atomic<int> starts{0}, fail_from{0}, fail_first{0};
int spawn(pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* arg) {
  int n = starts++;
  if (n < fail_first || (fail_from > 0 && n >= fail_from)) return EAGAIN;
  return pthread_create(t, a, f, arg);
}
TEST(Pipeline, ThreadsThatCannotStart) {
  std::vector<std::string> in;
  std::vector<int64_t> sums;
  std::vector<int> dots;
  for (int k = 0; k < 500; ++k) {
    in.push_back("1 " + std::to_string(k % 1000));
    sums.push_back(k % 1000);
    dots.push_back(0);
  }
  filter::Tuning t;
  t.spawn = spawn;
  t.job_input = 32;
  for (auto [first, from] :
       {std::pair{1, 0}, std::pair{0, 1}, std::pair{0, 3}}) {
    starts = 0;
    fail_first = first;  // the writer starts first
    fail_from = from;    // and the workers after it
    Outcome r = run(cases(in), 4, t);
    EXPECT_EQ(r.status, 0) << first << " " << from;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected(sums, dots));
  }
}

// The writer meets an exception: one line, and the run ends.
TEST(Pipeline, AnExceptionInTheWriter) {
  Broken out(0, true);
  Outcome r = run(cases({"1 1", "1 2", "1 3"}), 3, {}, &out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sums: internal error: the sink broke\n");
}

// A worker that does not end its cases is caught at once, on the one-thread
// path, on the threaded one, and with a long case answered a line at a time.
TEST(PipelineDeathTest, AWorkerMustEndEachCase) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string many = cases({"2 1 2", "1 5", "3 1 1 1"});
  std::string one = "1000";
  for (int k = 0; k < 1000; ++k) one += " 7";
  one = cases({one});
  for (int jobs : {1, 3}) {
    for (const std::string* in : {&many, &one}) {
      EXPECT_DEATH(
          {
            SumWorker::forgets = true;
            run(*in, jobs, {});
          },
          "harness: a worker ended 0 of the [0-9]+ cases it answered")
          << jobs;
    }
  }
}

}  // namespace
