#include "records/output_dir.h"

#include <sys/stat.h>

namespace tarvel::records {

namespace {

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string RememberedOutputDir(SettingsStore& settings) {
    const std::optional<std::string> stored = settings.ReadString(kOutputDirKey);
    if (!stored || !DirectoryExists(*stored)) {
        return {};
    }
    return *stored;
}

bool ChooseOutputDir(SettingsStore& settings, const DirectoryDialog& dialog,
                     std::string* outputDir) {
    outputDir->clear();
    const std::optional<std::string> chosen = dialog(RememberedOutputDir(settings));
    // An empty choice would mean the working directory; it counts as a cancel.
    if (!chosen || chosen->empty()) {
        return false;
    }
    settings.WriteString(kOutputDirKey, *chosen);
    *outputDir = *chosen;
    if (outputDir->back() != '/') {
        *outputDir += '/';
    }
    return true;
}

void ForgetOutputDir(SettingsStore& settings) {
    settings.WriteString(kOutputDirKey, "");
}

}  // namespace tarvel::records
