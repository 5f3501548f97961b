#include "forms/blocklist_form.h"

#include <QPlainTextEdit>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ui/job_runner.h"

using namespace tarvel;
using namespace tarvel::ui;

TBlockListForm::TBlockListForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle("BlockList");
    setModal(false);
    mm = new QPlainTextEdit(this);
    mm->setObjectName("mm");
    mm->setReadOnly(true);
    mm->setLineWrapMode(QPlainTextEdit::NoWrap);
    mm->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mm->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mm);
    resize(690, 474);
}

TBlockListForm::~TBlockListForm() = default;

void TBlockListForm::ShowRecord(stream::RecordsSession* session, const records::TRecord* record) {
    session_ = session;
    if (record) {
        record_ = *record;
    } else {
        record_.reset();
    }
}

void TBlockListForm::Forget(const stream::RecordsSession* session) {
    if (session && session == session_) {
        session_ = nullptr;
        ++generation_;
        filling_ = false;
    }
}

void TBlockListForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TBlockListForm::FormShow() {
    mm->clear();
    const uint64_t generation = ++generation_;
    if (!session_ || !record_ || session_->RingSlots() == 0) {
        filling_ = false;
        return;
    }
    // One sector read per slot of the record: a job of the session.
    filling_ = true;
    session_->StartBlockList(
        *record_, QueuedPoster(this, [this, generation] { return generation == generation_; }),
        [this](base::Result<std::vector<std::string>> result) {
            QString text;
            for (const std::string& line : result.value.value_or(std::vector<std::string>{})) {
                text += QString::fromStdString(line);
                text += '\n';
            }
            mm->setPlainText(text);
            filling_ = false;
        });
}
