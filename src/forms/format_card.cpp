#include "forms/format_card.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "app/dialogs.h"
#include "card/card.h"
#include "card/format_command.h"

namespace card = tarvel::card;

namespace {

QString Find(const char* name) {
    QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (found.isEmpty()) {
        found = QStandardPaths::findExecutable(
            QString::fromLatin1(name), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    }
    return found;
}

void Error(const QString& text) {
    Dialogs::MessageDlg(text, Dialogs::Kind::Error, Dialogs::Buttons::Ok);
}

}  // namespace

void FormatCard(QWidget* parent, card::Card& c, std::function<void()> finished) {
    c.CloseCardVolume();
    const card::FormatCommand command =
        card::FormatCardCommand(c.MediaPath(), c.PartitionStart(), c.VolumeLength(),
                                Find("gnome-disks").toStdString(), Find("mkfs.fat").toStdString());
    if (!command.ok) {
        Error(QString::fromStdString(command.error));
        finished();
        return;
    }
    if (command.tool == card::FormatTool::Mkfs) {
        if (Dialogs::MessageDlg(QString::fromStdString(card::FormatCardQuestion(c)),
                                Dialogs::Kind::Warning,
                                Dialogs::Buttons::YesNo) != QMessageBox::Yes) {
            finished();
            return;
        }
        std::string error;
        if (!card::PrepareFormat(c.MediaPath(), &error)) {
            Error(QString::fromStdString(error));
            finished();
            return;
        }
    }
    auto* process = new QProcess(parent);
    QStringList args;
    for (const auto& a : command.args) {
        args << QString::fromStdString(a);
    }
    const bool mkfs = command.tool == card::FormatTool::Mkfs;
    QObject::connect(process, &QProcess::finished, parent,
                     [process, finished, mkfs](int exitCode, QProcess::ExitStatus status) {
                         if (mkfs && (status != QProcess::NormalExit || exitCode != 0)) {
                             QString why =
                                 QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
                             Error(QStringLiteral("The card could not be formatted.") +
                                   (why.isEmpty() ? QString() : QStringLiteral("\n") + why));
                         }
                         process->deleteLater();
                         finished();
                     });
    QObject::connect(process, &QProcess::errorOccurred, parent,
                     [process, finished](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart) {
                             return;
                         }
                         Error(QStringLiteral("The format program could not be started."));
                         process->deleteLater();
                         finished();
                     });
    process->setProgram(QString::fromStdString(command.program));
    process->setArguments(args);
    process->start();
}
