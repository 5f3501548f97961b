// tarvel: the windows. Without arguments the media list; with a path (a block device, a
// disk image file or a card image directory) that medium straight in the card window.

#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <exception>

#include "app/dialogs.h"
#include "app/forms.h"
#include "app/mainunit.h"
#include "app/screenshots.h"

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

}  // namespace

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvel"));
    QApplication::setOrganizationName(QStringLiteral("ORN-5"));
    // Between the card window's close and the media list's return no window is visible; the
    // program ends when the media list closes (or the card window of a real card does).
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList args = QApplication::arguments().mid(1);
    if (args.size() > 1 || (args.size() == 1 && args[0].startsWith(QLatin1Char('-')))) {
        std::fprintf(stderr, "usage: tarvel [DEVICE | IMAGE-FILE | CARD-IMAGE-DIRECTORY]\n");
        return 2;
    }
    if (args.size() == 1 && !QFileInfo::exists(args[0])) {
        std::fprintf(stderr, "tarvel: %s: no such file, device or directory\n",
                     qPrintable(args[0]));
        return 2;
    }

    CreateForms();
    RemovableDrivesSelectForm->StartDeviceMonitor();
    if (args.size() == 1) {
        RemovableDrivesSelectForm->OpenMediaPath(QFileInfo(args[0]).absoluteFilePath());
    } else {
        RemovableDrivesSelectForm->show();
    }
    StartScreenshotsFromEnvironment();
    const int rc = QApplication::exec();
    DestroyForms();
    return rc;
}
