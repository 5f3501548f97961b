#include "forms/blocklist_form.h"

#include <QPlainTextEdit>
#include <QShowEvent>
#include <QVBoxLayout>

#include "records/service_views.h"

using namespace tarvel;
using namespace tarvel::forms;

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

TBlockListForm::~TBlockListForm() {
    retirement_.JoinAll();
}

void TBlockListForm::ShowRecord(card::Card* card, const records::TRecord* record) {
    card_ = card;
    if (record) {
        record_ = *record;
    } else {
        record_.reset();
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
    if (!card_ || !record_ || card_->Ring().RingSlots == 0) {
        filling_ = false;
        return;
    }
    // One sector read per slot of the record: off the interface thread.
    filling_ = true;
    std::shared_ptr<records::AreaReader> reader = records::AreaReader::ForCard(*card_);
    const records::TRecord record = *record_;
    const uint32_t ringSlots = card_->Ring().RingSlots;
    retirement_.Run<std::vector<std::string>>(
        this,
        [reader, record, ringSlots] { return records::BlockListLines(*reader, record, ringSlots); },
        [this, generation](std::vector<std::string> lines) {
            if (generation != generation_) {
                return;
            }
            QString text;
            for (const std::string& line : lines) {
                text += QString::fromStdString(line);
                text += '\n';
            }
            mm->setPlainText(text);
            filling_ = false;
        });
}
