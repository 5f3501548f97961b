// The real program under Xvfb on the sample card: it must come up in the card window and
// leave a picture of each card-side window in the build folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/fixtures.h"

namespace tarvel::gui_test {
namespace {

TEST(SmokeTest, SampleCardUnderXvfbLeavesAPictureOfEachWindow) {
#ifndef TARVEL_RECSIM
    GTEST_SKIP() << "the recorder simulator is not built";
#else
    if (!test::OnPath("xvfb-run") || !test::OnPath("Xvfb")) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    const std::string build = TARVEL_BUILD_DIR;
    const std::string sample = build + "/sample-card.img";
    const test::RunResult made =
        test::Run({std::string(TARVEL_SOURCE_DIR) + "/scripts/make-sample-card.sh", build, sample});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    const std::string shots = build + "/screenshots";
    std::filesystem::remove_all(shots);
    const std::string stalls = build + "/smoke-stalls.txt";
    std::filesystem::remove(stalls);
    const test::RunResult run = test::Run(
        {"timeout", "120", "xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "env",
         "QT_QPA_PLATFORM=xcb", "ASAN_OPTIONS=detect_leaks=0", "TARVEL_SCREENSHOTS=" + shots,
         "TARVEL_STALL_PROBE=" + stalls, TARVEL_GUI_BIN, sample});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The stall probe's report of the whole run: "run", the longest stall and the run's
    // length, in milliseconds.
    std::ifstream stallFile(stalls);
    std::string word;
    long long longest = -1;
    long long length = -1;
    stallFile >> word >> longest >> length;
    EXPECT_EQ(word, "run");
    EXPECT_GE(longest, 0);
    EXPECT_GT(length, 0);

    struct Shot {
        const char* name;
        int minWidth;
    } expected[] = {
        {"card-window", 240},          {"settings-window", 300},         {"sslist-window", 600},
        {"marking-window", 336},       {"marking-progress-window", 300}, {"media-list-window", 240},
        {"records-window", 360},       {"preview-window", 368},          {"analysis-window", 368},
        {"battery-chart-window", 400}, {"blocklist-window", 600},        {"track-window", 600},
    };
    for (const Shot& shot : expected) {
        const QString path = QString::fromStdString(shots + "/" + shot.name + ".png");
        const QImage image(path);
        ASSERT_FALSE(image.isNull()) << path.toStdString();
        EXPECT_GE(image.width(), shot.minWidth) << shot.name;
        // Something was drawn: not a single colour.
        const QColor corner = image.pixelColor(0, 0);
        bool varied = false;
        for (int y = 0; y < image.height() && !varied; y += 3) {
            for (int x = 0; x < image.width() && !varied; x += 3) {
                varied = image.pixelColor(x, y) != corner;
            }
        }
        EXPECT_TRUE(varied) << shot.name;
    }
    std::ifstream captionFile(shots + "/captions.txt");
    std::stringstream captions;
    captions << captionFile.rdbuf();
    EXPECT_EQ(captions.str(), "card-window: Tarvel (" + sample +
                                  ")\n"
                                  "settings-window: Recording settings\n"
                                  "sslist-window: ssList\n"
                                  "marking-window: Memory card marking\n"
                                  "marking-progress-window: Wait...\n"
                                  "media-list-window: Tarvel\n"
                                  "records-window: Records list\n"
                                  "preview-window: Record preview\n"
                                  "analysis-window: Record preview\n"
                                  "battery-chart-window: Battery\n"
                                  "blocklist-window: BlockList\n"
                                  "track-window: Track\n");
#endif
}

}  // namespace
}  // namespace tarvel::gui_test
