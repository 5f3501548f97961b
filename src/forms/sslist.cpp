#include "forms/sslist.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QShowEvent>

#include <memory>

#include "card/card.h"
#include "records/area_reader.h"
#include "ui/form_support.h"

namespace base = tarvel::base;
namespace records = tarvel::records;

namespace {
// Slots handed over at a time: the list grows in steps the window takes in at once.
constexpr int64_t kSlotsPerPiece = 256;
}  // namespace

void TSlotLinesModel::Reset(int64_t first, uint32_t ringSlots) {
    beginResetModel();
    slots_.clear();
    first_ = first;
    ringSlots_ = ringSlots;
    endResetModel();
}

void TSlotLinesModel::Append(std::vector<records::SlotSummary> summaries) {
    if (summaries.empty()) {
        return;
    }
    const int from = static_cast<int>(slots_.size());
    beginInsertRows(QModelIndex(), from, from + static_cast<int>(summaries.size()) - 1);
    slots_.insert(slots_.end(), summaries.begin(), summaries.end());
    endInsertRows();
}

void TSlotLinesModel::Clear() {
    beginResetModel();
    std::vector<records::SlotSummary>().swap(slots_);
    endResetModel();
}

int TSlotLinesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(slots_.size());
}

QString TSlotLinesModel::Line(int row) const {
    if (row < 0 || row >= static_cast<int>(slots_.size()) || ringSlots_ == 0) {
        return {};
    }
    const auto slot = static_cast<uint32_t>((first_ + row) % ringSlots_);
    return QString::fromStdString(records::SlotLine(slot, slots_[static_cast<size_t>(row)]));
}

QVariant TSlotLinesModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) {
        return {};
    }
    return Line(index.row());
}

TssList::TssList() {
    ApplyFormFont(this);
    setWindowTitle(QStringLiteral("ssList"));
    resize(696, 480);
    Label1 = new QLabel(QStringLiteral("Enter ss#"), this);
    Label1->setObjectName("Label1");
    Edit1 = new QLineEdit(QStringLiteral("0"), this);
    Edit1->setObjectName("Edit1");
    Label2 = new QLabel(QStringLiteral("Enter count"), this);
    Label2->setObjectName("Label2");
    Edit2 = new QLineEdit(QStringLiteral("128"), this);
    Edit2->setObjectName("Edit2");
    Button1 = new QPushButton(QStringLiteral("Show"), this);
    Button1->setObjectName("Button1");
    Button1->setAutoDefault(false);
    Label3 = new QLabel(this);
    Label3->setObjectName("Label3");
    lines_ = new TSlotLinesModel(this);
    mm = new QListView(this);
    mm->setObjectName("mm");
    mm->setModel(lines_);
    mm->setUniformItemSizes(true);
    mm->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(11);
    mm->setFont(mono);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Edit1, &QLineEdit::returnPressed, this, [this] { Button1Click(); });
    connect(Edit2, &QLineEdit::returnPressed, this, [this] { Button1Click(); });
}

TssList::~TssList() = default;

void TssList::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const int w = width();
    Label1->setGeometry(8, 11, 60, 16);
    Edit1->setGeometry(70, 8, 90, 22);
    Label2->setGeometry(176, 11, 70, 16);
    Edit2->setGeometry(248, 8, 90, 22);
    Button1->setGeometry(354, 8, 90, 22);
    Label3->setGeometry(8, 38, w - 16, 16);
    mm->setGeometry(8, 60, w - 16, height() - 68);
}

void TssList::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TssList::FormShow() {
    ringSlots_ = card_ ? card_->Ring().RingSlots : 0;
    Label3->setText(card_ ? QString::fromStdString(records::RingSummaryText(card_->Ring()))
                          : QString());
}

void TssList::Button1Click() {
    StopFilling();
    const auto range = records::NormalizeSsListRange(ringSlots_, Edit1->text().toStdString(),
                                                     Edit2->text().toStdString());
    Edit1->setText(QString::fromStdString(range.firstText));
    Edit2->setText(QString::fromStdString(range.countText));
    lines_->Reset(range.first, ringSlots_);
    if (!card_ || range.count <= 0) {
        return;
    }
    // The slots are read on a job (one sector each, a long time on a big ring in a slow
    // reader) and shown as they come; the window takes input all along.
    filling_ = true;
    const uint64_t generation = ++generation_;
    std::shared_ptr<records::AreaReader> reader = records::AreaReader::ForCard(*card_);
    const base::Poster post =
        tarvel::ui::QueuedPoster(this, [this, generation] { return generation == generation_; });
    jobs_.Start(
        "service sector list",
        [reader, post, lines = lines_, ring = ringSlots_, first = range.first,
         count = range.count](base::JobControl& control) {
            tarvel::card::ServiceSector buffer;
            int64_t next = first;
            for (int64_t done = 0; done < count;) {
                if (control.StopRequested()) {
                    return base::Outcome::Stop();
                }
                const int64_t n = std::min(count - done, kSlotsPerPiece);
                std::vector<records::SlotSummary> piece;
                piece.reserve(static_cast<size_t>(n));
                next = records::AppendSlotSummaries(*reader, ring, next, n, buffer, piece);
                done += n;
                control.SetProgress(done, count);
                // Heard only while this listing is the window's.
                base::Post(post, [lines, piece = std::move(piece)]() mutable {
                    lines->Append(std::move(piece));
                });
            }
            return base::Outcome::Success();
        },
        [this](const base::Outcome&) { filling_ = false; });
}

void TssList::StopFilling() {
    ++generation_;
    jobs_.StopAll();
    filling_ = false;
}

void TssList::done(int result) {
    StopFilling();
    lines_->Clear();
    QDialog::done(result);
}
