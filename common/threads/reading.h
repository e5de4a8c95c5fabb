// The reading thread's state for one input: where the case being framed
// and the bytes in no job yet begin, the job of a case read as it comes or
// of the rest of the input, and the jobs it cuts of them, each in a slot.
#pragma once

#include "common/threads/jobs.h"

namespace filter {

// The reading thread's state for one input: the jobs it has made of it.
template <class F>
class Pipeline<F>::Reading {
 public:
  // Where a job may begin: a case's start, and what its reader needs there.
  struct Start {
    uint64_t at = 0;
    int64_t line = 1, column = 0;
    int before = -1;  // the byte before, and its column
    int64_t before_column = 0;
    Mark mark{};
    int64_t number = 0;  // checking: the case's number
  };

  Reading(Pipeline& p, std::shared_ptr<Input> in) : p_(p), in_(std::move(in)) {}

  // Where nothing was read: the first case begins (checking: false where
  // the run is to read no more).
  bool begin() {  // with m_ held
    case_ = pending_ = Start{};
    case_.mark = pending_.mark = frames.mark();
    if (!p_.ledger_.checking()) return true;
    case_.number = pending_.number = ++p_.cases_;
    return p_.ledger_.begins(case_.number, in_->base, 1, in_->label);
  }

  // A case ends where `next` begins (the framer has seen the byte there).
  // Checking: false where the run is to read no more.
  bool ended(Start next) {  // with m_ held
    uint64_t at = next.at;
    if (open_ != nullptr) {
      close_open(at);
      pending_ = next;
    } else if (at - pending_.at >= job_bytes()) {
      hand(next);
    }
    bool more = true;
    if (p_.ledger_.checking()) {  // cases are counted where they are checked
      more = p_.ledger_.ends(case_.number, in_->base + at);
      next.number = ++p_.cases_;
      more = p_.ledger_.begins(next.number, in_->base + at, next.line,
                               in_->label, more);
    }
    case_ = next;
    if (pending_.at == at) pending_ = case_;  // with its number
    return more;
  }

  // The framer stops: this case and the rest go to one job.
  void stopped() {  // with m_ held
    if (p_.tuning_.unframed != nullptr) ++*p_.tuning_.unframed;
    to_rest();
    extend();
  }

  // The bytes read so far go on: to the job of the case read as it comes,
  // to a new one where the case is long; and before a read that would wait
  // (waiting), every whole case and what there is of the next.
  // Where no slot is free, they wait for the next job made.
  void extend(bool waiting = false) {  // with m_ held
    if (open_ == nullptr && !rest_) {
      if (waiting) hand(case_);
      if (scanned > case_.at &&
          (waiting || scanned - case_.at >= Budget::kLong) && hand(case_)) {
        if (p_.slot_free()) {
          open_ = make(case_);
        } else {
          p_.slot_wanted_ = true;
        }
      }
    }
    if (open_ == nullptr) return;
    uint64_t at = rest_ ? in_->stream.filled() : scanned;
    if (at > open_->avail) {
      // Their lines were counted as they were framed, while at hand.
      p_.expect(rest_ || lines_.counted() >= at,
                "bytes handed on before their lines were counted");
      hold(*open_, at);
      open_->avail = at;
      pending_.at = at;
      in_->stream.handed(at);
      if (open_->lane != nullptr) open_->lane->cv.notify_one();
    }
  }

  // The input ends, or a read of it failed (broken), or reading stops
  // (broken: nothing is said of what is cut there): the rest to one job.
  void end(bool broken) {  // with m_ held
    in_->stream.end();
    if (!rest_) to_rest();
    extend();
    open_->final = true;
    open_->broken = broken;
    if (open_->lane != nullptr) open_->lane->cv.notify_one();
  }

  Job* rest_job() const { return rest_ ? open_.get() : nullptr; }
  // The slots that end() and stopped() take: the whole cases not yet in a
  // job, and the job of the rest.
  std::size_t slots_to_end() const {
    if (open_ != nullptr) return 0;
    return pending_.at < case_.at ? 2 : 1;
  }
  // Whether bytes framed are in no job yet (no slot was free for them).
  bool unhanded() const {
    return open_ == nullptr && !rest_ && pending_.at < scanned;
  }

  // The case ends that framing without the lock passes on to ended(): those
  // that close a long case, cut a job (as ended() cuts, by the size when
  // framing began) or are checked; the others change nothing but where the
  // case in progress begins.
  class Cuts {
   public:
    Cuts(uint64_t pending, bool open, bool all, std::size_t job)
        : pending_(pending), open_(open), all_(all), job_(job) {}
    bool tell(uint64_t at) {
      if (!all_ && !open_ && at - pending_ < job_) return false;
      pending_ = at;
      open_ = false;
      return true;
    }

   private:
    uint64_t pending_;
    bool open_, all_;
    std::size_t job_;
  };
  // The reader's own state, read without the lock.
  Cuts cuts() const {
    return {pending_.at, open_ != nullptr, p_.ledger_.checking(), job_bytes()};
  }

 private:
  // The case being read and the rest of the input go to one job, which
  // reads on to the input's end.
  void to_rest() {  // with m_ held: slots_to_end() slots free
    if (open_ == nullptr) {
      bool handed = hand(case_);
      p_.expect(handed && p_.slot_free(),
                "the rest of an input without a slot");
      open_ = make(case_);
    }
    open_->rest = true;
    open_->open = false;
    open_->to = UINT64_MAX;
    rest_ = true;
  }

 public:
  int64_t case_number() const { return case_.number; }
  // Lines counted as far as framed.
  int64_t line() const { return lines_.line(); }

  Frames frames;
  uint64_t scanned = 0;  // bytes framed

  // The start of a case at `at`, the bytes before it still at hand.
  Start start_at(uint64_t at, const Mark& mark) {  // with m_ held
    count_to(at);
    return here(mark);
  }
  // Counts the lines of the n bytes at p, the next framed: without the
  // lock, since they are the reader's own until it hands them on.
  void count(const char* p, std::size_t n) { lines_.count(p, n); }
  void count_to(uint64_t at) {  // with m_ held
    lines_.advance(in_->stream, at);
    p_.expect(lines_.counted() == at, "lines counted past what was framed");
  }
  // The start of a case where the bytes counted end.
  Start here(const Mark& mark) const {
    uint64_t at = lines_.counted();
    Start s;
    s.at = at;
    s.line = lines_.line();
    s.column = lines_.column(at);
    if (at > 0) {
      s.before = lines_.last();
      s.before_column = lines_.before_column(at);
    }
    s.mark = mark;
    return s;
  }

 private:
  // The input bytes of a job of whole cases: what makes answers of about
  // Budget::kJobAnswers by the ratio seen so far.
  std::size_t job_bytes() const {
    if (p_.tuning_.job_input != 0) return p_.tuning_.job_input;
    uint64_t in = p_.input_seen_.load(std::memory_order_relaxed);
    uint64_t out = p_.answers_seen_.load(std::memory_order_relaxed);
    if (in < Budget::kJobInput) return Budget::kJobLeast * 4;
    uint64_t bytes = Budget::kJobAnswers * in / std::max<uint64_t>(out, 1);
    return static_cast<std::size_t>(
        std::clamp<uint64_t>(bytes, Budget::kJobLeast, Budget::kJobInput));
  }
  // A job of the whole cases from the pending start to where `next` begins,
  // which is pending then; false where no slot is free (they join the next
  // job made).
  bool hand(const Start& next) {
    uint64_t to = next.at;
    if (pending_.at >= to) {
      pending_ = next;
      return true;
    }
    if (!p_.slot_free()) {
      p_.slot_wanted_ = true;
      return false;
    }
    std::shared_ptr<Job> j = make(pending_, false);
    j->to = to;
    j->final = true;
    // The byte after its last case shows that case's last number ends.
    uint64_t avail = std::min(to + 1, in_->stream.filled());
    hold(*j, avail);
    j->avail = avail;
    pending_ = next;
    in_->stream.handed(to);
    return true;
  }
  std::shared_ptr<Job> make(const Start& s, bool open = true) {
    std::shared_ptr<Job> j = p_.add_job(in_);
    j->from = j->pulled = j->avail = s.at;
    j->open = open;
    j->line = s.line;
    j->column = s.column;
    j->before = s.before;
    j->before_column = s.before_column;
    j->mark = s.mark;
    j->first_case = s.number;
    j->held_first = j->held_end =
        static_cast<std::size_t>(s.at / Stream::kBlock);
    return j;
  }
  // Job j will read up to `to`: the blocks are held (not for a job that is
  // done: it reads no more).
  void hold(Job& j, uint64_t to) {
    if (j.done) return;
    while (j.held_end * Stream::kBlock < to) in_->stream.take(j.held_end++);
  }
  void close_open(uint64_t at) {
    Job& j = *open_;
    j.to = at;
    j.open = false;
    j.final = true;
    uint64_t avail = std::min(at + 1, in_->stream.filled());
    hold(j, avail);
    j.avail = std::max(j.avail, avail);
    pending_.at = at;
    in_->stream.handed(at);
    if (j.lane != nullptr) j.lane->cv.notify_one();
    open_ = nullptr;
  }

  Pipeline& p_;
  std::shared_ptr<Input> in_;
  Lines lines_;
  Start case_;     // where the case being framed begins
  Start pending_;  // where the bytes not yet in a job begin
  // The job of the case read as it comes, or of the rest; once done, it is
  // left alone.
  std::shared_ptr<Job> open_;
  bool rest_ = false;  // the rest of the input goes to open_
};

}  // namespace filter
