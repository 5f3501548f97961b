// The command line of the windows: what is an option and what is CARD, and the program's
// answers without a display.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/program_args.h"
#include "support/fixtures.h"

namespace tarvel::gui_test {
namespace {

using app::ProgramArgs;

struct ArgsCase {
    std::vector<std::string> argv;  // after the program name
    ProgramArgs::Action action;
    std::string card;   // when the arguments are good
    std::string error;  // part of the message when they are not
};

TEST(ProgramArgsTest, OptionsBeforeDashesAndCardAfterThem) {
    using A = ProgramArgs::Action;
    const ArgsCase cases[] = {
        {{}, A::Run, "", ""},
        {{"card.img"}, A::Run, "card.img", ""},
        {{"--help"}, A::Help, "", ""},
        {{"-h", "card.img"}, A::Help, "", ""},
        {{"--version"}, A::Version, "", ""},
        {{"--", "-x.img"}, A::Run, "-x.img", ""},
        {{"--", "--help"}, A::Run, "--help", ""},
        {{"--", "--"}, A::Run, "--", ""},
        {{"-x.img"}, A::Run, "", "unknown option '-x.img'"},
        {{"a.img", "b.img"}, A::Run, "", "only one CARD"},
        {{"a.img", "--", "b.img"}, A::Run, "", "only one CARD"},
        {{"--", ""}, A::Run, "", "CARD is empty"},
    };
    for (const ArgsCase& c : cases) {
        std::vector<std::string> storage = {"tarvel"};
        storage.insert(storage.end(), c.argv.begin(), c.argv.end());
        std::vector<char*> argv;
        for (std::string& s : storage) {
            argv.push_back(s.data());
        }
        const ProgramArgs args = app::ReadProgramArgs(static_cast<int>(argv.size()), argv.data());
        const std::string label = ::testing::PrintToString(c.argv);
        EXPECT_EQ(args.action, c.action) << label;
        if (c.action != A::Run) {
            continue;
        }
        // Qt takes none of these for itself.
        const std::vector<std::string> leftByQt(args.forQt.begin() + 1, args.forQt.end());
        std::string card = "untouched";
        std::string error;
        const bool ok = app::ChooseCardArgument(leftByQt, args.afterDashes, &card, &error);
        EXPECT_EQ(ok, c.error.empty()) << label << ": " << error;
        if (ok) {
            EXPECT_EQ(card, c.card) << label;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << label << ": " << error;
        }
    }
}

// The program with the display variables removed, and `env` settings before it.
test::RunResult Tarvel(const std::vector<std::string>& env, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {
        "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(TARVEL_GUI_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    return test::Run(argv);
}

TEST(ProgramArgsTest, HelpVersionAndMissingDisplayNeedNoDisplay) {
    test::RunResult r = Tarvel({}, {"--help"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Usage: tarvel [OPTIONS] [--] [CARD]"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");

    r = Tarvel({}, {"--version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, test::Cli({"--version"}).out);

    // No display named, and one that cannot be reached: a plain message, no abort.
    for (const std::vector<std::string>& env :
         std::vector<std::vector<std::string>>{{}, {"DISPLAY=:4711"}}) {
        r = Tarvel(env, {});
        EXPECT_EQ(r.exitCode, app::kExitFailed) << r.err;
        EXPECT_NE(r.err.find("tarvel: no window can be opened"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("tarvel-cli offers the card operations"), std::string::npos);
    }

    r = Tarvel({"QT_QPA_PLATFORM=offscreen"}, {"-x.img"});
    EXPECT_EQ(r.exitCode, app::kExitUsage);
    EXPECT_NE(r.err.find("unknown option '-x.img'"), std::string::npos) << r.err;
    r = Tarvel({"QT_QPA_PLATFORM=offscreen"}, {"--", "-missing.img"});
    EXPECT_EQ(r.exitCode, app::kExitUsage);
    EXPECT_NE(r.err.find("tarvel: -missing.img: no such file"), std::string::npos) << r.err;
}

TEST(ProgramArgsTest, CardNamedLikeAnOptionOpensAfterDashes) {
#ifndef TARVEL_RECSIM
    GTEST_SKIP() << "the recorder simulator is not built";
#else
    test::TempDir dir;
    const std::string card = dir / "-x.img";
    const test::RunResult made = test::Run(
        {std::string(TARVEL_SOURCE_DIR) + "/scripts/make-sample-card.sh", TARVEL_BUILD_DIR, card});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    // Relative, as a file manager or a shell would hand it over; the screenshot mode ends the
    // program once the card window is up.
    const test::RunResult r =
        Tarvel({"-C", dir.path(), "QT_QPA_PLATFORM=offscreen", "ASAN_OPTIONS=detect_leaks=0",
                "TARVEL_SCREENSHOTS=" + (dir / "shots")},
               {"--", "-x.img"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::ifstream captions(dir / "shots/captions.txt");
    std::string first;
    std::getline(captions, first);
    EXPECT_EQ(first, "card-window: Tarvel (" + card + ")");
#endif
}

}  // namespace
}  // namespace tarvel::gui_test
