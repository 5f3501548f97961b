// tarvel-cli explaining itself (--help, --version) and its JSON output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "support/fixtures.h"

namespace tarvel {
namespace {

using Json = nlohmann::json;
using test::Cli;
using test::RunResult;
using test::TempDir;

constexpr uint64_t kMiB = 1 << 20;

const char* const kCommands[] = {"media",       "info",    "clear",  "recover", "mark",
                                 "settings",    "list",    "dump",   "battery", "slots",
                                 "delete-last", "convert", "finish", "verify"};

TEST(CliHelpTest, HelpAndVersionAnswerOnStdout) {
    RunResult r = Cli({"--help"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* command : kCommands) {
        EXPECT_NE(r.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
        RunResult sub = Cli({command, "--help"});
        EXPECT_EQ(sub.exitCode, 0) << command << sub.err;
        EXPECT_NE(sub.out.find(std::string("Usage: tarvel-cli ") + command), std::string::npos)
            << sub.out;
    }
    r = Cli({"settings", "--help"});
    for (const char* option : {"--quality", "--loop", "--overlay", "--audio", "--vox", "--timer"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }

    // The version from the build date: major digit, then month index x 32 + day.
    r = Cli({"--version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // "D.NNN\n": one digit, a dot, three digits.
    ASSERT_EQ(r.out.size(), 6u) << r.out;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(r.out[0])) && r.out[1] == '.' &&
                r.out.find_first_not_of("0123456789", 2) == 5 && r.out[5] == '\n')
        << r.out;
    const int monthDay = std::stoi(r.out.substr(2, 3));
    EXPECT_LE(monthDay / 32, 11);
    EXPECT_GE(monthDay % 32, 1);
}

TEST(CliHelpTest, UnknownCommandsAndOptionsShowTheUsage) {
    const std::vector<std::vector<std::string>> bad = {
        {},       {"nonsense"},       {"--nonsense"},  {"info", "--nonsense", "x.img"},
        {"list"}, {"media", "extra"}, {"verify", "-x"}};
    for (const auto& args : bad) {
        RunResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(r.err.find("Usage: tarvel-cli"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_NE(Cli({"nonsense"}).err.find("unknown command 'nonsense'"), std::string::npos);
}

TEST(CliJsonTest, InfoAndMediaParseAsJson) {
    TempDir dir;
    const std::string bare = dir / "bare.img";
    test::MakeVolume(bare, {64 * kMiB, 32, 1, 0});
    RunResult r = Cli({"info", bare, "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Json info = Json::parse(r.out);
    EXPECT_EQ(info["card"], bare);
    EXPECT_EQ(info["state"], "not marked out");
    EXPECT_EQ(info["image"], false);
    EXPECT_TRUE(info["areaBytes"].is_null());
    EXPECT_TRUE(info["occupiedBytes"].is_null());
    EXPECT_EQ(info["ring"]["rec_bgn_sectnum"], -1);
    EXPECT_EQ(info["ring"]["RingSlots"], 0);

    const std::string card = dir / "card.img";
    test::MakeVolume(card, {64 * kMiB, 32, 1, 0});
    test::PutCardFiles(card, 0, {15 * kMiB});
    ASSERT_EQ(Cli({"clear", card, "--full", "--yes"}).exitCode, 0);
    ASSERT_EQ(Cli({"recover", card, "--yes"}).exitCode, 0);
    r = Cli({"info", card, "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    info = Json::parse(r.out);
    EXPECT_EQ(info["state"], "marked out");
    EXPECT_EQ(info["areaBytes"], 15 * kMiB);
    EXPECT_EQ(info["occupiedBytes"], 119 * 256 * 512);
    EXPECT_EQ(info["ring"]["RingSlots"], 120);
    EXPECT_EQ(info["ring"]["BeginSlot"], 0);
    EXPECT_EQ(info["ring"]["EndSlot"], 119);
    EXPECT_EQ(info["ring"]["N_sectors_in_rsr"], 30720);
    EXPECT_EQ(info["ring"]["recstate"], "()");

    // Whatever removable media this machine has: one entry per text line.
    r = Cli({"media", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json media = Json::parse(r.out);
    ASSERT_TRUE(media["media"].is_array());
    const RunResult lines = Cli({"media"});
    EXPECT_EQ(media["media"].size(),
              static_cast<size_t>(std::count(lines.out.begin(), lines.out.end(), '\n')));
    for (const Json& m : media["media"]) {
        EXPECT_TRUE(m["path"].is_string());
        EXPECT_TRUE(m["size"].is_number_unsigned());
        EXPECT_TRUE(m["fileSystem"] == "FAT32" || m["fileSystem"] == "FAT16" ||
                    m["fileSystem"] == "FAT12");
    }
}

}  // namespace
}  // namespace tarvel
