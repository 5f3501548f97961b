// tarvel-cli list --json on cards written by the simulator.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "recsim/scenarios.h"
#include "recsim_test_util.h"

namespace tarvel::test {
namespace {

using Json = nlohmann::json;

TEST(ListJsonCli, RecordsAsTheListShowsThem) {
    TempDir dir;
    const std::string path = MakeFatCard(dir, "card.img");
    const auto expected = WriteScenario(path, {});
    RunResult r = test::Run({TARVEL_CLI, "list", path, "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["complete"], true);
    const Json& records = doc["records"];
    ASSERT_EQ(records.size(), expected.size());
    const RunResult text = test::Run({TARVEL_CLI, "list", path});
    for (size_t i = 0; i < records.size(); ++i) {
        const Json& rec = records[i];
        EXPECT_EQ(rec["index"], i);
        EXPECT_NE(text.out.find(std::to_string(i) + "\t" + rec["line"].get<std::string>() + "\n"),
                  std::string::npos)
            << rec["line"];
        EXPECT_EQ(rec["firstSlot"], expected[i].bss_index);
        // "[000123] 2015-10-03_09-05-00" or "Record 2015-10-03_09-05-00" ends in the start.
        const std::string& prefix = expected[i].linePrefix;
        const std::string date = prefix.substr(prefix.size() - 19);
        EXPECT_EQ(rec["start"], date.substr(0, 10) + "T" + date.substr(11, 2) + ":" +
                                    date.substr(14, 2) + ":" + date.substr(17, 2));
        EXPECT_TRUE(rec["slotCount"].is_number_integer());
        EXPECT_TRUE(rec["serial"].is_number_unsigned());
    }
    // One-slot record without a start clock: no duration; the last record: 2 s.
    EXPECT_TRUE(records[1]["durationSeconds"].is_null());
    EXPECT_EQ(records[1]["serial"], 0x000FFFFF);
    EXPECT_EQ(records[1]["slotCount"], 1);
    EXPECT_EQ(records[8]["durationSeconds"], 2);
    EXPECT_EQ(records[8]["serial"], 123);
}

TEST(ListJsonCli, EmptyAndStoppedWalks) {
    TempDir dir;
    const std::string empty = MakeImageCard(dir, "empty");
    RunResult r = test::Run({TARVEL_CLI, "list", empty, "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out), Json::parse(R"({"records": [], "complete": true})"));

    // A walk that stopped: what it found, marked incomplete, a message and exit 1.
    const std::string stopped = MakeImageCard(dir, "stopped");
    const auto expected = WriteScenario(stopped, {false, true});
    r = test::Run({TARVEL_CLI, "list", stopped, "--json"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.err.empty());
    const Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["complete"], false);
    EXPECT_EQ(doc["records"].size(), expected.size());
}

}  // namespace
}  // namespace tarvel::test
