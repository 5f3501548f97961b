#pragma once
// Card work of a window runs as base::Jobs (base/job.h), never on the interface thread. This
// is the windows' side of the job contract: the one hand-over of closures from any thread to
// the interface thread, and a runner that starts jobs for a window and hands each one's
// Outcome to it there. Neither ever waits for a job while the window lives.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/job.h"
#include "base/outcome.h"

namespace tarvel::ui {

// Runs closures on the interface thread, in the order they were posted, from any thread, for
// `context` (made on the interface thread, once a QApplication exists): `wanted`, when given,
// is asked there just before each closure runs; a closure is dropped when it says no (the
// window has moved on, for example to another card), and when `context` has been destroyed
// meanwhile. Every poster shares one queue of ours under a mutex; an eventfd wakes the
// interface thread's event loop, which takes the closures from it: no Qt call is made off the
// interface thread. (Qt's own hand-over, a queued call, locks inside Qt, where
// ThreadSanitizer cannot see it in a Qt built without it; everything a job handed over then
// looked like a data race.)
base::Poster QueuedPoster(QObject* context, std::function<bool()> wanted = {});

class JobRunner {
  public:
    explicit JobRunner(QObject* context) : context_(context) {}
    // Stops every job and waits for it: the window is going.
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Starts `work` as a job; `done` receives its outcome on the interface thread, unless
    // StopAll came first. The job lives until its outcome has been handed over.
    base::Job* Start(std::string name, base::Job::Work work,
                     std::function<void(const base::Outcome&)> done,
                     base::JobPriority priority = base::JobPriority::Normal);
    // Asks every job to stop; their outcomes are not handed over any more.
    void StopAll();
    // A job started here has not handed over its outcome yet.
    bool Busy() const { return !jobs_.empty(); }
    // Waits for every job to end (tests).
    void WaitAll();

  private:
    QObject* context_;
    uint64_t generation_ = 0;
    std::vector<std::unique_ptr<base::Job>> jobs_;
};

}  // namespace tarvel::ui
