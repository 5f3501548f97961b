#include "app/screenshots.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "app/forms.h"
#include "app/mainunit.h"
#include "app/records_screenshots.h"
#include "forms/cardmarking.h"
#include "forms/cardopunit.h"
#include "forms/reclist_form.h"
#include "forms/rescue_form.h"
#include "forms/settingsunit.h"
#include "forms/sslist.h"

namespace {

struct Shooter {
    QString dir;
    std::vector<std::function<void()>> steps;
    size_t next = 0;
    int failures = 0;

    void Save(QWidget* form, const char* name) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
        if (!form || !form->grab().save(path)) {
            std::fprintf(stderr, "tarvel: could not save %s\n", qPrintable(path));
            ++failures;
            return;
        }
        // Without a window manager no title bar is drawn: the captions go into a list.
        QFile captions(dir + QStringLiteral("/captions.txt"));
        if (captions.open(QIODevice::Append | QIODevice::Text)) {
            captions.write(QByteArray(name) + ": " + form->windowTitle().toUtf8() + "\n");
        }
    }

    void Run() {
        if (next >= steps.size()) {
            QCoreApplication::exit(failures == 0 ? 0 : 1);
            return;
        }
        steps[next++]();
        QTimer::singleShot(400, [this] { Run(); });
    }
};

}  // namespace

void StartScreenshotsFromEnvironment() {
    const QString dir = qEnvironmentVariable("TARVEL_SCREENSHOTS");
    if (dir.isEmpty()) {
        return;
    }
    QDir().mkpath(dir);
    QFile::remove(dir + QStringLiteral("/captions.txt"));
    static auto shooter = std::make_unique<Shooter>();
    Shooter* s = shooter.get();
    s->dir = dir;
    s->steps = {
        [s] { s->Save(CardOpForm, "card-window"); },
        // A card with records outside its marking: the rescue window and its records list.
        [s] {
            if (CardOpForm->btnRescue->isVisible()) {
                CardOpForm->btnRescueClick();
                s->Save(CardOpForm->RescueForm(), "rescue-window");
            }
        },
        [s] {
            TRescueForm* rescue = CardOpForm->RescueForm();
            if (rescue && rescue->RecordsForm()->isVisible()) {
                s->Save(rescue->RecordsForm(), "rescued-records-window");
                rescue->RecordsForm()->reject();
            }
        },
        [] {
            if (CardOpForm->Button2->isEnabled()) {
                CardOpForm->Button2Click();
            }
        },
        [s] {
            s->Save(SettingsForm, "settings-window");
            SettingsForm->reject();
        },
        [] {
            CardOpForm->Button1KeyDown(Qt::Key_N, Qt::ControlModifier);
            ssList->Button1Click();
        },
        [s] {
            s->Save(ssList, "sslist-window");
            ssList->reject();
        },
        [] { CardMarkingForm->show(); },
        [s] {
            s->Save(CardMarkingForm, "marking-window");
            CardMarkingForm->hide();
            // The progress window is pictured without a worker: the card is not written.
            CardMarkingProgress->ProgressBar1->setValue(42);
            s->Save(CardMarkingProgress, "marking-progress-window");
            // No removable device exists under Xvfb: the picture lists the opened medium.
            const std::string path = CardOpForm->card() ? CardOpForm->card()->MediaPath() : "";
            RemovableDrivesSelectForm->ListSource = [path] {
                tarvel::media::MediaList list;
                bool openFailed = false;
                if (auto probe = tarvel::media::ProbeMedium(path, &openFailed)) {
                    list.lines.push_back(tarvel::media::MediaLineText(*probe));
                }
                return list;
            };
            RemovableDrivesSelectForm->ListRemovableDrives();
            s->Save(RemovableDrivesSelectForm, "media-list-window");
        },
    };
    AddRecordsScreenshotSteps(s->steps,
                              [s](QWidget* form, const char* name) { s->Save(form, name); });
    // The card window must be up before the first picture.
    QTimer::singleShot(1000, [s] { s->Run(); });
}
