#include "ui/job_runner.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace tarvel::ui {
namespace {

// The closures on their way to the interface thread. One for the process, never destroyed:
// a job still ending while the program goes may post into it after every window is gone.
class InterfaceQueue {
  public:
    static InterfaceQueue& Get() {
        static auto* queue = new InterfaceQueue;
        return *queue;
    }

    // Any thread.
    void Post(std::function<void()> closure) {
        {
            std::lock_guard lock(mutex_);
            closures_.push_back(std::move(closure));
        }
        const uint64_t one = 1;
        // Only a full counter refuses, and then the interface thread has a wake-up waiting.
        while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    // Interface thread: the event loop there watches the eventfd from now on.
    void Attach() {
        if (notifier_ || !QCoreApplication::instance() ||
            QThread::currentThread() != QCoreApplication::instance()->thread()) {
            return;
        }
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { Drain(); });
    }

  private:
    InterfaceQueue() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ < 0) {
            std::perror("tarvel: eventfd");
            std::abort();
        }
    }

    // One closure at a time, each taken under the lock: a closure that runs a nested event
    // loop (a modal dialog) lets the later ones run in that loop, in their order.
    void Drain() {
        uint64_t count = 0;
        while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
        }
        for (;;) {
            std::function<void()> closure;
            {
                std::lock_guard lock(mutex_);
                if (closures_.empty()) {
                    return;
                }
                closure = std::move(closures_.front());
                closures_.pop_front();
            }
            closure();
        }
    }

    const int fd_;
    QPointer<QSocketNotifier> notifier_;  // interface thread only
    std::mutex mutex_;
    std::deque<std::function<void()>> closures_;  // guarded by mutex_
};

// Tells whether its owner still exists, to closures that may outlive it. A child of the
// owner, so it goes with it; its flag is read and cleared on the interface thread only, and
// unlike a QPointer it can be let go of on any thread (a job's last copy of a poster ends
// on the job's thread).
class Lifetime final : public QObject {
  public:
    explicit Lifetime(QObject* owner) : QObject(owner) {}
    ~Lifetime() override { *alive_ = false; }
    static std::shared_ptr<const bool> Of(QObject* owner) {
        for (QObject* child : owner->children()) {
            if (auto* lifetime = dynamic_cast<Lifetime*>(child)) {
                return lifetime->alive_;
            }
        }
        return (new Lifetime(owner))->alive_;
    }

  private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

base::Poster QueuedPoster(QObject* context, std::function<bool()> wanted) {
    // A job may still end after the window that started it: what it hands over is dropped
    // then, on the interface thread, where the window's end is known.
    struct Target {
        std::shared_ptr<const bool> alive;
        std::function<bool()> wanted;
    };
    auto target = std::make_shared<const Target>(Target{Lifetime::Of(context), std::move(wanted)});
    InterfaceQueue& queue = InterfaceQueue::Get();
    queue.Attach();
    return [target, &queue](std::function<void()> closure) {
        queue.Post([target, closure = std::move(closure)] {
            if (*target->alive && (!target->wanted || target->wanted())) {
                closure();
            }
        });
    };
}

JobRunner::~JobRunner() {
    StopAll();
    jobs_.clear();
}

base::Job* JobRunner::Start(std::string name, base::Job::Work work,
                            std::function<void(const base::Outcome&)> done,
                            base::JobPriority priority) {
    const uint64_t generation = generation_;
    // Set below, before the closure posted at the job's end can run: both happen on the
    // interface thread.
    auto self = std::make_shared<base::Job*>(nullptr);
    auto job = std::make_unique<base::Job>(
        std::move(name), std::move(work),
        [this, self, generation, done = std::move(done),
         post = QueuedPoster(context_)](const base::Outcome& outcome) {
            // On the job's thread: the outcome goes to the interface thread, where the job,
            // at its very end by then, is let go.
            post([this, self, generation, done, outcome] {
                std::unique_ptr<base::Job> ended;
                for (auto& j : jobs_) {
                    if (j.get() == *self) {
                        ended = std::move(j);
                    }
                }
                std::erase(jobs_, nullptr);
                ended.reset();
                if (generation == generation_ && done) {
                    done(outcome);
                }
            });
        },
        priority);
    *self = job.get();
    jobs_.push_back(std::move(job));
    return jobs_.back().get();
}

void JobRunner::StopAll() {
    ++generation_;
    for (auto& job : jobs_) {
        job->RequestStop();
    }
}

void JobRunner::WaitAll() {
    for (auto& job : jobs_) {
        job->WaitForEnd();
    }
}

}  // namespace tarvel::ui
