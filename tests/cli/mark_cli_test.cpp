#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "card/card.h"
#include "card/service_sector.h"
#include "support/fixtures.h"

namespace tarvel {
namespace {

using test::Run;
using test::RunResult;

constexpr uint64_t kMiB = 1 << 20;

constexpr char kMarkingError[] =
    "An error occured during the card marking process!\nPlease format the card using standard "
    "operating system tools!\n";

RunResult Mark(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TARVEL_CLI, "mark"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv);
}

TEST(MarkCli, MarksAFreshVolumeAndWritesTheServiceSector) {
    struct Case {
        test::VolumeSpec params;
        std::vector<std::string> extra;
        const char* label;
    };
    const Case cases[] = {
        {{300 * kMiB, 32, 0, 0}, {}, "100% = 288MB\n"},
        {{200 * kMiB, 32, 2, 2048}, {"--percent", "50"}, "50% = 96MB\n"},
        // At 100 % the area would be the whole volume, which leaves no room for the file
        // system: without a chosen share the highest one that fits is offered.
        {{64 * kMiB, 32, 0, 0}, {}, "99% = 60MB\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        std::string image = dir / "card.img";
        test::MakeVolume(image, c.params);
        std::vector<std::string> args = {image, "--yes"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = Mark(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, std::string(c.label) + "Card marking is done.\n");
        EXPECT_EQ(r.err, "");  // no progress without a terminal

        card::Card marked(image, false);
        ASSERT_TRUE(marked.OpenCardVolume());
        const card::CardState& state = marked.State();
        ASSERT_TRUE(state.MarkedOut);
        card::ServiceSector expected;
        card::InitServiceSector(expected, state.AreaSectors, state.StdFileSectors,
                                state.LastFileSectors, state.AreaFileCount());
        EXPECT_NE(expected.N_sectors_in_rsr(), 0u);
        for (uint32_t sector : {state.Info0Sector, state.Info1Sector}) {
            auto bytes =
                test::ReadBytes(image, (uint64_t{c.params.partitionStart} + sector) * 512, 512);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.bytes.begin()));
        }
        test::RunResult fsck =
            test::Run({"fsck.fat", "-n", test::MtoolsImage(image, c.params.partitionStart)});
        if (c.params.partitionStart == 0) {
            EXPECT_EQ(fsck.exitCode, 0) << fsck.out;
        }
        test::RunResult info = test::Run({TARVEL_CLI, "info", image});
        EXPECT_NE(info.out.find(" is marked out."), std::string::npos) << info.out;
    }
}

TEST(MarkCli, RefusesAndLeavesTheCardUnchanged) {
    test::TempDir dir;
    std::string fresh = dir / "fresh.img";
    test::MakeVolume(fresh, {100 * kMiB, 32, 0, 0});
    std::string used = dir / "used.img";
    test::MakeVolume(used, {100 * kMiB, 32, 0, 0});
    test::PutFile(used, 0, "FOREIGN.TXT", 5000);
    std::string whole = dir / "whole.img";  // a plan of the whole volume cannot fit
    test::MakeVolume(whole, {64 * kMiB, 32, 0, 0});
    std::string imageDir = dir / "imagedir";
    std::filesystem::create_directory(imageDir);
    for (const char* name : {"hc00info.hcf", "hc01info.hcf", "hcpt0000.hcf"}) {
        std::ofstream(imageDir + "/" + name, std::ios::binary) << std::string(4096, '\0');
    }

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string errPart;
        std::string path;
    };
    const Case cases[] = {
        {{fresh}, 2, "--yes", fresh},  // no terminal, no --yes
        {{fresh, "--yes", "--percent", "0"}, 2, "--percent", fresh},
        {{fresh, "--yes", "--percent", "abc"}, 2, "--percent", fresh},
        {{used, "--yes"}, 1, "not a freshly formatted", used},
        {{whole, "--yes", "--percent", "100"},
         1,
         std::string(kMarkingError) + "tarvel-cli: the recording area",
         whole},
        {{imageDir, "--yes"}, 1, "read only", imageDir + "/hcpt0000.hcf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
        const std::string before = test::FileDigest(c.path);
        RunResult r = Mark(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
        EXPECT_EQ(test::FileDigest(c.path), before);
    }
}

}  // namespace
}  // namespace tarvel
