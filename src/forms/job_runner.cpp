#include "forms/job_runner.h"

#include <QMetaObject>

#include <algorithm>

namespace tarvel::forms {

base::Poster QueuedPoster(QObject* context, std::function<bool()> wanted) {
    return [context, wanted = std::move(wanted)](std::function<void()> closure) {
        QMetaObject::invokeMethod(
            context,
            [wanted, closure = std::move(closure)] {
                if (!wanted || wanted()) {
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

}  // namespace tarvel::forms
