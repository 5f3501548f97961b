#include "gui/gui_fixture.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <thread>

#include "card/card.h"
#include "media/slow_card.h"

namespace tarvel::gui_test {

void EnsureApplication() {
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        static int argc = 1;
        static char name[] = "gui_tests";
        static char* argv[] = {name, nullptr};
        auto* a = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        QStandardPaths::setTestModeEnabled(true);
        // Test programs run side by side: each keeps its window positions to itself.
        static QTemporaryDir settingsDir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        return a;
    }();
    (void)app;
}

void GuiTest::SetUp() {
    EnsureApplication();
    QSettings(QStringLiteral("ORN-5"), QStringLiteral("Tarvel")).clear();
    Dialogs::setAnswering(true);
    Dialogs::clearShown();
    CreateForms();
    RemovableDrivesSelectForm->AdminCheck = [] { return true; };
    RemovableDrivesSelectForm->ListSource = [] { return media::MediaList{}; };
}

void GuiTest::TearDown() {
    // A test that slowed the card down and then failed must not slow the next one.
    media::slow_card::Set(std::nullopt);
    DestroyForms();
    QApplication::processEvents();
    Dialogs::clearShown();
}

void GuiTest::ListMedia(const std::vector<std::string>& paths) {
    RemovableDrivesSelectForm->ListSource = [paths] {
        media::MediaList list;
        for (const auto& path : paths) {
            bool openFailed = false;
            if (auto probe = media::ProbeMedium(path, &openFailed)) {
                list.lines.push_back(media::MediaLineText(*probe));
                list.probes.push_back(*probe);
            } else if (openFailed) {
                list.messages.push_back("can't open " + path);
            }
        }
        return list;
    };
}

void GuiTest::OpenInCardWindow(const std::string& path) {
    RemovableDrivesSelectForm->OpenMediaPath(QString::fromStdString(path));
    ASSERT_TRUE(CardOpForm->isVisible());
    WaitForCardWindow();
}

void GuiTest::WaitForCardWindow() {
    QTRY_VERIFY_WITH_TIMEOUT(!CardOpForm->Busy(), 20000);
}

std::vector<std::string> GuiTest::DialogTexts() const {
    std::vector<std::string> texts;
    for (const auto& shown : Dialogs::shown()) {
        texts.push_back(shown.text.toStdString());
    }
    return texts;
}

std::string GuiTest::FreshImage(const std::string& name) {
    const std::string path = dir_ / name;
    test::MakeVolume(path, {64 * kMiB, 32});
    return path;
}

std::string GuiTest::MarkedImage(const std::string& name) {
    const std::string path = FreshImage(name);
    const test::RunResult r = test::Run({TARVEL_CLI, "mark", path, "--percent", "50", "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // As the recorder leaves it once it has taken the card: the ring starts at the area.
    card::Card c(path, false);
    EXPECT_TRUE(c.OpenCardVolume());
    const uint32_t rsr = c.State().AreaFirstSector + c.PartitionStart();
    c.Buffer().set_rsr_sectnum(rsr);
    c.Buffer().set_rec_bgn_sectnum(rsr);
    c.Buffer().set_rec_end_sectnum(rsr);
    EXPECT_TRUE(c.WriteServiceSector());
    return path;
}

#ifdef TARVEL_RECSIM
std::string GuiTest::CardWithRecords(const std::vector<int>& counts, const char* video) {
    const std::string path = MarkedImage();
    int slot = 2;
    int minute = 0;
    for (int n : counts) {
        char date[32];
        std::snprintf(date, sizeof date, "2015-10-03_09-%02d-00", minute++ % 60);
        const test::RunResult r =
            test::Run({TARVEL_RECSIM, "record", path, "--slot", std::to_string(slot), "--slots",
                       std::to_string(n), "--video", video, "--date", date});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        slot += n + 1;
    }
    return path;
}
#endif

bool WaitFor(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string GuiTest::ImageDirectory(const std::string& markedImage) {
    const std::string out = dir_ / "image-dir";
    std::filesystem::create_directories(out);
    for (const char* name : {"::HC00INFO.HCF", "::HC01INFO.HCF", "::HCPT*.HCF"}) {
        const test::RunResult r = test::Run({"mcopy", "-n", "-i", markedImage, name, out});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    return out;
}

void EditServiceSector(const std::string& image,
                       const std::function<void(card::ServiceSector&)>& edit) {
    card::Card c(image, false);
    ASSERT_TRUE(c.OpenCardVolume());
    ASSERT_TRUE(c.State().MarkedOut);
    edit(c.Buffer());
    ASSERT_TRUE(c.WriteServiceSector());
}

}  // namespace tarvel::gui_test

// Font and display libraries keep caches for the process's life that the leak checker
// would report; the program's own leaks are still reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libxcb\n";
}
