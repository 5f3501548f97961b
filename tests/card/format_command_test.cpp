#include "card/format_command.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fixtures.h"

namespace tarvel::card {
namespace {

TEST(FormatCommandTest, WhatRunsForWhichPath) {
    test::TempDir dir;
    const std::string bare = dir / "bare.img";
    test::MakeVolume(bare, {64ull << 20, 32});
    const std::string parted = dir / "parted.img";
    test::MakeVolume(parted, {64ull << 20, 32, 0, 2048});
    std::filesystem::create_directories(dir / "sub");

    FormatCommand c =
        FormatCardCommand(bare, 0, 64ull << 20, "/usr/bin/gnome-disks", "/sbin/mkfs.fat");
    ASSERT_TRUE(c.ok);
    // An image file is never handed to the desktop's dialog.
    EXPECT_EQ(c.tool, FormatTool::Mkfs);
    EXPECT_EQ(c.program, "/sbin/mkfs.fat");
    EXPECT_EQ(c.args, (std::vector<std::string>{"-F", "32", bare}));

    c = FormatCardCommand(parted, 2048, 64ull << 20, "", "/sbin/mkfs.fat");
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.args, (std::vector<std::string>{"-F", "32", "--offset", "2048", parted, "65536"}));

    // A relative path is made absolute, so that it can never read as an option.
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    c = FormatCardCommand("bare.img", 0, 0, "", "/sbin/mkfs.fat");
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.args.back(), bare);

    for (const std::string& bad :
         {dir / "sub", dir / "missing.img", std::string("/dev/null"), std::string()}) {
        c = FormatCardCommand(bad, 0, 0, "/usr/bin/gnome-disks", "/sbin/mkfs.fat");
        EXPECT_FALSE(c.ok) << bad;
        EXPECT_FALSE(c.error.empty());
    }
    // A block device goes to the desktop's dialog where one is installed, else to mkfs.fat.
    for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
        if (!entry.is_block_file()) {
            continue;
        }
        const std::string device = entry.path();
        c = FormatCardCommand(device, 0, 0, "/usr/bin/gnome-disks", "/sbin/mkfs.fat");
        ASSERT_TRUE(c.ok);
        EXPECT_EQ(c.tool, FormatTool::DesktopDialog);
        EXPECT_EQ(c.args,
                  (std::vector<std::string>{"--block-device=" + device, "--format-device"}));
        c = FormatCardCommand(device, 0, 0, "", "/sbin/mkfs.fat");
        EXPECT_EQ(c.args, (std::vector<std::string>{"-F", "32", device}));
        break;
    }
    c = FormatCardCommand(bare, 0, 0, "", "");
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.error, "mkfs.fat is not installed");
}

}  // namespace
}  // namespace tarvel::card
