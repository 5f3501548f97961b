#pragma once
// How long the interface thread's event loop went without a turn: a thread of the probe
// posts a small event to the loop every few milliseconds (one at a time) and the probe notes
// how long each took to be handled. The longest of these waits is the longest stall the user
// could have felt: no repaint, no key, no timer during it. Figures are kept per named step
// (the stall benchmark marks its steps) and for the whole run. Off unless started: the
// program starts it with TARVEL_STALL_PROBE=FILE and writes its figures to FILE at the end.

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/job.h"

namespace tarvel::app {

class StallProbe : public QObject {
  public:
    struct Step {
        std::string name;
        std::chrono::milliseconds longest{0};
        std::chrono::milliseconds length{0};
    };

    // Starts probing the event loop of the thread it is made on (the interface thread).
    explicit StallProbe(std::chrono::milliseconds period = std::chrono::milliseconds(5));
    ~StallProbe() override;

    // Ends the current step (if any) and begins one named `name`.
    void BeginStep(const std::string& name);
    // Ends the current step; its figures.
    Step EndStep();
    std::chrono::milliseconds LongestOfRun() const { return longestOfRun_; }
    const std::vector<Step>& Steps() const { return steps_; }

    // "STEP\tLONGEST-MS\tLENGTH-MS" lines, one per step and a last one for the whole run.
    std::string Report() const;
    bool WriteReport(const std::string& path) const;

  private:
    void Ping();
    void Handled(std::chrono::steady_clock::time_point posted);

    std::chrono::milliseconds period_;
    std::vector<Step> steps_;
    bool inStep_ = false;
    std::chrono::steady_clock::time_point stepStart_;
    std::chrono::milliseconds longestOfStep_{0};
    std::chrono::milliseconds longestOfRun_{0};
    std::chrono::steady_clock::time_point runStart_;
    base::Poster post_;  // to the interface thread

    std::mutex mutex_;
    std::condition_variable wake_;
    bool outstanding_ = false;  // guarded by mutex_
    bool stop_ = false;         // guarded by mutex_
    std::thread pinger_;        // last
};

// Starts the probe when TARVEL_STALL_PROBE names a file; it writes its report there when
// the application ends.
void StartStallProbeFromEnvironment();

}  // namespace tarvel::app
