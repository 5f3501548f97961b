// What the records window computes without a window: the battery status line, the batch
// progress and the output directory memory.

#include <gtest/gtest.h>

#include <map>

#include "records/battery.h"
#include "records/conversion_batch.h"
#include "records/output_dir.h"
#include "support/fixtures.h"

namespace tarvel::records {
namespace {

TEST(BatteryTest, ChargeAndStatusLine) {
    EXPECT_FLOAT_EQ(BatteryCharge(4.07f), 1.0f);
    EXPECT_FLOAT_EQ(BatteryCharge(4.5f), 1.0f);
    EXPECT_FLOAT_EQ(BatteryCharge(3.09f), 0.0f);
    EXPECT_FLOAT_EQ(BatteryCharge(2.0f), 0.0f);
    // On a table point the share discharged is the table's.
    EXPECT_NEAR(BatteryCharge(3.68f), 1 - 0.44715446f, 1e-5);
    struct Case {
        uint32_t adc;
        const char* text;
    } cases[] = {
        {2904, "battery: 3.90v (~83%)"},
        {3100, "battery: 4.16v (~100%)"},  // above 4.07 V
        {2300, "battery: 3.09v (~0%)"},    // 3.0884 V, below 3.09 V
        {0, "battery: 0.00v (~0%)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BatteryStatusText(c.adc), c.text);
    }
}

TEST(ConversionBatchTest, ProgressWeighsRecordsBySlots) {
    // Ticked records of 10, 20 and 70 slots, with an unticked one between.
    const std::vector<bool> checked = {true, false, true, true};
    const std::vector<int32_t> slots = {10, 5, 20, 70};
    ConversionBatch batch;
    ASSERT_TRUE(batch.Plan(checked, slots));
    EXPECT_EQ(batch.SelectedCount, 3);
    EXPECT_EQ(batch.ConvTotalSlots, 100);
    EXPECT_EQ(batch.Progress(false, 0), 0);

    EXPECT_EQ(batch.Advance(checked, slots), 0);
    EXPECT_EQ(batch.Progress(true, 50), 5);
    batch.RecordDone();
    EXPECT_EQ(batch.Progress(false, 0), 10);

    EXPECT_EQ(batch.Advance(checked, slots), 2);
    EXPECT_EQ(batch.Progress(true, 50), 20);
    batch.RecordDone();
    EXPECT_EQ(batch.Progress(false, 0), 30);

    EXPECT_EQ(batch.Advance(checked, slots), 3);
    batch.RecordDone();
    EXPECT_EQ(batch.Progress(false, 0), 100);
    EXPECT_EQ(batch.Advance(checked, slots), -1);

    EXPECT_FALSE(batch.Plan({false, false}, {3, 4}));
    EXPECT_EQ(batch.Progress(true, 50), 0);
}

class MapSettings : public SettingsStore {
  public:
    std::optional<std::string> ReadString(const std::string& key) override {
        auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    }
    void WriteString(const std::string& key, const std::string& value) override {
        values[key] = value;
        ++writes;
    }
    std::map<std::string, std::string> values;
    int writes = 0;
};

TEST(OutputDirTest, RememberedChoiceAndItsRules) {
    test::TempDir dir;
    MapSettings settings;
    std::string offered;
    auto choose = [&](std::optional<std::string> answer) {
        return [&offered, answer](const std::string& start) {
            offered = start;
            return answer;
        };
    };
    std::string out = "old";

    // Nothing remembered: the dialog starts empty; a cancel stores nothing.
    EXPECT_FALSE(ChooseOutputDir(settings, choose(std::nullopt), &out));
    EXPECT_EQ(offered, "");
    EXPECT_EQ(settings.writes, 0);
    // An empty answer is no directory either.
    EXPECT_FALSE(ChooseOutputDir(settings, choose(std::string()), &out));
    EXPECT_EQ(settings.writes, 0);

    // The choice is stored as chosen and used with a trailing slash.
    ASSERT_TRUE(ChooseOutputDir(settings, choose(dir.path()), &out));
    EXPECT_EQ(settings.values[kOutputDirKey], dir.path());
    EXPECT_EQ(out, dir.path() + "/");
    ASSERT_TRUE(ChooseOutputDir(settings, choose(dir.path() + "/"), &out));
    EXPECT_EQ(out, dir.path() + "/");
    EXPECT_EQ(offered, dir.path());

    // A remembered directory that is gone is offered as an empty choice.
    settings.values[kOutputDirKey] = dir.path() + "/gone";
    EXPECT_FALSE(ChooseOutputDir(settings, choose(std::nullopt), &out));
    EXPECT_EQ(offered, "");

    // Forgetting leaves the value, empty.
    ForgetOutputDir(settings);
    ASSERT_EQ(settings.values.count(kOutputDirKey), 1u);
    EXPECT_EQ(settings.values[kOutputDirKey], "");
}

}  // namespace
}  // namespace tarvel::records
