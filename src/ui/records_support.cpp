#include "ui/records_support.h"

#include "ui/dialogs.h"

namespace tarvel::ui {

std::optional<std::string> QSettingsStore::ReadString(const std::string& key) {
    QSettings settings("ORN-5", "Tarvel");
    const QString name = QString::fromStdString(key);
    if (!settings.contains(name)) {
        return std::nullopt;
    }
    return settings.value(name).toString().toStdString();
}

void QSettingsStore::WriteString(const std::string& key, const std::string& value) {
    QSettings settings("ORN-5", "Tarvel");
    settings.setValue(QString::fromStdString(key), QString::fromStdString(value));
}

bool ChooseOutputDirWithDialog(QWidget* parent, std::string* outputDir,
                               const stream::RecordsSession* session) {
    QSettingsStore settings;
    std::string directory;
    const bool ok = records::ChooseOutputDir(
        settings,
        [parent](const std::string& start) -> std::optional<std::string> {
            std::optional<QString> chosen =
                Dialogs::ChooseDirectory(parent, QString::fromStdString(start));
            if (!chosen) {
                return std::nullopt;
            }
            return chosen->toStdString();
        },
        &directory);
    if (!ok) {
        return false;
    }
    const std::string refusal = session ? session->OutputDirRefusal(directory) : std::string();
    if (!refusal.empty()) {
        Dialogs::ShowMessage(card::DialogKind::Error, QString::fromStdString(refusal));
        return false;
    }
    *outputDir = directory;
    return true;
}

QImage PictureImage(const stream::PreviewPicture& picture) {
    QImage image(stream::kPreviewWidth, stream::kPreviewHeight, QImage::Format_RGB32);
    for (int line = 0; line < stream::kPreviewHeight; ++line) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(line));
        for (int column = 0; column < stream::kPreviewWidth; ++column) {
            row[column] = 0xFF000000u | picture.At(column, line);
        }
    }
    return image;
}

WorkerRetirement::~WorkerRetirement() {
    JoinAll();
}

void WorkerRetirement::JoinAll() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

}  // namespace tarvel::ui
