// tarvel: the windows. Without arguments the media list; with a path (a block device, a
// disk image file or a card image directory) that medium straight in the card window.
// --help and --version are answered before Qt starts, so that they need no display.

#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/forms.h"
#include "app/mainunit.h"
#include "app/program_args.h"
#include "app/screenshots.h"
#include "app/stall_probe.h"
#include "base/build_date.h"
#include "media/slow_card.h"
#include "media/texts.h"
#include "ui/dialogs.h"

namespace {

// An exception that escapes an event handler is shown, and the program goes on.
class TApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            Dialogs::MessageDlg(QString::fromLocal8Bit(e.what()), Dialogs::Kind::Error,
                                Dialogs::Buttons::Ok);
        }
        return false;
    }
};

// While Qt connects to the display a fatal message means that it could not: Qt's own text
// would advise reinstalling the program.
QtMessageHandler qtMessages = nullptr;

void StartupMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        qtMessages(type, context, text);
        return;
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::fprintf(stderr,
                 "tarvel: no window can be opened: the display could not be reached "
                 "(DISPLAY=%s, WAYLAND_DISPLAY=%s).\n"
                 "tarvel-cli offers the card operations without windows.\n",
                 display ? display : "", wayland ? wayland : "");
    std::fflush(stderr);
    std::_Exit(tarvel::app::kExitFailed);
}

// The program ends within a second of its last window, whatever its jobs are doing: the
// windows tell every job to stop as they go, and `teardown` gets most of that second to see
// them end. A job that cannot stop in time (a muxer writing a movie's index has no stop) is
// abandoned: a movie takes its name only once it is complete, so nothing half-written is
// left under one.
void EndWithin(std::chrono::milliseconds limit, int rc, const std::function<void()>& teardown) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!ended.wait_for(lock, limit, [&] { return done; })) {
            std::fflush(nullptr);
            std::_Exit(rc);
        }
    });
    teardown();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    ended.notify_all();
    watchdog.join();
}

}  // namespace

int main(int argc, char** argv) {
    using tarvel::app::ProgramArgs;
    ProgramArgs programArgs = tarvel::app::ReadProgramArgs(argc, argv);
    if (programArgs.action == ProgramArgs::Action::Help) {
        std::fputs(tarvel::app::ProgramHelp().c_str(), stdout);
        return tarvel::app::kExitOk;
    }
    if (programArgs.action == ProgramArgs::Action::Version) {
        std::printf("%s\n", tarvel::VersionText(tarvel::base::BuildDate()).c_str());
        return tarvel::app::kExitOk;
    }
    bool platformOption = false;
    for (const std::string& arg : programArgs.forQt) {
        platformOption = platformOption || arg == "-platform" || arg == "--platform";
    }
    if (const std::string missing = tarvel::app::MissingDisplay(platformOption); !missing.empty()) {
        std::fprintf(stderr,
                     "tarvel: no window can be opened: %s.\n"
                     "tarvel-cli offers the card operations without windows.\n",
                     missing.c_str());
        return tarvel::app::kExitFailed;
    }

    // Qt sees only what came before "--"; it keeps pointers into these strings.
    std::vector<char*> qtArgv;
    for (std::string& arg : programArgs.forQt) {
        qtArgv.push_back(arg.data());
    }
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(programArgs.forQt.size());
    qtMessages = qInstallMessageHandler(StartupMessages);
    TApplication app(qtArgc, qtArgv.data());
    qInstallMessageHandler(qtMessages);
    QApplication::setApplicationName(QStringLiteral("Tarvel"));
    QApplication::setOrganizationName(QStringLiteral("ORN-5"));
    // Between the card window's close and the media list's return no window is visible; the
    // program ends when the media list closes (or the card window of a real card does).
    QApplication::setQuitOnLastWindowClosed(false);

    std::vector<std::string> leftByQt;
    for (const QString& arg : QApplication::arguments().mid(1)) {
        leftByQt.push_back(arg.toLocal8Bit().toStdString());
    }
    std::string card;
    std::string error;
    if (!tarvel::app::ChooseCardArgument(leftByQt, programArgs.afterDashes, &card, &error)) {
        std::fprintf(stderr,
                     "tarvel: %s\nUsage: tarvel [OPTIONS] [--] [CARD]\n"
                     "Run 'tarvel --help' for more information.\n",
                     error.c_str());
        return tarvel::app::kExitUsage;
    }
    const QString path = QString::fromLocal8Bit(card.c_str());
    if (!card.empty() && !QFileInfo::exists(path)) {
        std::fprintf(stderr, "tarvel: %s: no such file, device or directory\n", card.c_str());
        return tarvel::app::kExitUsage;
    }

    // Testing hooks of the program, off unless set: every card read and write as slow as in
    // a slow reader, and the stall probe of the interface thread.
    if (const char* slow = std::getenv("TARVEL_SLOW_CARD")) {
        std::string slowError;
        if (!tarvel::media::slow_card::SetFromText(slow, &slowError)) {
            std::fprintf(stderr, "tarvel: TARVEL_SLOW_CARD: %s\n", slowError.c_str());
            return tarvel::app::kExitUsage;
        }
    }
    tarvel::app::StartStallProbeFromEnvironment();

    CreateForms();
    RemovableDrivesSelectForm->StartDeviceMonitor();
    if (!card.empty()) {
        RemovableDrivesSelectForm->OpenMediaPath(QFileInfo(path).absoluteFilePath());
    } else {
        RemovableDrivesSelectForm->show();
    }
    StartScreenshotsFromEnvironment();
    const int rc = QApplication::exec();
    EndWithin(std::chrono::milliseconds(900), rc, [] { DestroyForms(); });
    return rc;
}
