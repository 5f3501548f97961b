#include "base/job.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

namespace tarvel::base {

bool JobControl::StopRequested() const {
    return job_.stopRequested_.load();
}

void JobControl::SetProgress(int64_t done, int64_t total) {
    job_.progressTotal_ = total;
    job_.progressDone_ = done;
}

bool JobControl::WaitWhilePaused() {
    std::unique_lock lock(job_.mutex_);
    job_.wake_.wait(lock, [this] { return !job_.paused_ || job_.stopRequested_.load(); });
    return !job_.stopRequested_.load();
}

const std::atomic<bool>& JobControl::StopFlag() const {
    return job_.stopRequested_;
}

bool JobControl::SleepFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(job_.mutex_);
    return !job_.wake_.wait_for(lock, duration, [this] { return job_.stopRequested_.load(); });
}

Job::Job(std::string name, Work work, EndHandler onEnd, JobPriority priority)
    : name_(std::move(name)),
      work_(std::move(work)),
      onEnd_(std::move(onEnd)),
      started_(std::chrono::steady_clock::now()),
      thread_([this, priority] { Body(priority); }) {}

Job::~Job() {
    RequestStop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Job::RequestStop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
}

void Job::SetPaused(bool paused) {
    {
        std::lock_guard lock(mutex_);
        paused_ = paused;
    }
    wake_.notify_all();
}

void Job::Body(JobPriority priority) {
    if (priority == JobPriority::Idle) {
        // SCHED_IDLE where the system allows it, else the lowest nice value for this thread.
        sched_param param{};
        if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0) {
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
        }
    }
    JobControl control(*this);
    Outcome outcome;
    try {
        outcome = work_(control);
    } catch (const std::exception& e) {
        // Work that runs out of memory on a damaged card must not take the program down.
        outcome = Outcome::Failure(e.what());
    } catch (...) {
        outcome = Outcome::Failure("unexpected error");
    }
    {
        std::lock_guard lock(mutex_);
        result_ = outcome;
    }
    if (onEnd_) {
        onEnd_(outcome);
    }
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    wake_.notify_all();
}

bool Job::WaitForEnd(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, timeout, [this] { return ended_.load(); });
}

void Job::WaitForEnd() const {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return ended_.load(); });
}

Outcome Job::Result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

int32_t Job::Percent() const {
    const int64_t total = progressTotal_.load();
    const int64_t done = progressDone_.load();
    if (total <= 0 || done <= 0) {
        return 0;
    }
    if (done >= total) {
        return 100;
    }
    return static_cast<int32_t>(done * 100 / total);
}

std::string MinutesSecondsText(std::chrono::milliseconds duration) {
    const long long seconds = duration.count() / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

std::optional<std::chrono::milliseconds> Job::TimeLeft() const {
    const int64_t total = progressTotal_.load();
    const int64_t done = progressDone_.load();
    if (total <= 0 || done <= 0) {
        return std::nullopt;
    }
    if (done >= total) {
        return std::chrono::milliseconds(0);
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started_);
    const double perUnit = static_cast<double>(elapsed.count()) / static_cast<double>(done);
    return std::chrono::milliseconds(
        static_cast<int64_t>(perUnit * static_cast<double>(total - done)));
}

}  // namespace tarvel::base
