#pragma once
// Windows under Qt Test on the offscreen platform: one QApplication for the test program,
// the program's forms made afresh for every test, dialogs answered instead of shown, and
// window positions kept in a test-only settings file.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "app/forms.h"
#include "app/mainunit.h"
#include "card/service_sector.h"
#include "forms/cardopunit.h"
#include "media/media_list.h"
#include "support/fixtures.h"
#include "ui/dialogs.h"

namespace tarvel::gui_test {

inline constexpr uint64_t kMiB = 1 << 20;

void EnsureApplication();

class GuiTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The media list shows these files as if they were removable devices.
    void ListMedia(const std::vector<std::string>& paths);
    // Opens the path in the card window, as `tarvel PATH` does, and waits for the card.
    void OpenInCardWindow(const std::string& path);
    // Waits until no job of the card window reads or writes the card.
    void WaitForCardWindow();
    // Texts of the dialogs shown so far.
    std::vector<std::string> DialogTexts() const;

    // A 64 MiB FAT32 volume, fresh from mkfs.fat.
    std::string FreshImage(const std::string& name = "card.img");
    // A fresh volume marked out by tarvel-cli.
    std::string MarkedImage(const std::string& name = "marked.img");
#ifdef TARVEL_RECSIM
    // A marked card with CIF records of the given slot counts, one empty slot between (the
    // loader's gap probe finds a record right behind a one-slot gap).
    std::string CardWithRecords(const std::vector<int>& counts, const char* video = "cif");
#endif
    // A card image directory copied out of a marked volume.
    std::string ImageDirectory(const std::string& markedImage);

    test::TempDir dir_;
};

// Runs the event loop until `done` holds or the time is up.
bool WaitFor(const std::function<bool()>& done, int ms = 20000);

// Changes the service sector of a marked volume on the card itself.
void EditServiceSector(const std::string& image,
                       const std::function<void(card::ServiceSector&)>& edit);

}  // namespace tarvel::gui_test
