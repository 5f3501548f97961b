#pragma once
// The output directory memory shared by the batch conversion, the range conversion and the
// battery export: the last directory chosen is kept in the settings value "OutputDir".
// The settings and the directory dialog come in through small interfaces, so that the
// rules hold the same for the windows (QSettings) and for tests.

#include <functional>
#include <optional>
#include <string>

namespace tarvel::records {

inline constexpr char kOutputDirKey[] = "OutputDir";
inline constexpr char kForgetOutputDirQuestion[] =
    "Remove output directory path from the registry?";

class SettingsStore {
  public:
    virtual ~SettingsStore() = default;
    // Nothing when the value does not exist.
    virtual std::optional<std::string> ReadString(const std::string& key) = 0;
    virtual void WriteString(const std::string& key, const std::string& value) = 0;
};

// Shows the directory dialog starting at `start` (empty: no choice); nothing on cancel.
using DirectoryDialog = std::function<std::optional<std::string>(const std::string& start)>;

// The remembered directory when it still exists, else an empty string.
std::string RememberedOutputDir(SettingsStore& settings);

// Offers the remembered directory, stores the choice as chosen, and gives it in *outputDir
// with a trailing '/'. False (and nothing stored) when the dialog is cancelled.
bool ChooseOutputDir(SettingsStore& settings, const DirectoryDialog& dialog,
                     std::string* outputDir);

// Leaves "OutputDir" existing but empty.
void ForgetOutputDir(SettingsStore& settings);

}  // namespace tarvel::records
