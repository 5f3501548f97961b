#pragma once
// Where and how fast a record was made: its route drawn on a plain canvas (no map, nothing
// fetched), coloured by speed, with the preview's slot marked; the speed over time; the
// summary; the export of the track as GPX, KML, GeoJSON or CSV and a hand-over of its first
// place to the desktop's map program. The track is read by a job of the records session; the
// export writes on a job of the window, since the target may be a slow medium.

#include <QDialog>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

#include "records/record.h"
#include "stream/records_session.h"
#include "track/track.h"
#include "ui/job_runner.h"

class QChartView;
class QLabel;
class QPushButton;
class QScatterSeries;

inline constexpr char kNoPositionsText[] = "This record holds no positions.";
inline constexpr char kReadingTrackText[] = "Reading the track...";

// The route canvas: the segments in an equirectangular projection around the track's mean
// latitude, fitted to the widget with the aspect kept.
class TTrackRoute : public QWidget {
    Q_OBJECT

  public:
    explicit TTrackRoute(QWidget* parent = nullptr);

    void SetTrack(const tarvel::track::Track& track);
    // Drawn in place of the route while there is none.
    void SetText(const QString& text);
    // The slot marked on the route (-1: none); a slot without a fix is marked at the last
    // fix before it.
    void SetMarkedSlot(int32_t slot);
    int32_t MarkedSlot() const { return markedSlot_; }
    int PointCount() const { return static_cast<int>(points_.size()); }
    // Where the marked slot is drawn, in widget coordinates; nothing without a marked fix.
    std::optional<QPointF> MarkedPoint() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    struct Point {
        int32_t slot;
        int32_t segment;
        double x, y;  // projected: degrees of longitude × cos(mean latitude), of latitude
        std::optional<double> speedMps;
    };
    // The projection fitted into the widget.
    struct Fit {
        double scale = 1, x0 = 0, y0 = 0, cx = 0, cy = 0;
        QPointF At(const Point& p) const {
            return {cx + (p.x - x0) * scale, cy - (p.y - y0) * scale};
        }
    };
    QRectF RouteArea() const;
    Fit FitIn(const QRectF& area) const;
    QColor SpeedColour(std::optional<double> speedMps) const;
    // The index of the point drawn for the marked slot, or -1.
    int MarkedIndex() const;
    void DrawLegend(QPainter& painter, const QRectF& box) const;
    void DrawScale(QPainter& painter, const QRectF& box, const Fit& fit) const;

    std::vector<Point> points_;
    double minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0;
    std::optional<double> minSpeed_, maxSpeed_;
    int32_t markedSlot_ = -1;
    QString text_;
};

class TTrackForm : public QDialog {
    Q_OBJECT

  public:
    explicit TTrackForm(QWidget* parent = nullptr);
    ~TTrackForm() override;

    // Reads the track of record `index` of `session` with a job of the session and shows it
    // once it is there, with slot `slot` of the record marked (-1: none).
    void ShowRecord(tarvel::stream::RecordsSession* session, int32_t index, int32_t slot);
    // The preview shows slot `slot` of record `index` of `session`: marked when that is the
    // record shown here.
    void FollowSlot(const tarvel::stream::RecordsSession* session, int32_t index, int32_t slot);
    // `session` is going: nothing more is heard from it, and the window closes.
    void Forget(const tarvel::stream::RecordsSession* session);

    QLabel* lblRecord;
    QLabel* lblSummary;
    TTrackRoute* Route;
    QChartView* SpeedChart;
    QPushButton* btnExport;
    QPushButton* btnOpenMap;
    QLabel* lblStatus;

    bool Reading() const { return reading_; }
    bool Exporting() const { return exporter_.Busy(); }
    const tarvel::track::Track& ShownTrack() const { return track_; }
    int32_t MarkedSlot() const { return Route->MarkedSlot(); }
    // The geo: link of the first fix ("geo:53.361337,-6.505620"); empty without one.
    QUrl MapUrl() const;
    // Waits for the export (tests).
    void WaitForExport() { exporter_.WaitAll(); }

  public slots:
    void btnExportClick();
    void btnOpenMapClick();

  private:
    void Show(const tarvel::base::Result<tarvel::track::Track>& result);
    void DrawChart();
    void MarkSlot(int32_t slot);
    void EnableCommands();

    const tarvel::stream::RecordsSession* session_ = nullptr;
    int32_t index_ = -1;
    tarvel::records::TRecord record_;
    tarvel::track::Track track_;
    uint64_t generation_ = 0;
    bool reading_ = false;
    // The export's format filter the user chose last.
    int exportFilter_ = 0;
    // The speed chart's mark of the slot shown, owned by the chart.
    QScatterSeries* chartMark_ = nullptr;
    // Last: its jobs end while the window still exists.
    tarvel::ui::JobRunner exporter_{this};
};
