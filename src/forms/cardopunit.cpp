#include "forms/cardopunit.h"

#include <QCloseEvent>

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/build_date.h"
#include "card/marking.h"
#include "card/ring_commands.h"
#include "forms/format_card.h"
#include "forms/rescue_form.h"
#include "media/media_list.h"
#include "media/texts.h"
#include "rescue/rescue_scan.h"
#include "ui/dialogs.h"
#include "ui/form_support.h"
#include "ui/navigation.h"
#include "ui/status_icons.h"
#include "ui/window_pos.h"

using tarvel::card::StatusIcon;
namespace base = tarvel::base;
namespace card = tarvel::card;
using tarvel::ui::Nav;

namespace {

constexpr char kX[] = "Wnd2XPos";
constexpr char kY[] = "Wnd2YPos";
constexpr int kClientWidth = 240;
// The usage bar's fill: the colour of inactive caption gradients.
const QColor kUsageFill(0xD7, 0xE4, 0xF2);

QFrame* StatusPanel(QWidget* parent) {
    auto* panel = new QFrame(parent);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    return panel;
}

bool AskYes(const std::string& question) {
    return Dialogs::MessageDlg(QString::fromStdString(question), Dialogs::Kind::Warning,
                               Dialogs::Buttons::YesNo) == QMessageBox::Yes;
}

}  // namespace

TCardOpForm::TCardOpForm() {
    ApplyFormFont(this);
    setWindowTitle(QStringLiteral("Tarvel"));
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblVer = new QLabel(QStringLiteral("Version: ") +
                            QString::fromStdString(tarvel::VersionText(tarvel::base::BuildDate())),
                        this);
    lblVer->setObjectName("lblVer");
    Button1 = new QPushButton(QStringLiteral("Mark out card"), this);
    Button1->setObjectName("Button1");
    Button1->setEnabled(false);
    Button2 = new QPushButton(QStringLiteral("Settings"), this);
    Button2->setObjectName("Button2");
    Button3 = new QPushButton(QStringLiteral("Open records"), this);
    Button3->setObjectName("Button3");
    Button4 = new QPushButton(QStringLiteral("Select media"), this);
    Button4->setObjectName("Button4");
    btnRescue = new QPushButton(QStringLiteral("Rescue records..."), this);
    btnRescue->setObjectName("btnRescue");
    btnRescue->hide();
    for (QPushButton* b : {Button1, Button2, Button3, Button4, btnRescue}) {
        b->setAutoDefault(false);
    }
    Panel2 = StatusPanel(this);
    Panel2->setObjectName("Panel2");
    Image1 = new QLabel(Panel2);
    Image1->setObjectName("Image1");
    Label2 = new QLabel(Panel2);
    Label2->setObjectName("Label2");
    Label2->setAlignment(Qt::AlignCenter);
    Label2->setAttribute(Qt::WA_TranslucentBackground);
    stat_q = StatusPanel(this);
    stat_q->setObjectName("stat_q");
    img_q = new QLabel(stat_q);
    img_q->setObjectName("img_q");
    stat_f = StatusPanel(this);
    stat_f->setObjectName("stat_f");
    img_f = new QLabel(stat_f);
    img_f->setObjectName("img_f");
    stat_a = StatusPanel(this);
    stat_a->setObjectName("stat_a");
    img_a = new QLabel(stat_a);
    img_a->setObjectName("img_a");
    label_a = new QLabel(stat_a);
    label_a->setObjectName("label_a");
    stat_t = StatusPanel(this);
    stat_t->setObjectName("stat_t");
    img_t = new QLabel(stat_t);
    img_t->setObjectName("img_t");

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(btnRescue, &QPushButton::clicked, this, [this] { btnRescueClick(); });
    Button1->installEventFilter(this);
    for (QWidget* w : {static_cast<QWidget*>(Panel2), static_cast<QWidget*>(Image1),
                       static_cast<QWidget*>(Label2)}) {
        w->installEventFilter(this);
    }
    moveSettled_ = new QTimer(this);
    moveSettled_->setSingleShot(true);
    moveSettled_->setInterval(300);
    connect(moveSettled_, &QTimer::timeout, this, [this] {
        if (isVisible()) {
            SaveWindowPos(this, kX, kY);
        }
    });
    LayoutControls();
    SetIcons(img_q, {StatusIcon::Empty, StatusIcon::Empty, StatusIcon::Empty, StatusIcon::Empty});
    SetIcons(img_f, {StatusIcon::Empty});
    SetIcons(img_a, {StatusIcon::Empty});
    SetIcons(img_t, {StatusIcon::Empty});
}

TCardOpForm::~TCardOpForm() = default;

void TCardOpForm::LayoutControls() {
    const int cw = kClientWidth;
    // A device path is longer than a drive letter: the state text gets the lines it needs.
    const int textHeight = std::max(40, Label1->heightForWidth(cw - 16));
    Label1->setGeometry(8, 8, cw - 16, textHeight);
    const int bw = (cw - 24) / 2;
    int row1 = Label1->y() + textHeight + 8;
    if (!btnRescue->isHidden()) {
        btnRescue->setGeometry(8, row1, cw - 16, 22);
        row1 += 22 + 8;
    }
    Button3->setGeometry(8, row1, bw, 22);
    Button4->setGeometry(bw + 16, row1, bw, 22);
    const int row2 = row1 + 22 + 8;
    Button1->setGeometry(8, row2, bw, 22);
    Button2->setGeometry(bw + 16, row2, bw, 22);
    Panel2->setGeometry(8, row2 + 22 + 16, cw - 16, 22);
    Image1->setGeometry(2, 2, Panel2->width() - 4, Panel2->height() - 4);
    Label2->setGeometry(4, 4, Panel2->width() - 8, Panel2->height() - 8);
    const int ch = Panel2->y() + Panel2->height() + 17 + 32;
    const int top = ch - 2 - 17;
    stat_q->setGeometry(2, top, 62, 17);
    stat_f->setGeometry(stat_q->x() + stat_q->width() + 2, top, 17, 17);
    stat_a->setGeometry(stat_f->x() + stat_f->width() + 2, top, cw - 62 - 17 - 17 - 10, 17);
    stat_t->setGeometry(stat_a->x() + stat_a->width() + 2, top, 17, 17);
    img_q->setGeometry(1, 1, 60, 15);
    img_f->setGeometry(1, 1, 15, 15);
    img_a->setGeometry(1, 1, 15, 15);
    img_t->setGeometry(1, 1, 15, 15);
    const int fontHeight = QFontMetrics(font()).height();
    label_a->setGeometry(img_a->x() + 15 + 2, stat_a->height() / 2 - fontHeight * 2 / 3,
                         stat_a->width() - 20, fontHeight + 2);
    lblVer->adjustSize();
    lblVer->move(cw - 8 - lblVer->width(), Panel2->y() + Panel2->height() + 8);
    setFixedSize(cw, ch);
}

void TCardOpForm::SetIcons(QLabel* image, std::initializer_list<StatusIcon> icons) {
    const QColor background = palette().color(QPalette::Window);
    QPixmap pixmap(kStatusIconSize * static_cast<int>(icons.size()), kStatusIconSize);
    pixmap.fill(background);
    QPainter p(&pixmap);
    QStringList names;
    int x = 0;
    for (StatusIcon icon : icons) {
        p.drawPixmap(x, 0, StatusIconPixmap(icon, background));
        names << QString::fromLatin1(card::StatusIconName(icon));
        x += kStatusIconSize;
    }
    p.end();
    image->setPixmap(pixmap);
    image->setProperty("icons", names.join(QLatin1Char(',')));
}

QString TCardOpForm::IconNames(QLabel* image) const {
    return image->property("icons").toString();
}

void TCardOpForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TCardOpForm::SetMedium(const std::string& path, bool imageMode) {
    mediaPath_ = path;
    imageMode_ = imageMode;
}

void TCardOpForm::FormShow() {
    FormActive = true;
    ShowFree = false;
    move(LoadWindowPos(this, kX, kY));
    Nav().HideMediaList();
    setWindowTitle(QStringLiteral("Tarvel (") + QString::fromStdString(mediaPath_) +
                   QLatin1Char(')'));
    card_ = std::make_shared<card::Card>(mediaPath_, imageMode_);
    outsideMarking_ = false;
    btnRescue->hide();
    Label1->clear();
    OpenCardVolume();
}

void TCardOpForm::StartCardJob(std::string name, CardWork work,
                               std::function<void(const base::Outcome&)> ended) {
    SetBusy(true);
    // Whether the card holds records outside its marking is asked after every job, on the
    // job's thread: it reads a few stretches of a card that is not marked out.
    auto outside = std::make_shared<bool>(false);
    jobs_.Start(
        std::move(name),
        [card = card_, work = std::move(work), outside](base::JobControl& control) {
            base::Outcome outcome = work(*card);
            // A stop means the window is going: its hint would be shown to no one.
            if (!control.StopRequested()) {
                *outside = tarvel::rescue::RecordsOutsideMarking(*card);
            }
            return outcome;
        },
        [this, outside, ended = std::move(ended)](const base::Outcome& outcome) {
            outsideMarking_ = *outside;
            SetBusy(false);
            ended(outcome);
        });
}

void TCardOpForm::SetBusy(bool on) {
    busy_ = on;
    for (QPushButton* b : {Button1, Button2, Button3, Button4, btnRescue}) {
        b->setEnabled(!on);
    }
    if (on) {
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
        EnableButtons();
    }
}

void TCardOpForm::EnableButtons() {
    const bool opened = card_ && (card_->ImageMode() || card_->VolumeOpen());
    Button1->setEnabled(opened && card_->MainButtonEnabled() && !formatting_);
    Button2->setEnabled(opened && card_->SettingsEnabled());
    Button3->setEnabled(opened && card_->RecordsEnabled());
    Button4->setEnabled(true);
    btnRescue->setEnabled(true);
}

void TCardOpForm::OpenCardVolume() {
    if (!card_) {
        return;
    }
    StartCardJob(
        "open card",
        [](card::Card& c) {
            card::Message message;
            return c.OpenCardVolume(&message) ? base::Outcome::Success()
                                              : base::Outcome::Failure(message.text);
        },
        [this](const base::Outcome&) { ShowOpenedCard(); });
}

void TCardOpForm::ShowOpenedCard() {
    if (!card_) {
        return;
    }
    if (!card_->ImageMode() && !card_->VolumeOpen()) {
        Dialogs::MessageDlg(QString::fromUtf8(card::kCannotOpenMediaText), Dialogs::Kind::Error,
                            Dialogs::Buttons::Ok);
        Nav().SetExitOnCardClose(false);
        QMetaObject::invokeMethod(
            this, [this] { done(0); }, Qt::QueuedConnection);
        return;
    }
    if (!card_->ImageMode()) {
        Nav().SetExitOnCardClose(true);
    }
    switch (card_->MainButton()) {
        case card::MainCommand::Clear:
            Button1->setText(QStringLiteral("Clear card"));
            break;
        case card::MainCommand::MarkOut:
            Button1->setText(QStringLiteral("Mark out card"));
            break;
        case card::MainCommand::Format:
            Button1->setText(QStringLiteral("Format card"));
            break;
    }
    EnableButtons();
    ShowCardStatus();
}

void TCardOpForm::ShowCardStatus() {
    if (!card_ || busy_) {
        return;
    }
    const card::CardStatusView view = card::ShowCardStatus(*card_);
    SetIcons(img_q, {view.quality[0], view.quality[1], view.quality[2], view.quality[3]});
    SetIcons(img_f, {view.loop});
    SetIcons(img_a, {view.audio});
    SetIcons(img_t, {view.timer});
    label_a->setText(QString::fromStdString(view.audioLabel));
    QString text = QString::fromStdString(view.text);
    if (outsideMarking_) {
        text += QLatin1Char('\n') + QString::fromLatin1(tarvel::rescue::kRecordsOutsideMarkingText);
    }
    Label1->setText(text);
    btnRescue->setVisible(outsideMarking_);
    LayoutControls();
    ShowCardUsage();
}

void TCardOpForm::ShowCardUsage() {
    if (!card_ || busy_) {
        return;
    }
    const card::CardUsageView usage = card::ShowCardUsage(*card_, ShowFree);
    QPixmap bar(Image1->size());
    if (!usage.marked) {
        bar.fill(palette().color(QPalette::Window));
    } else {
        bar.fill(Qt::white);
        QPainter p(&bar);
        const int right = usage.FillRight(bar.width());
        if (right > 1) {
            p.fillRect(QRect(QPoint(1, 1), QPoint(right - 1, bar.height() - 2)), kUsageFill);
        }
    }
    Image1->setPixmap(bar);
    Label2->setText(QString::fromStdString(usage.text));
}

void TCardOpForm::UsageClick() {
    ShowFree = !ShowFree;
    ShowCardUsage();
}

void TCardOpForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (FormActive) {
        ShowCardUsage();
    }
}

void TCardOpForm::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    moveSettled_->start();
}

void TCardOpForm::keyPressEvent(QKeyEvent* event) {
    // Escape does not close the window: on a real card that would end the program.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TCardOpForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Button1 && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & Qt::ControlModifier) {
            Button1KeyDown(key->key(), key->modifiers());
            return true;
        }
    }
    if ((watched == Panel2 || watched == Image1 || watched == Label2) &&
        event->type() == QEvent::MouseButtonPress) {
        UsageClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TCardOpForm::Button1KeyDown(int key, Qt::KeyboardModifiers modifiers) {
    if (!(modifiers & Qt::ControlModifier) || !Button1->isEnabled() || !card_ || busy_) {
        return;
    }
    if (key == Qt::Key_I) {
        InformationDump();
    } else if (key == Qt::Key_E) {
        if (card_->State().MarkedOut) {
            ClearCardFully();
        }
    } else if (key == Qt::Key_R) {
        if (card::RecoverRecordsAvailable(*card_)) {
            RecoverRecords();
        }
    } else if (key == Qt::Key_N) {
        if (Nav().ShowCardChild(tarvel::ui::CardChild::ServiceSectorList, *card_,
                                [this] { FormActive = true; })) {
            FormActive = false;
        }
    }
}

void TCardOpForm::InformationDump() {
    Dialogs::ShowMessage(QString::fromStdString(card::InformationDumpText(card_->Buffer())));
}

void TCardOpForm::ShowOutcome(const base::Outcome& outcome) {
    Dialogs::MessageDlg(OutcomeText(outcome),
                        outcome.Ok() ? Dialogs::Kind::Information : Dialogs::Kind::Error,
                        Dialogs::Buttons::Ok);
}

void TCardOpForm::Button1Click() {
    if (!card_ || busy_) {
        return;
    }
    switch (card_->MainButton()) {
        case card::MainCommand::Clear:
            ClearCard();
            break;
        case card::MainCommand::MarkOut:
            if (Nav().ShowCardChild(tarvel::ui::CardChild::Marking, *card_, [this] {
                    FormActive = true;
                    if (!card_ || !isVisible()) {
                        return;
                    }
                    // Reads the card anew, writes a fresh service sector for the new area
                    // and reads it once more (nothing is written after a cancelled marking).
                    StartCardJob(
                        "after marking",
                        [](card::Card& c) {
                            card::AfterMarking(c);
                            return base::Outcome::Success();
                        },
                        [this](const base::Outcome&) { ShowOpenedCard(); });
                })) {
                FormActive = false;
            }
            break;
        case card::MainCommand::Format:
            FormatCard();
            break;
    }
}

void TCardOpForm::RunRingCommand(const char* name, const std::string& question,
                                 base::Outcome (*command)(card::Card&)) {
    if (!AskYes(question)) {
        return;
    }
    // The command writes the service sector and reads the card again.
    StartCardJob(name, command, [this](const base::Outcome& outcome) {
        ShowOutcome(outcome);
        ShowOpenedCard();
    });
}

void TCardOpForm::ClearCard() {
    RunRingCommand("clear card", card::ClearCardQuestion(*card_), &card::ClearCard);
}

void TCardOpForm::ClearCardFully() {
    RunRingCommand("clear card fully", card::ClearCardFullyQuestion(*card_), &card::ClearCardFully);
}

void TCardOpForm::RecoverRecords() {
    if (!AskYes(card::RecoverRecordsQuestion(*card_))) {
        return;
    }
    // The media list opens a removable card again, so that the records list starts from the
    // new ring. It never lists an image file or a device named on the command line: this
    // window reads those again itself instead of leaving an empty list.
    auto listed = std::make_shared<bool>(false);
    StartCardJob(
        "recover records",
        [listed](card::Card& c) {
            base::Outcome outcome = card::RecoverRecords(c);
            const std::vector<std::string> removable = tarvel::media::RemovableBlockDevices();
            *listed = !c.ImageMode() && std::find(removable.begin(), removable.end(),
                                                  c.MediaPath()) != removable.end();
            if (!*listed) {
                c.OpenCardVolume();
            }
            return outcome;
        },
        [this, listed](const base::Outcome& outcome) {
            ShowOutcome(outcome);
            if (!*listed) {
                ShowOpenedCard();
                return;
            }
            Nav().SetAutoOpen(true);
            Nav().SetExitOnCardClose(false);
            QMetaObject::invokeMethod(
                this, [this] { done(0); }, Qt::QueuedConnection);
        });
}

void TCardOpForm::FormatCard() {
    if (formatting_) {
        return;
    }
    formatting_ = true;
    Button1->setEnabled(false);
    ::FormatCard(this, *card_, [this] {
        formatting_ = false;
        if (card_ && isVisible()) {
            OpenCardVolume();
        } else {
            EnableButtons();
        }
    });
}

void TCardOpForm::Button2Click() {
    if (!card_ || busy_) {
        return;
    }
    if (Nav().ShowCardChild(tarvel::ui::CardChild::Settings, *card_, [this] {
            FormActive = true;
            ShowCardStatus();
        })) {
        FormActive = false;
    }
}

void TCardOpForm::Button3Click() {
    if (!card_ || busy_) {
        return;
    }
    if (!Nav().ShowCardChild(tarvel::ui::CardChild::Records, *card_, [this] {
            FormActive = true;
            ShowCardStatus();
        })) {
        Dialogs::MessageDlg(QStringLiteral("The records list is not available."),
                            Dialogs::Kind::Information, Dialogs::Buttons::Ok);
        return;
    }
    FormActive = false;
}

void TCardOpForm::btnRescueClick() {
    if (!card_ || busy_ || !outsideMarking_) {
        return;
    }
    if (!rescue_) {
        rescue_ = new TRescueForm(this);
    }
    // The rescue opens the medium again, read-only, and never writes it.
    rescue_->SetMedium(mediaPath_);
    FormActive = false;
    ShowModal(rescue_, [this] { FormActive = true; });
}

void TCardOpForm::Button4Click() {
    FormActive = false;
    Nav().SetAutoOpen(false);
    Nav().SetExitOnCardClose(false);
    QMetaObject::invokeMethod(
        this, [this] { done(0); }, Qt::QueuedConnection);
}

void TCardOpForm::done(int result) {
    FormClose();
    QDialog::done(result);
}

void TCardOpForm::FormClose() {
    FormActive = false;
    if (isVisible()) {
        SaveWindowPos(this, kX, kY);
    }
    // A job still reading or writing the card keeps it until it ends, and is heard no more.
    jobs_.StopAll();
    if (card_ && !busy_) {
        card_->CloseCardVolume();
    }
    busy_ = false;
    unsetCursor();
}
