// The hand-over from job threads to the interface thread: closures arrive there in the order
// each thread posted them, none is lost or run off the interface thread, a window that went
// meanwhile (or moved on) gets none, and a modal loop opened by one closure does not hold up
// the ones behind it.

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "gui/gui_fixture.h"
#include "ui/job_runner.h"

namespace tarvel::gui_test {
namespace {

class InterfaceQueueTest : public testing::Test {
  protected:
    void SetUp() override { EnsureApplication(); }
};

TEST_F(InterfaceQueueTest, ClosuresFromManyThreadsArriveInOrderOnTheInterfaceThread) {
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    QObject window;
    const base::Poster post = ui::QueuedPoster(&window);
    std::map<int, std::vector<int>> arrived;  // interface thread only
    std::atomic<bool> offThread{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                post([&, t, i] {
                    offThread = offThread || QThread::currentThread() != qApp->thread();
                    arrived[t].push_back(i);
                });
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(WaitFor([&] {
        size_t total = 0;
        for (const auto& [t, values] : arrived) {
            total += values.size();
        }
        return total == size_t{kThreads} * kEach;
    }));
    EXPECT_FALSE(offThread);
    for (const auto& [t, values] : arrived) {
        for (int i = 0; i < kEach; ++i) {
            ASSERT_EQ(values[i], i) << "thread " << t;
        }
    }
}

TEST_F(InterfaceQueueTest, ClosuresForAGoneOrUnwantingWindowAreDropped) {
    auto gone = std::make_unique<QObject>();
    bool wanted = false;
    QObject moved;
    std::vector<std::string> ran;
    const base::Poster toGone = ui::QueuedPoster(gone.get());
    const base::Poster toMoved = ui::QueuedPoster(&moved, [&] { return wanted; });
    QObject live;
    const base::Poster toLive = ui::QueuedPoster(&live);
    // Posted from a job's thread, the posters' last copies let go there too.
    std::thread([&, toGone, toMoved, toLive] {
        toGone([&] { ran.push_back("gone"); });
        toMoved([&] { ran.push_back("moved"); });
        toLive([&] { ran.push_back("live"); });
    }).join();
    gone.reset();
    ASSERT_TRUE(WaitFor([&] { return !ran.empty(); }));
    wanted = true;
    toMoved([&] { ran.push_back("moved, wanted again"); });
    ASSERT_TRUE(WaitFor([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"live", "moved, wanted again"}));
}

TEST_F(InterfaceQueueTest, AModalLoopInAClosureLetsTheLaterOnesRun) {
    QObject window;
    const base::Poster post = ui::QueuedPoster(&window);
    std::vector<int> ran;
    post([&] {
        ran.push_back(1);
        // A modal dialog's loop, ended by a closure posted behind this one.
        QEventLoop loop;
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);  // so that a fault fails, not hangs
        std::thread([&] {
            post([&] { ran.push_back(2); });
            post([&] { loop.quit(); });
        }).join();
        loop.exec();
        ran.push_back(3);
    });
    ASSERT_TRUE(WaitFor([&] { return ran.size() == 3; }, 5000));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace tarvel::gui_test
