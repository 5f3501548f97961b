#pragma once
// What the records windows share: the output directory memory on QSettings, pictures as
// QImages, and the retirement of finished workers off the interface thread.

#include <QImage>
#include <QMetaObject>
#include <QSettings>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "records/output_dir.h"
#include "stream/preview_picture.h"

class QWidget;

namespace tarvel::forms {

// The program's settings ("ORN-5", "Tarvel") as the output directory rules see them.
class QSettingsStore : public records::SettingsStore {
  public:
    std::optional<std::string> ReadString(const std::string& key) override;
    void WriteString(const std::string& key, const std::string& value) override;
};

// ChooseOutputDir with the directory dialog of the dialog interface.
bool ChooseOutputDirWithDialog(QWidget* parent, std::string* outputDir);

// A 360 × 288 preview picture as a 32-bit image.
QImage PictureImage(const stream::PreviewPicture& picture);

// Workers end on their own threads: a worker told to stop may still be finishing a read or
// a muxing step, and the window must not wait for it. Retire requests termination at once
// and lets another thread join it; the destructor joins whatever is still ending.
class WorkerRetirement {
  public:
    ~WorkerRetirement();
    template <class Worker>
    void Retire(std::unique_ptr<Worker> worker) {
        if (!worker) {
            return;
        }
        worker->Terminate();
        std::lock_guard lock(mutex_);
        threads_.emplace_back([w = std::move(worker)]() mutable { w.reset(); });
    }
    // Runs `work` on a thread of its own (a card read that may take long); `done` gets its
    // result on the interface thread. `context` owns this object, so it outlives the thread
    // (its destruction joins it), and Qt drops the result if it is destroyed first.
    template <class Result>
    void Run(QObject* context, std::function<Result()> work, std::function<void(Result)> done) {
        std::lock_guard lock(mutex_);
        threads_.emplace_back([context, work = std::move(work), done = std::move(done)] {
            auto result = std::make_shared<Result>(work());
            QMetaObject::invokeMethod(
                context, [done, result] { done(std::move(*result)); }, Qt::QueuedConnection);
        });
    }
    // Joins every retired worker and finished task (tests, and the window's destruction).
    void JoinAll();

  private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

}  // namespace tarvel::forms
