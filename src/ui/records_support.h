#pragma once
// What the records windows share: the output directory memory on QSettings, pictures as
// QImages, and the retirement of jobs and sessions off the interface thread.

#include <QImage>
#include <QSettings>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "records/output_dir.h"
#include "stream/preview_picture.h"
#include "stream/records_session.h"

class QWidget;

namespace tarvel::ui {

// The program's settings ("ORN-5", "Tarvel") as the output directory rules see them.
class QSettingsStore : public records::SettingsStore {
  public:
    std::optional<std::string> ReadString(const std::string& key) override;
    void WriteString(const std::string& key, const std::string& value) override;
};

// ChooseOutputDir with the directory dialog of the dialog interface. A directory `session`
// refuses (one on the card being rescued) is not taken: its reason is shown, and false.
bool ChooseOutputDirWithDialog(QWidget* parent, std::string* outputDir,
                               const stream::RecordsSession* session = nullptr);

// A 360 × 288 preview picture as a 32-bit image.
QImage PictureImage(const stream::PreviewPicture& picture);

// A job (or a records session with its jobs) told to stop may still be finishing a read or
// a muxing step, and the window must not wait for it. Retire requests the stop at once and
// lets another thread destroy it, which waits for the end; the destructor joins whatever is
// still ending.
class WorkerRetirement {
  public:
    ~WorkerRetirement();
    template <class Worker>
    void Retire(std::unique_ptr<Worker> worker) {
        if (!worker) {
            return;
        }
        worker->RequestStop();
        std::lock_guard lock(mutex_);
        threads_.emplace_back([w = std::move(worker)]() mutable { w.reset(); });
    }
    // Joins every retired worker (tests, and the window's destruction).
    void JoinAll();

  private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

}  // namespace tarvel::ui
