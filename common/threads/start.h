// The pipeline's threads: made, started outside any lock (without the
// writer or any worker, one job answers instead), and each entered through
// guarded(), which catches everything so that a run ends with one line.
#pragma once

#include "common/threads/jobs.h"

namespace filter {

template <class F>
std::unique_ptr<Pipeline<F>> Pipeline<F>::make(int jobs, Sink& out,
                                               Faults& faults, const Options& o,
                                               Ledger& ledger,
                                               const Tuning* tuning) {
  // No more workers than the processors this process may use: each more
  // would set up tables of its own and wait for a processor. The tests
  // ask for every job, to meet more interleavings on a small machine.
  if (tuning == nullptr || !tuning->every_job)
    jobs = std::min(jobs, processors());
  if (jobs < 2) return nullptr;
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  std::unique_ptr<Pipeline> p;
  try {
    p.reset(new Pipeline(jobs, out, faults, o, ledger, tuning, wake));
  } catch (...) {
    close(wake[0]);  // the destructor that closes them never runs
    close(wake[1]);
    throw;
  }
  if (!p->start()) return nullptr;
  return p;
}

template <class F>
Pipeline<F>::Pipeline(int jobs, Sink& out, Faults& faults, const Options& o,
                      Ledger& ledger, const Tuning* tuning,
                      const int (&wake)[2])
    : out_(out),
      faults_(faults),
      strict_(o.strict),
      explain_(o.explain),
      ledger_(ledger),
      kept_(ledger.kept()),
      tuning_(tuning != nullptr ? *tuning : Tuning{}),
      budget_(jobs),
      wake_{wake[0], wake[1]} {
  if (tuning_.input_limit != 0) budget_.limit_input(tuning_.input_limit);
  if (tuning_.answers_limit != 0) budget_.limit_answers(tuning_.answers_limit);
  for (int w = 0; w < jobs; ++w) lanes_.push_back(std::make_unique<Lane>(this));
  // A helper that took a request and could not say so would leave its
  // owner waiting: its place is made now.
  helping_.reserve(lanes_.size());
  Blocks::shared().huge(true);
}

template <class F>
bool Pipeline<F>::start() {
  auto spawn = [&](pthread_t& t, void* (*f)(void*), void* arg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, kStack);
    int err = tuning_.spawn != nullptr ? tuning_.spawn(&t, &attr, f, arg)
                                       : pthread_create(&t, &attr, f, arg);
    pthread_attr_destroy(&attr);
    return err == 0;
  };
  writer_started_ = spawn(writer_, enter_writer, this);
  if (!writer_started_) return false;
  int workers = 0;
  for (auto& lane : lanes_) {
    lane->started = spawn(lane->thread, enter_worker, lane.get());
    workers += lane->started;
  }
  if (workers > 0) return true;
  finish();
  return false;
}

template <class F>
void* Pipeline<F>::enter_worker(void* lane) {
  Lane* l = static_cast<Lane*>(lane);
  l->owner->guarded([&] { l->owner->work(*l); });
  return nullptr;
}
template <class F>
void* Pipeline<F>::enter_writer(void* self) {
  auto* p = static_cast<Pipeline*>(self);
  p->guarded([&] { p->write_loop(); });
  return nullptr;
}
template <class F>
template <class Body>
void Pipeline<F>::guarded(Body body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    // Its line now, and nothing after it: what is not yet written is
    // dropped, so no later line may be said.
    std::lock_guard lock(m_);
    faults_.no_memory();
    stop_all();
  } catch (const std::exception& e) {
    failed_thread(e.what());
  } catch (...) {
    failed_thread("an unknown exception");
  }
}
template <class F>
void Pipeline<F>::failed_thread(const char* what) {
  try {
    faults_.fatal(
        render(faults_.program(),
               Diagnostic::plain(std::string("internal error: ") + what)));
  } catch (...) {
    faults_.no_memory();
  }
  std::lock_guard lock(m_);
  stop_all();
}

}  // namespace filter
