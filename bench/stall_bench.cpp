// The windows on a card in a slow reader: the real windows, offscreen, on a sparse 32 GiB
// card image (mkfs.fat, 32 KiB clusters, marked at 95 %) holding 2,000 simulator records,
// read and written through the slow-card seam (every call 2 ms plus the bytes at 20 MB/s, a
// flush 200 ms). The stall probe notes the longest time the interface thread's event loop
// went without a turn in each step: open the card, open the records list, let the
// thumbnails fill, scrub the preview across a record with key frames 8 slots apart, convert
// one record, save the settings, clear the card. For the records list it also prints the
// time from the click to the first lines and to the whole list.
//
//   bench_stall [DIRECTORY] [RECORDS] [GiB]
//       (default: the temporary directory, 2000 records, 32 GiB)

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/forms.h"
#include "app/mainunit.h"
#include "app/stall_probe.h"
#include "card/marking.h"
#include "forms/cardopunit.h"
#include "forms/reclist_form.h"
#include "forms/recpreview_form.h"
#include "forms/settingsunit.h"
#include "media/raw_volume.h"
#include "media/slow_card.h"
#include "ui/dialogs.h"
// The simulator names a record's length `slots`, which Qt keeps as a keyword.
#undef slots
#include "recsim/media_encoder.h"
#include "recsim/recorder.h"

namespace {

using namespace tarvel;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t kSlotStreamBytes = 255 * 512;
constexpr int kKeyFrameSlots = 8;
constexpr uint32_t kLongRecordSlots = 64;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Runs the event loop until `done` holds (checked every 10 ms) or `limit` has passed; the
// loop idles in between, so that only the windows' own work shows in the probe.
bool RunUntil(const std::function<bool()>& done, milliseconds limit) {
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QTimer poll;
    const auto end = Clock::now() + limit;
    bool met = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            met = true;
            loop.quit();
        } else if (Clock::now() > end) {
            loop.quit();
        }
    });
    poll.start(10);
    loop.exec();
    return met;
}

// D1 pictures with one key frame every kKeyFrameSlots slots.
std::shared_ptr<const recsim::EncodedMedia> SparseKeyFrameMedia(std::string* error) {
    recsim::MediaSpec params;
    params.seconds = 4;
    params.gopFrames = params.fps * params.seconds;
    auto probe = recsim::EncodeMedia(params, error);
    if (!probe) {
        return nullptr;
    }
    size_t bytes = 0;
    for (const auto& box : probe->boxes) {
        bytes += box.bytes.size();
    }
    const double perSecond = static_cast<double>(bytes) / probe->seconds;
    params.seconds = std::max(1, static_cast<int>(kKeyFrameSlots * kSlotStreamBytes / perSecond));
    params.gopFrames = params.fps * params.seconds;
    return recsim::EncodeMedia(params, error);
}

bool MakeCard(const std::string& image, uint64_t gib, int records, int32_t* longIndex) {
    std::filesystem::remove(image);
    const std::string make = "truncate -s " + std::to_string(gib << 30) + " " + image +
                             " && mkfs.fat -F 32 -s 64 " + image + " >/dev/null";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "bench_stall: cannot make the image (truncate, mkfs.fat)\n");
        return false;
    }
    {
        media::RawVolume::OpenError error;
        auto volume = media::RawVolume::Open(image, true, &error);
        if (!volume) {
            return false;
        }
        card::CardMarkingTh worker(*volume, card::PlanForPosition(volume->VolumeLength(), 95));
        worker.Job().WaitForEnd();
        if (!worker.MarkDone()) {
            std::fprintf(stderr, "bench_stall: marking failed\n");
            return false;
        }
    }
    std::string error;
    auto recorder = recsim::Recorder::Open(image, &error);
    auto sparse = SparseKeyFrameMedia(&error);
    auto cif = recsim::SharedMedia(352, 288);
    if (!recorder || !sparse || !cif) {
        std::fprintf(stderr, "bench_stall: %s\n", error.c_str());
        return false;
    }
    // Short CIF records with an empty slot between them, and one long D1 record with sparse
    // key frames in the middle of the list.
    *longIndex = records / 2;
    uint32_t slot = 2;
    uint64_t cycles = 1'000'000;
    for (int i = 0; i < records; ++i) {
        recsim::RecordSpec params;
        const bool isLong = i == *longIndex;
        params.firstSlot = slot;
        params.slots = isLong ? kLongRecordSlots : 1;
        params.media = isLong ? sparse : cif;
        params.startrec_cycles = cycles;
        cycles += 1'000'000'000'000ull;
        params.day = 1 + i / (24 * 60) % 28;
        params.hour = i / 60 % 24;
        params.minute = i % 60;
        if (!recorder->WriteRecord(params, &error)) {
            std::fprintf(stderr, "bench_stall: %s\n", error.c_str());
            return false;
        }
        slot += params.slots + 1;
    }
    return true;
}

struct Row {
    std::string step;
    long long longest = 0;
    double seconds = 0;
    std::string note;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    const int records = argc > 2 ? std::atoi(argv[2]) : 2000;
    const uint64_t gib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 32;
    const std::string image = dir + "/tarvel_stall_bench.img";
    const std::string out = dir + "/tarvel_stall_bench.out";
    int32_t longIndex = 0;
    std::fprintf(stderr, "bench_stall: making a %llu GiB card with %d records\n",
                 static_cast<unsigned long long>(gib), records);
    if (!MakeCard(image, gib, records, &longIndex)) {
        return 1;
    }
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    Dialogs::setAnswering(true);
    media::slow_card::Set(media::SlowCardTiming{});

    CreateForms();
    RemovableDrivesSelectForm->AdminCheck = [] { return true; };
    RemovableDrivesSelectForm->ListSource = [] { return media::MediaList{}; };
    app::StallProbe probe;
    std::vector<Row> rows;
    bool ok = true;
    auto step = [&](const std::string& name, const std::function<void()>& start,
                    const std::function<bool()>& done, milliseconds limit,
                    const std::function<std::string()>& note = {}) {
        std::fprintf(stderr, "bench_stall: %s\n", name.c_str());
        probe.BeginStep(name);
        const auto t0 = Clock::now();
        start();
        const bool met = RunUntil(done, limit);
        const app::StallProbe::Step figures = probe.EndStep();
        rows.push_back({name, static_cast<long long>(figures.longest.count()),
                        Seconds(Clock::now() - t0), note ? note() : std::string()});
        if (!met) {
            rows.back().note += " (did not end in time)";
            ok = false;
        }
        return met;
    };

    step(
        "open the card",
        [&] { RemovableDrivesSelectForm->OpenMediaPath(QString::fromStdString(image)); },
        [] { return CardOpForm->isVisible() && CardOpForm->Button3->isEnabled(); },
        milliseconds(60000));

    double firstLines = -1;
    double complete = -1;
    {
        Clock::time_point clicked;
        step(
            "open the records list",
            [&] {
                clicked = Clock::now();
                CardOpForm->Button3Click();
            },
            [&] {
                if (firstLines < 0 && RecListForm->CheckListBox1->count() > 0) {
                    firstLines = Seconds(Clock::now() - clicked);
                }
                if (RecListForm->isVisible() && !RecListForm->Loading() &&
                    RecListForm->CheckListBox1->count() > 0) {
                    complete = Seconds(Clock::now() - clicked);
                    return true;
                }
                return false;
            },
            milliseconds(120000),
            [&] {
                char text[160];
                std::snprintf(text, sizeof text,
                              "%d records; first lines %.2f s (goal 1 s), complete %.2f s "
                              "(goal 3 s)",
                              RecListForm->CheckListBox1->count(), firstLines, complete);
                return std::string(text);
            });
    }

    step(
        "let the thumbnails fill", [] {}, [] { return RecListForm->ThumbnailsDone(); },
        milliseconds(900000));

    int pictures = 0;
    qint64 lastKey = 0;
    step(
        "scrub the preview",
        [&] {
            RecListForm->CheckListBox1->setCurrentRow(longIndex);
            RecListForm->CheckListBox1DblClick();
            // Dragged across the record, a position every 40 ms.
            auto* drag = new QTimer(RecPreviewForm);
            QObject::connect(drag, &QTimer::timeout, RecPreviewForm, [drag] {
                QSlider* bar = RecPreviewForm->TrackBar1;
                if (bar->value() >= bar->maximum()) {
                    drag->deleteLater();
                    return;
                }
                bar->setValue(bar->value() + 1);
            });
            drag->start(40);
        },
        [&] {
            const qint64 key = RecPreviewForm->Image1->pixmap().cacheKey();
            if (RecPreviewForm->Showing() == TRecPreviewForm::Shown::Picture && key != lastKey) {
                ++pictures;
            }
            lastKey = key;
            return RecPreviewForm->TrackBar1->value() == RecPreviewForm->TrackBar1->maximum() &&
                   !RecPreviewForm->Seeking() &&
                   RecPreviewForm->Showing() == TRecPreviewForm::Shown::Picture;
        },
        milliseconds(120000),
        [&] {
            return std::to_string(pictures) + " pictures shown on the way across " +
                   std::to_string(kLongRecordSlots) + " slots";
        });
    RecPreviewForm->reject();
    RunUntil([] { return !RecPreviewForm->isVisible(); }, milliseconds(10000));

    step(
        "convert one record",
        [&] {
            QListWidget* list = RecListForm->CheckListBox1;
            list->item(longIndex)->setCheckState(Qt::Checked);
            Dialogs::setNextDirectory(QString::fromStdString(out));
            RecListForm->btnStartConvClick();
        },
        [] { return !RecListForm->ConvRunning; }, milliseconds(300000));
    RunUntil([] { return !RecListForm->isVisible(); }, milliseconds(60000));

    step(
        "save the settings",
        [] {
            CardOpForm->Button2Click();
            SettingsForm->chbxRing->setChecked(!SettingsForm->chbxRing->isChecked());
            SettingsForm->btnSaveClick();
        },
        [] { return !SettingsForm->isVisible() && CardOpForm->Button1->isEnabled(); },
        milliseconds(60000));

    step(
        "clear the card",
        [] {
            Dialogs::setNextAnswer(QMessageBox::Yes);
            CardOpForm->Button1Click();
        },
        [] {
            return Dialogs::lastText() == QStringLiteral("The card is clear.") &&
                   CardOpForm->Button1->isEnabled();
        },
        milliseconds(60000));

    std::printf(
        "Windows on a slow card (%llu GiB, %d records; 2 ms a call, 20 MB/s, flush 200 "
        "ms):\n",
        static_cast<unsigned long long>(gib), records);
    std::printf("  %-26s %14s %9s  %s\n", "step", "longest stall", "time", "");
    long long worst = 0;
    for (const Row& row : rows) {
        worst = std::max(worst, row.longest);
        std::printf("  %-26s %11lld ms %7.2f s  %s\n", row.step.c_str(), row.longest, row.seconds,
                    row.note.c_str());
    }
    std::printf("  longest stall of all steps: %lld ms (goal under 50 ms in every step)\n", worst);
    const bool listGoals = firstLines >= 0 && firstLines <= 1.0 && complete <= 3.0;

    DestroyForms();
    media::slow_card::Set(std::nullopt);
    std::filesystem::remove(image);
    std::filesystem::remove_all(out);
    return ok && worst < 50 && listGoals ? 0 : 1;
}
