#include "ui/job_runner.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace tarvel::ui {

base::Poster QueuedPoster(QObject* context, std::function<bool()> wanted) {
    // Queued to the application, which outlives every window, and dropped there when the
    // window has gone meanwhile: a job may still end after the window that started it.
    QPointer<QObject> target(context);
    return [target, wanted = std::move(wanted)](std::function<void()> closure) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target, wanted, closure = std::move(closure)] {
                if (target && (!wanted || wanted())) {
                    closure();
                }
            },
            Qt::QueuedConnection);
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
    // Set below, before the queued closure can run: both happen on the interface thread.
    auto self = std::make_shared<base::Job*>(nullptr);
    auto job = std::make_unique<base::Job>(
        std::move(name), std::move(work),
        [this, self, generation, done = std::move(done)](const base::Outcome& outcome) {
            // On the job's thread: the outcome goes to the interface thread, where the job,
            // at its very end by then, is let go.
            QMetaObject::invokeMethod(
                context_,
                [this, self, generation, done, outcome] {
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
                },
                Qt::QueuedConnection);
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
