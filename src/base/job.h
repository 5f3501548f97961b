#pragma once
// The job contract: every piece of long card work (marking, the records walk, a conversion,
// the thumbnails, a rescue scan, a single card write that may be slow) runs as a Job on a
// thread of its own. A front end starts it, reads its progress, may ask it to stop, waits
// for its end or is told of it, and then reads one Outcome. The work itself sees only a
// JobControl: whether a stop was requested, where to report progress, and where to wait.
//
// Two ways to make a job:
//  - a plain Job over a function: `Job job("clear", [&](JobControl& c) { ...; return o; });`
//  - a class that holds its state and a Job as its last member, so the thread starts once
//    everything it uses exists and is joined before any of it is destroyed.
// The work starts when the Job is constructed. Destroying a Job requests a stop and waits
// for the work to return; a front end that must not wait hands the Job to a thread that
// does (the windows' retirement).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/outcome.h"

namespace tarvel::base {

class Job;

// "M:SS" for a time left, the way both front ends show it (minutes not wrapped at an hour).
std::string MinutesSecondsText(std::chrono::milliseconds duration);

// What the work of a job sees of it. Safe to call from the job's thread only.
class JobControl {
  public:
    // Whether a stop has been requested; long work looks at it between steps and then
    // returns Outcome::Stop() (or a failure) promptly.
    bool StopRequested() const;
    // `done` of `total` units (sectors, slots, records, percent); total 0 means unknown.
    void SetProgress(int64_t done, int64_t total);
    // Blocks while the job is paused. False when a stop was requested.
    bool WaitWhilePaused();
    // Sleeps up to `duration`, waking at once on a stop request. False when one came.
    bool SleepFor(std::chrono::milliseconds duration);
    // The stop request as a flag, for core loops written against one (the records walk, a
    // conversion) that are also run without a job, by tests and fuzzers.
    const std::atomic<bool>& StopFlag() const;

  private:
    friend class Job;
    explicit JobControl(Job& job) : job_(job) {}
    Job& job_;
};

// Runs a closure on a front end's own thread, in the order given: the windows queue it to the
// interface thread. An empty Poster stands for running it at once on the calling thread (a
// front end that only reads what a job made after waiting for its end).
using Poster = std::function<void(std::function<void()>)>;
inline void Post(const Poster& post, std::function<void()> closure) {
    if (post) {
        post(std::move(closure));
    } else {
        closure();
    }
}

enum class JobPriority {
    Normal,
    Idle,  // gives way to everything else on the machine (the walk, conversions, pictures)
};

class Job {
  public:
    using Work = std::function<Outcome(JobControl&)>;
    // Runs on the job's thread, once, with the outcome, before Ended() turns true.
    using EndHandler = std::function<void(const Outcome&)>;

    Job(std::string name, Work work, EndHandler onEnd = {},
        JobPriority priority = JobPriority::Normal);
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    const std::string& Name() const { return name_; }

    // Asks the work to stop; it returns at its next look at StopRequested. Any thread.
    void RequestStop();
    bool StopRequested() const { return stopRequested_.load(); }
    // A paused job goes on with the step it is in, then waits in WaitWhilePaused.
    void SetPaused(bool paused);

    // The work has returned and the end handler has run.
    bool Ended() const { return ended_.load(); }
    // Waits for the end; true once ended, false when `timeout` passed first.
    bool WaitForEnd(std::chrono::milliseconds timeout) const;
    void WaitForEnd() const;
    // The end result: valid once Ended() (until then a Done outcome with no text).
    Outcome Result() const;

    int64_t ProgressDone() const { return progressDone_.load(); }
    int64_t ProgressTotal() const { return progressTotal_.load(); }
    // 0..100 from the progress units; 0 while the total is unknown.
    int32_t Percent() const;
    // An estimate of the time left at the rate so far; none until some progress was made.
    std::optional<std::chrono::milliseconds> TimeLeft() const;

  private:
    friend class JobControl;
    void Body(JobPriority priority);

    std::string name_;
    Work work_;
    EndHandler onEnd_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> ended_{false};
    std::atomic<int64_t> progressDone_{0};
    std::atomic<int64_t> progressTotal_{0};
    std::chrono::steady_clock::time_point started_;
    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;
    bool paused_ = false;  // guarded by mutex_
    Outcome result_;       // guarded by mutex_
    std::thread thread_;   // last: starts once everything above exists
};

}  // namespace tarvel::base
