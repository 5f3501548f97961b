#include "app/stall_probe.h"

#include <QCoreApplication>

#include <cstdio>
#include <fstream>
#include <memory>

#include "ui/job_runner.h"

namespace tarvel::app {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

StallProbe::StallProbe(milliseconds period)
    : period_(period), runStart_(Clock::now()), post_(ui::QueuedPoster(this)) {
    pinger_ = std::thread([this] { Ping(); });
}

StallProbe::~StallProbe() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    pinger_.join();
}

void StallProbe::Ping() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        outstanding_ = true;
        const Clock::time_point posted = Clock::now();
        post_([this, posted] { Handled(posted); });
        // One probe event at a time: the next is posted once this one was handled.
        wake_.wait(lock, [this] { return stop_ || !outstanding_; });
        wake_.wait_for(lock, period_, [this] { return stop_; });
    }
}

void StallProbe::Handled(Clock::time_point posted) {
    const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - posted);
    longestOfRun_ = std::max(longestOfRun_, waited);
    if (inStep_) {
        longestOfStep_ = std::max(longestOfStep_, waited);
    }
    {
        std::lock_guard lock(mutex_);
        outstanding_ = false;
    }
    wake_.notify_all();
}

void StallProbe::BeginStep(const std::string& name) {
    if (inStep_) {
        EndStep();
    }
    steps_.push_back({name, milliseconds(0), milliseconds(0)});
    inStep_ = true;
    stepStart_ = Clock::now();
    longestOfStep_ = milliseconds(0);
}

StallProbe::Step StallProbe::EndStep() {
    if (!inStep_ || steps_.empty()) {
        return {};
    }
    // A stall still going on when the step ends counts for it.
    QCoreApplication::processEvents();
    inStep_ = false;
    Step& step = steps_.back();
    step.longest = longestOfStep_;
    step.length = std::chrono::duration_cast<milliseconds>(Clock::now() - stepStart_);
    return step;
}

std::string StallProbe::Report() const {
    std::string text;
    char line[256];
    for (const Step& step : steps_) {
        std::snprintf(line, sizeof line, "%s\t%lld\t%lld\n", step.name.c_str(),
                      static_cast<long long>(step.longest.count()),
                      static_cast<long long>(step.length.count()));
        text += line;
    }
    std::snprintf(line, sizeof line, "run\t%lld\t%lld\n",
                  static_cast<long long>(longestOfRun_.count()),
                  static_cast<long long>(
                      std::chrono::duration_cast<milliseconds>(Clock::now() - runStart_).count()));
    text += line;
    return text;
}

bool StallProbe::WriteReport(const std::string& path) const {
    std::ofstream out(path, std::ios::trunc);
    out << Report();
    return static_cast<bool>(out);
}

void StartStallProbeFromEnvironment() {
    const QByteArray file = qgetenv("TARVEL_STALL_PROBE");
    if (file.isEmpty() || !QCoreApplication::instance()) {
        return;
    }
    auto* probe = new StallProbe();
    const std::string path = file.toStdString();
    QObject::connect(
        QCoreApplication::instance(), &QCoreApplication::aboutToQuit, probe, [probe, path] {
            if (!probe->WriteReport(path)) {
                std::fprintf(stderr, "tarvel: cannot write the stall report %s\n", path.c_str());
            }
            delete probe;
        });
}

}  // namespace tarvel::app
