// The window walk: damaged cards, made here, opened in the real windows, and walked as a user
// walks them: the records list, the dumps, the battery export and the block list, the preview
// with its keys and its frame analysis, and every window closed again. Each step has a
// deadline, a frozen step ends the program with its name, and the interface thread must keep
// answering all along. Then the real program opens each card under Xvfb and must end when its
// windows are closed.

#include <sys/stat.h>

#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "app/stall_probe.h"
#include "forms/blocklist_form.h"
#include "forms/reclist_form.h"
#include "forms/recpreview_form.h"
#include "gui/gui_fixture.h"
#include "media/slow_card.h"
#include "walk/damaged_cards.h"
#include "walk/x_session.h"

namespace tarvel::gui_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What a step may take in the sanitizer build on a loaded two-core machine; a freeze of the
// kind users met lasted minutes. A step still running at kFrozen ends the program, so that a
// freeze is reported by its step instead of by the test runner's timeout.
constexpr auto kStepDeadline = 20s;
constexpr auto kFrozen = 90s;
// The longest the interface thread may go without handling an event during a step.
constexpr auto kLongestStall = 5s;

// Ends the program when a step runs past kFrozen.
class FreezeWatch {
  public:
    FreezeWatch() : thread_([this] { Watch(); }) {}
    ~FreezeWatch() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Arm(std::string what) {
        std::lock_guard lock(mutex_);
        what_ = std::move(what);
        until_ = Clock::now() + kFrozen;
        armed_ = true;
        wake_.notify_all();
    }
    void Disarm() {
        std::lock_guard lock(mutex_);
        armed_ = false;
    }

  private:
    void Watch() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (!armed_) {
                wake_.wait(lock);
                continue;
            }
            if (wake_.wait_until(lock, until_) == std::cv_status::timeout && armed_ && !stop_ &&
                Clock::now() >= until_) {
                std::fprintf(stderr, "window walk: frozen for %lld ms at %s\n",
                             static_cast<long long>(kFrozen / 1ms), what_.c_str());
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool armed_ = false;
    std::string what_;
    Clock::time_point until_;
    std::thread thread_;  // last
};

// What changes when a card is written: an image file's contents; for an image directory
// (whose area files may be sparse terabytes) each file's size and time of change.
std::string Fingerprint(const std::string& card) {
    if (!fs::is_directory(card)) {
        return test::FileDigest(card);
    }
    std::string print;
    for (const std::string& name : test::FilesIn(card)) {
        struct stat st {};
        if (::lstat((card + "/" + name).c_str(), &st) == 0) {
            print += name + " " + std::to_string(st.st_size) + " " +
                     std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
                     " " + std::to_string(st.st_ctim.tv_sec) + "." +
                     std::to_string(st.st_ctim.tv_nsec) + "\n";
        }
    }
    return print;
}

class WindowWalk : public GuiTest, public testing::WithParamInterface<walk::DamagedCard> {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        probe_ = std::make_unique<app::StallProbe>();
    }
    void TearDown() override {
        // A walk that failed half-way leaves its windows to the fixture: the jobs first.
        if (RecPreviewForm) {
            RecPreviewForm->JoinWorkers();
        }
        if (RecListForm) {
            RecListForm->JoinWorkers();
        }
        probe_.reset();
        GuiTest::TearDown();
    }

    // Runs `action`, then the event loop until `done` holds: within the deadline, with the
    // interface thread answering all the while.
    void Step(const std::string& what, const std::function<void()>& action,
              const std::function<bool()>& done) {
        SCOPED_TRACE(what);
        watch_.Arm(std::string(GetParam().name) + ": " + what);
        probe_->BeginStep(what);
        const auto start = Clock::now();
        action();
        bool ended = done();
        while (!ended && Clock::now() - start < kStepDeadline) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(2ms);
            ended = done();
        }
        const auto took = Clock::now() - start;
        const app::StallProbe::Step figures = probe_->EndStep();
        media::slow_card::Set(std::nullopt);
        watch_.Disarm();
        EXPECT_TRUE(ended) << "not done within " << kStepDeadline.count()
                           << " s; dialogs: " << testing::PrintToString(DialogTexts());
        EXPECT_LT(took, kStepDeadline);
        EXPECT_LT(figures.longest, kLongestStall);
        steps_.push_back(what);
    }

    void Key(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(widget, key, modifiers);
    }

    // The preview of line `line` with its keys, then closed.
    void WalkPreview(int line) {
        TRecPreviewForm* p = RecPreviewForm;
        const std::string of = " (line " + std::to_string(line) + ")";
        // A search has ended, and the key frame it found is decoded.
        const auto shown = [p] { return !p->Seeking() && !p->Decoder().HasPending(); };
        Step(
            "preview" + of,
            [line] {
                RecListForm->CheckListBox1->setCurrentRow(line);
                RecListForm->CheckListBox1DblClick();
            },
            [p, shown] { return p->isVisible() && shown(); });
        ASSERT_TRUE(p->isVisible());
        const struct {
            const char* name;
            Qt::Key key;
        } keys[] = {{"Right", Qt::Key_Right},
                    {"Page Down", Qt::Key_PageDown},
                    {"End", Qt::Key_End},
                    {"Home", Qt::Key_Home}};
        for (const auto& k : keys) {
            Step(
                k.name + of, [this, p, &k] { Key(p->TrackBar1, k.key); }, shown);
        }
        EXPECT_EQ(p->TrackBar1->value(), 0);
        // The analysis of the picture shown; without a picture there is nothing to analyse.
        const bool picture = p->Showing() == TRecPreviewForm::Shown::Picture;
        Step(
            "Ctrl+O" + of, [this, p] { Key(p->TrackBar1, Qt::Key_O, Qt::ControlModifier); },
            [p, picture] { return !picture || p->Showing() == TRecPreviewForm::Shown::Analysis; });
        analysed_ = analysed_ || (picture && p->Showing() == TRecPreviewForm::Shown::Analysis);
        Step(
            "closing the preview" + of, [p] { p->reject(); }, [p] { return !p->isVisible(); });
    }

    // The walk of one card, from opening it to closing every window; how far it got.
    using Reach = walk::DamagedCard::Reach;
    Reach WalkWindows(const std::string& card, const std::string& out) {
        Step(
            "opening the card",
            [&] { RemovableDrivesSelectForm->OpenMediaPath(QString::fromStdString(card)); },
            [] {
                return CardOpForm->isVisible() ? !CardOpForm->Busy() : !Dialogs::shown().empty();
            });
        if (!CardOpForm->isVisible()) {
            return Reach::Message;
        }
        Reach reach = Reach::CardWindow;
        if (CardOpForm->Button3->isEnabled()) {
            Step(
                "the records list", [] { CardOpForm->Button3Click(); },
                [] { return !RecListForm->isVisible() || !RecListForm->Loading(); });
        }
        QListWidget* list = RecListForm->CheckListBox1;
        if (RecListForm->isVisible() && list->count() > 0) {
            const int last = list->count() - 1;
            list->setCurrentRow(last);
            Step(
                "Ctrl+I", [this, list] { Key(list, Qt::Key_I, Qt::ControlModifier); },
                [] { return true; });
            Step(
                "Ctrl+B",
                [this, list, &out] {
                    Dialogs::setNextDirectory(QString::fromStdString(out));
                    Key(list, Qt::Key_B, Qt::ControlModifier);
                    RecListForm->JoinWorkers();
                },
                [] { return true; });
            Step(
                "Ctrl+N", [this] { Key(RecListForm->btnSelAll, Qt::Key_N, Qt::ControlModifier); },
                [] { return BlockListForm->isVisible() && !BlockListForm->Filling(); });
            BlockListForm->hide();
            for (int line : last > 0 ? std::vector<int>{0, last} : std::vector<int>{0}) {
                WalkPreview(line);
            }
            // Closed while its search runs, on a card in a slow reader so that the search
            // is sure to be running.
            TRecPreviewForm* p = RecPreviewForm;
            Step(
                "closing the preview at once",
                [this, p, last] {
                    media::slow_card::Set(media::SlowCardTiming{});
                    RecListForm->CheckListBox1->setCurrentRow(last);
                    RecListForm->CheckListBox1DblClick();
                    Key(p->TrackBar1, Qt::Key_End);
                    p->reject();
                },
                [p] { return !p->isVisible(); });
            reach = analysed_ ? Reach::Pictures : Reach::Preview;
        }
        if (RecListForm->isVisible()) {
            Step(
                "closing the records list", [] { RecListForm->reject(); },
                [] { return !RecListForm->isVisible(); });
            // Closed while the loader walks and the thumbnails are made.
            Step(
                "closing the records list at once",
                [] {
                    media::slow_card::Set(media::SlowCardTiming{});
                    CardOpForm->Button3Click();
                    RecListForm->reject();
                },
                [] { return !RecListForm->isVisible(); });
        }
        Step(
            "closing the card window", [] { CardOpForm->reject(); },
            [] { return !CardOpForm->isVisible(); });
        // What the program does once its event loop has ended; the card window's jobs, and
        // those of a records list just opened, may still run.
        Step(
            "ending with jobs running",
            [&card] {
                media::slow_card::Set(media::SlowCardTiming{});
                RemovableDrivesSelectForm->OpenMediaPath(QString::fromStdString(card));
                if (CardOpForm->Button3->isEnabled()) {
                    CardOpForm->Button3Click();
                }
                DestroyForms();
            },
            [] { return true; });
        CreateForms();
        return reach;
    }

    FreezeWatch watch_;
    bool analysed_ = false;
    std::unique_ptr<app::StallProbe> probe_;
    std::vector<std::string> steps_;
};

TEST_P(WindowWalk, EveryStepEndsInTimeAndTheProgramEndsWhenClosed) {
    const walk::DamagedCard& walk = GetParam();
    std::string card;
    {
        const auto start = Clock::now();
        card = walk.make(dir_);
        ASSERT_FALSE(HasFailure());
        RecordProperty("making_ms", static_cast<int>((Clock::now() - start) / 1ms));
    }
    const std::string out = dir_ / "out";
    fs::create_directories(out);
    const std::string before = Fingerprint(card);

    EXPECT_EQ(WalkWindows(card, out), walk.reach) << testing::PrintToString(steps_);
    // Nothing of the walk writes the card.
    EXPECT_EQ(Fingerprint(card), before);

    // The real program on the same card ends when its windows are closed: at once, while it
    // is still opening the card in a slow reader, and once it has settled.
    for (int settleMs : {0, 500}) {
        SCOPED_TRACE("closed " + std::to_string(settleMs) + " ms after its first window");
        const x_session::ProgramRun run =
            x_session::RunAndClose(TARVEL_GUI_BIN, card, dir_.path(), settleMs, settleMs == 0);
        if (run.skipped) {
            GTEST_SKIP() << run.why;
        }
        EXPECT_TRUE(run.windowShown) << run.why;
        EXPECT_TRUE(run.ended) << "still running " << run.closeRounds << " rounds after closing";
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
        EXPECT_LT(run.longestStallMs, kLongestStall / 1ms);
    }
    EXPECT_EQ(Fingerprint(card), before);
}

std::string CaseName(const testing::TestParamInfo<walk::DamagedCard>& card) {
    return card.param.name;
}

INSTANTIATE_TEST_SUITE_P(DamagedCards, WindowWalk, testing::ValuesIn(walk::DamagedCards()),
                         CaseName);

}  // namespace
}  // namespace tarvel::gui_test
