#include "base/job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

using tarvel::base::Job;
using tarvel::base::JobControl;
using tarvel::base::Outcome;
using tarvel::base::Status;
using namespace std::chrono_literals;

namespace {

// Work of `steps` steps that looks at the stop request between them, as card work does.
Job::Work Steps(int steps, std::atomic<int>* reached) {
    return [steps, reached](JobControl& control) {
        for (int i = 0; i < steps; ++i) {
            if (control.StopRequested()) {
                return Outcome::Stop("stopped at " + std::to_string(i));
            }
            control.SetProgress(i + 1, steps);
            *reached = i + 1;
            control.SleepFor(1ms);
        }
        return Outcome::Success("done");
    };
}

}  // namespace

TEST(Job, RunsToItsEndAndKeepsTheOutcome) {
    std::atomic<int> reached{0};
    Outcome seen;
    std::atomic<bool> handled{false};
    Job job("steps", Steps(5, &reached), [&](const Outcome& o) {
        seen = o;
        handled = true;
    });
    ASSERT_TRUE(job.WaitForEnd(10s));
    EXPECT_TRUE(handled.load());
    EXPECT_TRUE(job.Ended());
    EXPECT_EQ(job.Result().status, Status::Done);
    EXPECT_EQ(job.Result().message, "done");
    EXPECT_EQ(seen.message, "done");
    EXPECT_EQ(job.Percent(), 100);
    EXPECT_EQ(job.TimeLeft(), 0ms);
    EXPECT_EQ(job.Name(), "steps");
}

TEST(Job, AStopRequestEndsTheWorkAtItsNextLook) {
    std::atomic<int> reached{0};
    Job job("long", Steps(1'000'000, &reached));
    while (reached.load() < 3) {
        std::this_thread::sleep_for(1ms);
    }
    job.RequestStop();
    ASSERT_TRUE(job.WaitForEnd(10s));
    EXPECT_EQ(job.Result().status, Status::Stopped);
    EXPECT_LT(reached.load(), 1'000'000);
}

TEST(Job, DestroyingARunningJobStopsAndJoinsIt) {
    std::atomic<int> reached{0};
    {
        Job job("long", Steps(1'000'000, &reached));
        std::this_thread::sleep_for(5ms);
    }
    const int after = reached.load();
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(reached.load(), after);
}

TEST(Job, CoreLoopsSeeTheStopRequestThroughTheFlag) {
    // A loop written against a flag (the records walk, a conversion) ends on the job's stop.
    std::atomic<bool> looping{false};
    Job job("flag", [&](JobControl& control) {
        const std::atomic<bool>& stop = control.StopFlag();
        looping = true;
        while (!stop.load()) {
            std::this_thread::sleep_for(1ms);
        }
        return Outcome::Stop();
    });
    while (!looping.load()) {
        std::this_thread::sleep_for(1ms);
    }
    job.RequestStop();
    ASSERT_TRUE(job.WaitForEnd(10s));
    EXPECT_TRUE(job.Result().IsStopped());
}

TEST(Outcome, AFailureCarriesItsTextCodeAndDetail) {
    const Outcome failed = Outcome::Failure("An error occured during conversion: 8734", 8734,
                                            "a box could not be written");
    EXPECT_TRUE(failed.IsFailed());
    EXPECT_EQ(failed.code, 8734);
    EXPECT_EQ(failed.detail, "a box could not be written");
    // A Poster left empty runs the closure at once.
    bool ran = false;
    tarvel::base::Post({}, [&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(Job, AThrowingWorkIsAFailureNotACrash) {
    Job job("throws", [](JobControl&) -> Outcome { throw std::runtime_error("out of room"); });
    job.WaitForEnd();
    EXPECT_EQ(job.Result().status, Status::Failed);
    EXPECT_EQ(job.Result().message, "out of room");
}

TEST(Job, APausedJobWaitsUntilResumedOrStopped) {
    std::atomic<int> passes{0};
    Job job("paused", [&](JobControl& control) {
        while (control.WaitWhilePaused()) {
            ++passes;
            control.SleepFor(1ms);
        }
        return Outcome::Stop();
    });
    job.SetPaused(true);
    std::this_thread::sleep_for(5ms);
    const int paused = passes.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_LE(passes.load(), paused + 1);
    job.SetPaused(false);
    while (passes.load() < paused + 3) {
        std::this_thread::sleep_for(1ms);
    }
    job.SetPaused(true);
    job.RequestStop();  // a stop wakes a paused job too
    ASSERT_TRUE(job.WaitForEnd(10s));
    EXPECT_TRUE(job.Result().IsStopped());
}

TEST(Job, TimeLeftIsUnknownUntilProgressIsMade) {
    std::atomic<bool> go{false};
    Job job("slow", [&](JobControl& control) {
        control.SetProgress(0, 100);
        while (!go.load() && !control.StopRequested()) {
            control.SleepFor(1ms);
        }
        control.SetProgress(50, 100);
        control.SleepFor(20ms);
        return Outcome::Success();
    });
    EXPECT_FALSE(job.TimeLeft().has_value());
    go = true;
    while (job.ProgressDone() < 50) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(job.TimeLeft().has_value());
    EXPECT_EQ(job.Percent(), 50);
    job.WaitForEnd();
}
