#include "forms/track_form.h"

#include <QChart>
#include <QChartView>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScatterSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "card/service_sector.h"
#include "track/track_formats.h"
#include "ui/dialogs.h"
#include "ui/form_support.h"
#include "ui/records_support.h"

using namespace tarvel;
using namespace tarvel::ui;

namespace {

// Metres along a degree of latitude (and along a projected degree of longitude at the mean
// latitude): enough for a scale bar.
constexpr double kMetresPerDegree = 111'320;

struct ExportFormat {
    track::TrackFormat format;
    const char* filter;
};
constexpr ExportFormat kExportFormats[] = {
    {track::TrackFormat::Gpx, "GPX (*.gpx)"},
    {track::TrackFormat::Kml, "KML (*.kml)"},
    {track::TrackFormat::GeoJson, "GeoJSON (*.geojson)"},
    {track::TrackFormat::Csv, "CSV (*.csv)"},
};

// The point drawn for `slot`: its own fix, else the last fix before it.
const track::TrackPoint* PointAtSlot(const track::Track& t, int32_t slot) {
    const track::TrackPoint* at = nullptr;
    for (const auto& segment : t.segments) {
        for (const track::TrackPoint& p : segment) {
            if (p.slot > slot) {
                return at;
            }
            at = &p;
        }
    }
    return at;
}

double MinutesSince(const track::Fix& first, const track::Fix& fix) {
    return static_cast<double>(fix.utcMicros - first.utcMicros) / 60e6;
}

// An axis from 0 to `most` or a little over, in steps of 1, 2 or 5 times a power of ten, at
// most six of them: the data fills the chart.
void SetNiceRange(QValueAxis* axis, double most) {
    const double unit = std::pow(10.0, std::floor(std::log10(most / 6)));
    double step = unit * 10;
    for (double f : {1.0, 2.0, 5.0}) {
        if (most / (unit * f) <= 6) {
            step = unit * f;
            break;
        }
    }
    const int steps = std::max(1, static_cast<int>(std::ceil(most / step - 1e-9)));
    axis->setRange(0, steps * step);
    axis->setTickCount(steps + 1);
}

QString Qs(const std::string& text) {
    return QString::fromStdString(text);
}

QString SummaryText(const track::TrackSummary& s) {
    QString text =
        QStringLiteral("Distance %1, duration %2")
            .arg(
                Qs(track::DistanceText(s.distanceMetres)),
                Qs(card::RecordDurationText(static_cast<int32_t>(std::lround(s.durationSeconds)))));
    if (s.maxSpeedMps) {
        text += QStringLiteral(", max %1").arg(Qs(track::SpeedText(*s.maxSpeedMps)));
    }
    if (s.meanSpeedMps) {
        text += QStringLiteral(", mean %1").arg(Qs(track::SpeedText(*s.meanSpeedMps)));
    }
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The route canvas

TTrackRoute::TTrackRoute(QWidget* parent) : QWidget(parent) {
    setMinimumSize(320, 220);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TTrackRoute::SetTrack(const track::Track& t) {
    points_.clear();
    minSpeed_.reset();
    maxSpeed_.reset();
    double latitudes = 0;
    size_t n = 0;
    for (const auto& segment : t.segments) {
        for (const track::TrackPoint& p : segment) {
            latitudes += p.fix.latitude;
            ++n;
        }
    }
    const double cosLat0 =
        n ? std::cos(latitudes / static_cast<double>(n) * std::numbers::pi / 180) : 1.0;
    int32_t segmentIndex = 0;
    for (const auto& segment : t.segments) {
        for (const track::TrackPoint& p : segment) {
            points_.push_back(
                {p.slot, segmentIndex, p.fix.longitude * cosLat0, p.fix.latitude, p.fix.speedMps});
            if (p.fix.speedMps) {
                minSpeed_ = std::min(minSpeed_.value_or(*p.fix.speedMps), *p.fix.speedMps);
                maxSpeed_ = std::max(maxSpeed_.value_or(*p.fix.speedMps), *p.fix.speedMps);
            }
        }
        ++segmentIndex;
    }
    if (!points_.empty()) {
        minX_ = maxX_ = points_.front().x;
        minY_ = maxY_ = points_.front().y;
        for (const Point& p : points_) {
            minX_ = std::min(minX_, p.x);
            maxX_ = std::max(maxX_, p.x);
            minY_ = std::min(minY_, p.y);
            maxY_ = std::max(maxY_, p.y);
        }
    }
    update();
}

void TTrackRoute::SetText(const QString& text) {
    text_ = text;
    update();
}

void TTrackRoute::SetMarkedSlot(int32_t slot) {
    if (slot != markedSlot_) {
        markedSlot_ = slot;
        update();
    }
}

int TTrackRoute::MarkedIndex() const {
    int at = -1;
    if (markedSlot_ < 0) {
        return at;
    }
    for (size_t i = 0; i < points_.size() && points_[i].slot <= markedSlot_; ++i) {
        at = static_cast<int>(i);
    }
    return at;
}

QRectF TTrackRoute::RouteArea() const {
    // The bottom margin keeps the legend's row clear of the route.
    return QRectF(rect()).adjusted(16, 16, -16, -34);
}

TTrackRoute::Fit TTrackRoute::FitIn(const QRectF& area) const {
    Fit fit;
    const double dx = maxX_ - minX_;
    const double dy = maxY_ - minY_;
    // A recorder that never moved: some 2 m a pixel around its place.
    constexpr double kStillScale = kMetresPerDegree / 2;
    if (dx <= 0 && dy <= 0) {
        fit.scale = kStillScale;
    } else {
        fit.scale =
            std::min(dx > 0 ? area.width() / dx : HUGE_VAL, dy > 0 ? area.height() / dy : HUGE_VAL);
        fit.scale = std::min(fit.scale, kStillScale);
    }
    fit.x0 = (minX_ + maxX_) / 2;
    fit.y0 = (minY_ + maxY_) / 2;
    fit.cx = area.center().x();
    fit.cy = area.center().y();
    return fit;
}

QColor TTrackRoute::SpeedColour(std::optional<double> speedMps) const {
    if (!speedMps || !minSpeed_ || !maxSpeed_) {
        return QColor(0x80, 0x80, 0x80);
    }
    const double span = *maxSpeed_ - *minSpeed_;
    // Speeds within half a km/h of each other are one colour, the middle one.
    const double t = span < 0.14 ? 0.5 : std::clamp((*speedMps - *minSpeed_) / span, 0.0, 1.0);
    return QColor::fromHsvF(static_cast<float>((1 - t) * 240 / 360), 0.85f, 0.9f);
}

std::optional<QPointF> TTrackRoute::MarkedPoint() const {
    const int at = MarkedIndex();
    if (at < 0) {
        return std::nullopt;
    }
    return FitIn(RouteArea()).At(points_[static_cast<size_t>(at)]);
}

void TTrackRoute::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(box);
    if (points_.empty()) {
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, text_);
        return;
    }
    const Fit fit = FitIn(RouteArea());

    // Where no position was recorded the route is not guessed: a faint dotted line only
    // joins the pieces.
    QPen gap(QColor(0xA0, 0xA0, 0xA0), 1.5, Qt::DotLine, Qt::RoundCap);
    for (size_t i = 1; i < points_.size(); ++i) {
        const Point& a = points_[i - 1];
        const Point& b = points_[i];
        if (a.segment != b.segment) {
            painter.setPen(gap);
            painter.drawLine(fit.At(a), fit.At(b));
            continue;
        }
        painter.setPen(QPen(SpeedColour(b.speedMps ? b.speedMps : a.speedMps), 3.5, Qt::SolidLine,
                            Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(fit.At(a), fit.At(b));
    }
    // A piece of one fix is still seen.
    for (size_t i = 0; i < points_.size(); ++i) {
        const bool alone =
            (i == 0 || points_[i - 1].segment != points_[i].segment) &&
            (i + 1 == points_.size() || points_[i + 1].segment != points_[i].segment);
        if (alone) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(SpeedColour(points_[i].speedMps));
            painter.drawEllipse(fit.At(points_[i]), 2.5, 2.5);
        }
    }

    const QColor outline(0x20, 0x20, 0x20);
    // The start: a green disc; the end: a dark square.
    painter.setPen(QPen(outline, 1.5));
    painter.setBrush(QColor(0x20, 0xB0, 0x40));
    painter.drawEllipse(fit.At(points_.front()), 6, 6);
    const QPointF end = fit.At(points_.back());
    painter.setBrush(outline);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.drawRect(QRectF(end.x() - 5, end.y() - 5, 10, 10));
    // The slot the preview shows: a ring with a dot.
    if (const int at = MarkedIndex(); at >= 0) {
        const QPointF here = fit.At(points_[static_cast<size_t>(at)]);
        painter.setBrush(QColor(255, 255, 255, 200));
        painter.setPen(QPen(outline, 2.5));
        painter.drawEllipse(here, 8, 8);
        painter.setBrush(outline);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(here, 2.5, 2.5);
    }
    DrawLegend(painter, box);
    DrawScale(painter, box, fit);
}

void TTrackRoute::DrawLegend(QPainter& painter, const QRectF& box) const {
    if (!minSpeed_ || !maxSpeed_) {
        return;
    }
    const QFontMetrics metrics(font());
    const QString slow = Qs(track::SpeedText(*minSpeed_));
    const QString fast = Qs(track::SpeedText(*maxSpeed_));
    const double baseline = box.bottom() - 10;
    const double barTop = baseline - metrics.ascent() / 2.0 - 4;
    double x = box.left() + 8;
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QPointF(x, baseline), slow);
    x += metrics.horizontalAdvance(slow) + 6;
    const QRectF bar(x, barTop, 80, 8);
    QLinearGradient gradient(bar.topLeft(), bar.topRight());
    for (int i = 0; i <= 4; ++i) {
        gradient.setColorAt(
            i / 4.0, QColor::fromHsvF(static_cast<float>((4 - i) / 4.0 * 240 / 360), 0.85f, 0.9f));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRect(bar);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QPointF(bar.right() + 6, baseline), fast);
}

void TTrackRoute::DrawScale(QPainter& painter, const QRectF& box, const Fit& fit) const {
    // The longest 1, 2 or 5 times a power of ten that fits in 100 pixels.
    const double metresPerPixel = kMetresPerDegree / fit.scale;
    const double most = metresPerPixel * 100;
    double length = std::pow(10.0, std::floor(std::log10(most)));
    for (double step : {5.0, 2.0}) {
        if (length * step <= most) {
            length *= step;
            break;
        }
    }
    const double pixels = length / metresPerPixel;
    const QFontMetrics metrics(font());
    const QString label = Qs(track::DistanceText(length));
    const double right = box.right() - 8;
    const double baseline = box.bottom() - 10;
    const double left = right - pixels;
    const double y = baseline - metrics.ascent() / 2.0;
    painter.setPen(QPen(palette().color(QPalette::Text), 1.5));
    painter.drawLine(QPointF(left, y), QPointF(right, y));
    painter.drawLine(QPointF(left, y - 4), QPointF(left, y + 4));
    painter.drawLine(QPointF(right, y - 4), QPointF(right, y + 4));
    painter.drawText(QPointF(left - 6 - metrics.horizontalAdvance(label), baseline), label);
}

// ---------------------------------------------------------------------------------------
// The window

TTrackForm::TTrackForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Track");
    setModal(false);
    ApplyFormFont(this);

    lblRecord = new QLabel(this);
    lblRecord->setObjectName("lblRecord");
    lblSummary = new QLabel(this);
    lblSummary->setObjectName("lblSummary");
    lblSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblSummary->setWordWrap(true);
    Route = new TTrackRoute(this);
    Route->setObjectName("Route");
    SpeedChart = new QChartView(this);
    SpeedChart->setObjectName("SpeedChart");
    SpeedChart->setRenderHint(QPainter::Antialiasing);
    SpeedChart->setMinimumHeight(180);
    btnExport = new QPushButton("Export track...", this);
    btnExport->setObjectName("btnExport");
    btnOpenMap = new QPushButton("Open in map", this);
    btnOpenMap->setObjectName("btnOpenMap");
    for (QPushButton* b : {btnExport, btnOpenMap}) {
        b->setAutoDefault(false);
    }
    lblStatus = new QLabel(this);
    lblStatus->setObjectName("lblStatus");

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnExport);
    buttons->addWidget(btnOpenMap);
    buttons->addSpacing(8);
    buttons->addWidget(lblStatus, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addWidget(lblRecord);
    layout->addWidget(lblSummary);
    layout->addWidget(Route, 3);
    layout->addWidget(SpeedChart, 2);
    layout->addLayout(buttons);

    connect(btnExport, &QPushButton::clicked, this, &TTrackForm::btnExportClick);
    connect(btnOpenMap, &QPushButton::clicked, this, &TTrackForm::btnOpenMapClick);
    DrawChart();
    EnableCommands();
    resize(640, 680);
}

TTrackForm::~TTrackForm() = default;

void TTrackForm::ShowRecord(stream::RecordsSession* session, int32_t index, int32_t slot) {
    const records::TRecord* record = session ? session->Record(index) : nullptr;
    if (!record) {
        return;
    }
    // The track of the record shown is kept while its session lasts.
    if (session == session_ && index == index_ && record->bss_index == record_.bss_index) {
        MarkSlot(slot);
        return;
    }
    const uint64_t generation = ++generation_;
    session_ = session;
    index_ = index;
    record_ = *record;
    track_ = {};
    lblRecord->setText(Qs(session->Lines()[static_cast<size_t>(index)]));
    lblSummary->setText(kReadingTrackText);
    lblStatus->clear();
    Route->SetTrack(track_);
    Route->SetText(kReadingTrackText);
    reading_ = true;
    DrawChart();
    MarkSlot(slot);
    EnableCommands();
    session->StartTrack(
        record_, QueuedPoster(this, [this, generation] { return generation == generation_; }),
        [this](base::Result<track::Track> result) { Show(result); });
}

void TTrackForm::FollowSlot(const stream::RecordsSession* session, int32_t index, int32_t slot) {
    if (session && session == session_ && index == index_) {
        MarkSlot(slot);
    }
}

void TTrackForm::Forget(const stream::RecordsSession* session) {
    if (session && session == session_) {
        session_ = nullptr;
        index_ = -1;
        ++generation_;
        reading_ = false;
        hide();
    }
}

void TTrackForm::Show(const base::Result<track::Track>& result) {
    reading_ = false;
    track_ = result.value.value_or(track::Track{});
    Route->SetTrack(track_);
    if (!result.value && !result.outcome.message.empty()) {
        lblSummary->setText(Qs(result.outcome.message));
        Route->SetText(Qs(result.outcome.message));
    } else if (track_.Empty()) {
        lblSummary->setText(kNoPositionsText);
        Route->SetText(kNoPositionsText);
    } else {
        const track::TrackSummary summary = track::Summarise(track_);
        lblSummary->setText(QStringLiteral("From %1. ").arg(Qs(track::PlaceText(*summary.first))) +
                            SummaryText(summary));
    }
    DrawChart();
    MarkSlot(Route->MarkedSlot());
    EnableCommands();
}

void TTrackForm::MarkSlot(int32_t slot) {
    Route->SetMarkedSlot(slot);
    if (!chartMark_) {
        return;
    }
    chartMark_->clear();
    const track::TrackPoint* at = slot >= 0 ? PointAtSlot(track_, slot) : nullptr;
    if (at && at->fix.speedMps) {
        const track::Fix& first = track_.segments.front().front().fix;
        chartMark_->append(MinutesSince(first, at->fix), *at->fix.speedMps * 3.6);
    }
}

void TTrackForm::DrawChart() {
    auto* chart = new QChart;
    chart->legend()->hide();
    chart->setMargins(QMargins(4, 4, 4, 4));
    chart->setBackgroundRoundness(0);
    double lastMinute = 0;
    double fastest = 0;
    const QColor line(0x20, 0x60, 0xC0);
    std::vector<QXYSeries*> series;
    if (!track_.Empty()) {
        const track::Fix& first = track_.segments.front().front().fix;
        // A piece a series: the chart leaves the gaps open as the route does.
        for (const auto& segment : track_.segments) {
            auto* s = new QLineSeries;
            s->setPen(QPen(line, 2));
            for (const track::TrackPoint& p : segment) {
                if (p.fix.speedMps) {
                    const double minute = MinutesSince(first, p.fix);
                    const double kmh = *p.fix.speedMps * 3.6;
                    s->append(minute, kmh);
                    lastMinute = std::max(lastMinute, minute);
                    fastest = std::max(fastest, kmh);
                }
            }
            series.push_back(s);
        }
    }
    chartMark_ = new QScatterSeries;
    chartMark_->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    chartMark_->setMarkerSize(10);
    chartMark_->setColor(Qt::white);
    chartMark_->setBorderColor(QColor(0x20, 0x20, 0x20));
    series.push_back(chartMark_);

    auto* time = new QValueAxis;
    time->setTitleText("minutes since the first fix");
    SetNiceRange(time, std::max(lastMinute, 0.1));
    time->setLabelFormat(lastMinute < 6 ? "%.1f" : "%.0f");
    auto* speed = new QValueAxis;
    speed->setTitleText("km/h");
    SetNiceRange(speed, std::max(fastest * 1.05, 10.0));
    speed->setLabelFormat("%.0f");
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(speed, Qt::AlignLeft);
    for (QXYSeries* s : series) {
        chart->addSeries(s);
        s->attachAxis(time);
        s->attachAxis(speed);
    }
    QChart* old = SpeedChart->chart();
    SpeedChart->setChart(chart);
    delete old;
}

void TTrackForm::EnableCommands() {
    const bool shown = !reading_ && !track_.Empty();
    btnExport->setEnabled(shown && !exporter_.Busy());
    btnOpenMap->setEnabled(shown);
}

QUrl TTrackForm::MapUrl() const {
    if (track_.Empty()) {
        return {};
    }
    const track::Fix& first = track_.segments.front().front().fix;
    return QUrl(
        QStringLiteral("geo:%1,%2").arg(first.latitude, 0, 'f', 6).arg(first.longitude, 0, 'f', 6));
}

void TTrackForm::btnOpenMapClick() {
    const QUrl url = MapUrl();
    if (!url.isEmpty() && !QDesktopServices::openUrl(url)) {
        Dialogs::ShowMessage(card::DialogKind::Warning,
                             "No program of this desktop opens map places (geo: links).");
    }
}

void TTrackForm::btnExportClick() {
    if (track_.Empty() || reading_ || exporter_.Busy()) {
        return;
    }
    QStringList filters;
    for (const ExportFormat& f : kExportFormats) {
        filters << f.filter;
    }
    const std::string name = card::RecordDateText(record_.bss);
    QSettingsStore settings;
    QString dir = Qs(records::RememberedOutputDir(settings));
    if (dir.isEmpty()) {
        dir = QDir::homePath();
    }
    int filter = exportFilter_;
    const QString start = QDir(dir).filePath(
        Qs(name) + QString::fromLatin1(track::TrackFormatExtension(kExportFormats[filter].format)));
    QString path = Dialogs::GetSaveFileName(this, "Export track", start, filters, &filter);
    if (path.isEmpty()) {
        return;
    }
    filter = std::clamp(filter, 0, static_cast<int>(std::size(kExportFormats)) - 1);
    exportFilter_ = filter;
    // The name's own extension says the format; a name without one gets the filter's.
    std::optional<track::TrackFormat> format =
        track::TrackFormatNamed(QFileInfo(path).suffix().toLower().toStdString());
    if (!format) {
        format = kExportFormats[filter].format;
        path += QString::fromLatin1(track::TrackFormatExtension(*format));
    }
    const QString directory = QFileInfo(path).absolutePath() + QLatin1Char('/');
    const std::string refusal = session_ ? session_->OutputDirRefusal(directory.toStdString()) : "";
    if (!refusal.empty()) {
        Dialogs::ShowMessage(card::DialogKind::Error, Qs(refusal));
        return;
    }
    lblStatus->setText("Exporting...");
    exporter_.Start(
        "track export",
        [file = path.toStdString(), t = track_, f = *format, name](base::JobControl&) {
            return track::WriteTrackFile(file, t, f, name);
        },
        [this, path](const base::Outcome& outcome) {
            EnableCommands();
            if (outcome.Ok()) {
                lblStatus->setText(QStringLiteral("Saved %1").arg(QFileInfo(path).fileName()));
                return;
            }
            lblStatus->clear();
            QString text = Qs(outcome.message);
            if (!outcome.detail.empty()) {
                text += QLatin1Char('\n') + Qs(outcome.detail);
            }
            Dialogs::ShowMessage(card::DialogKind::Error, text);
        });
    EnableCommands();
}
