// The card's writes under a medium that changed after it was opened: the command's own
// error text and nothing written, or the write goes to the medium that was opened.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "card/card.h"
#include "card/recording_settings.h"
#include "card/ring_commands.h"
#include "support/fixtures.h"

namespace tarvel::card {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kMiB = 1 << 20;
constexpr char kClearFailed[] = "An error has occurred during attempt to clear the card!";

std::string MarkedCard(const test::TempDir& dir, const std::string& name) {
    const std::string image = dir / name;
    test::MakeVolume(image, {64 * kMiB, 32, 1, 0});
    test::PutCardFiles(image, 0, {15 * kMiB});
    Card c(image, false);
    EXPECT_TRUE(c.OpenCardVolume());
    const uint32_t rsr = c.State().AreaFirstSector;
    c.Buffer().set_rsr_sectnum(rsr);
    c.Buffer().set_N_sectors_in_rsr(120 * 256);
    c.Buffer().set_rec_bgn_sectnum(rsr + 10 * 256);
    c.Buffer().set_rec_end_sectnum(rsr + 40 * 256);
    EXPECT_TRUE(c.WriteServiceSector());
    return image;
}

struct Change {
    const char* what;
    std::function<void(const std::string& image, const std::string& other)> apply;
};

const Change kRefused[] = {
    {"cut to 0 bytes",
     [](const std::string& image, const std::string&) { fs::resize_file(image, 0); }},
    {"cut to half",
     [](const std::string& image, const std::string&) { fs::resize_file(image, 32 * kMiB); }},
    {"deleted", [](const std::string& image, const std::string&) { fs::remove(image); }},
    {"deleted, a link to another card in its place",
     [](const std::string& image, const std::string& other) {
         fs::remove(image);
         fs::create_symlink(other, image);
     }},
};

TEST(MediumChangeCommands, RefusedWithTheCommandsTextAndNothingWritten) {
    using Command = std::function<std::pair<bool, std::string>(Card&)>;
    const std::pair<const char*, Command> commands[] = {
        {"clear",
         [](Card& c) {
             const base::Outcome o = ClearCard(c);
             return std::make_pair(o.Ok(), o.message);
         }},
        {"full clearing",
         [](Card& c) {
             const base::Outcome o = ClearCardFully(c);
             return std::make_pair(o.Ok(), o.message);
         }},
        {"recovery",
         [](Card& c) {
             c.Buffer().set_rec_bgn_sectnum(c.Buffer().rec_end_sectnum());
             const base::Outcome o = RecoverRecords(c);
             return std::make_pair(o.Ok(), o.message);
         }},
        {"settings", [](Card& c) {
             RecordingSettings s = LoadRecordingSettings(c.Buffer());
             s.voxLevel = 5;
             return std::make_pair(SaveSettingsToCard(c, s), std::string());
         }}};
    const std::map<std::string, std::string> texts = {
        {"clear", kClearFailed},
        {"full clearing", kClearFailed},
        {"recovery", "Failure of records recovery attempt!"},
        {"settings", ""}};
    for (const Change& change : kRefused) {
        for (const auto& [name, command] : commands) {
            SCOPED_TRACE(std::string(change.what) + ", " + name);
            test::TempDir dir;
            const std::string image = MarkedCard(dir, "card.img");
            const std::string other = MarkedCard(dir, "other.img");
            const std::string otherBefore = test::FileDigest(other);
            Card card(image, false);
            ASSERT_TRUE(card.OpenCardVolume());
            const uint64_t sizeBefore = fs::file_size(image);
            change.apply(image, other);
            const bool stillThere = fs::exists(image) && !fs::is_symlink(image);
            const std::string changed = stillThere ? test::FileDigest(image) : "";

            const auto [ok, text] = command(card);
            EXPECT_FALSE(ok);
            EXPECT_EQ(text, texts.at(name));
            EXPECT_EQ(test::FileDigest(other), otherBefore);
            if (stillThere) {
                // Neither grown back nor written.
                EXPECT_EQ(test::FileDigest(image), changed);
                EXPECT_LT(fs::file_size(image), sizeBefore);
            }
        }
    }
}

TEST(MediumChangeCommands, AWriteGoesToTheOpenedCardWhateverItsNameNowNames) {
    test::TempDir dir;
    const std::string image = MarkedCard(dir, "card.img");
    const std::string other = MarkedCard(dir, "other.img");
    const std::string otherBefore = test::FileDigest(other);
    Card card(image, false);
    ASSERT_TRUE(card.OpenCardVolume());
    const uint32_t end = card.Buffer().rec_end_sectnum();
    fs::rename(image, dir / "moved.img");
    fs::create_symlink(other, image);

    const base::Outcome out = ClearCard(card);
    EXPECT_TRUE(out.Ok());
    EXPECT_EQ(out.message, "The card is clear.");
    EXPECT_EQ(test::FileDigest(other), otherBefore);
    Card moved(dir / "moved.img", false);
    ASSERT_TRUE(moved.OpenCardVolume());
    EXPECT_EQ(moved.Buffer().rec_bgn_sectnum(), end);
    // Reading the card again finds another file under its name: it is not taken for it.
    Message message;
    EXPECT_FALSE(card.OpenCardVolume(&message));
    EXPECT_EQ(message.text, kCannotOpenMediaText);
    EXPECT_FALSE(card.WriteServiceSector());
    EXPECT_EQ(test::FileDigest(other), otherBefore);
}

}  // namespace
}  // namespace tarvel::card
