#include "forms/format_card.h"

#include <QObject>
#include <QStandardPaths>
#include <memory>

#include "base/job.h"
#include "card/card.h"
#include "card/format_command.h"
#include "ui/dialogs.h"
#include "ui/job_runner.h"

namespace card = tarvel::card;
namespace base = tarvel::base;

namespace {

QString Find(const char* name) {
    QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (found.isEmpty()) {
        found = QStandardPaths::findExecutable(
            QString::fromLatin1(name), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    }
    return found;
}

void Error(const std::string& text) {
    Dialogs::MessageDlg(QString::fromStdString(text), Dialogs::Kind::Error, Dialogs::Buttons::Ok);
}

// One format under way: it owns the held medium and the job, and hands the job's end to the
// interface thread. A child of the window, so it never outlives it; destroying it waits for
// the job (which never touches the window).
class FormatRun final : public QObject {
  public:
    FormatRun(QObject* parent, card::FormatTarget target, card::FormatTools tools,
              std::function<void(const base::Outcome&)> ended)
        : QObject(parent),
          target_(std::move(target)),
          tools_(std::move(tools)),
          ended_(std::move(ended)) {
        job_ = std::make_unique<base::Job>(
            "format",
            [this](base::JobControl& control) {
                return card::FormatMedium(target_, tools_, &control);
            },
            [this, post = tarvel::ui::QueuedPoster(this)](const base::Outcome& outcome) {
                post([this, outcome] {
                    ended_(outcome);
                    deleteLater();
                });
            });
    }
    ~FormatRun() override { job_.reset(); }

  private:
    card::FormatTarget target_;
    card::FormatTools tools_;
    std::function<void(const base::Outcome&)> ended_;
    std::unique_ptr<base::Job> job_;  // last: its thread uses everything above
};

}  // namespace

void FormatCard(QWidget* parent, card::Card& c, std::function<void()> finished) {
    std::string error;
    card::FormatTarget target = card::FormatTarget::Of(c, &error);
    if (!target.Valid()) {
        Error(std::string(card::kFormatFailedText) + "\n" + error);
        finished();
        return;
    }
    if (Dialogs::MessageDlg(QString::fromStdString(card::FormatCardQuestion(c)),
                            Dialogs::Kind::Warning, Dialogs::Buttons::YesNo) != QMessageBox::Yes) {
        finished();
        return;
    }
    card::FormatTools tools;
    tools.mkfs = Find("mkfs.fat").toStdString();
    new FormatRun(parent, std::move(target), std::move(tools),
                  [finished](const base::Outcome& outcome) {
                      if (outcome.IsFailed()) {
                          Error(outcome.message);
                      }
                      finished();
                  });
}
