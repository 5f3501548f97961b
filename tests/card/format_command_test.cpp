// "Format card" in the core: the medium the card opened is formatted, or nothing is; mkfs.fat
// gets the held descriptor, and a card this user may not write goes to UDisks2.

#include "card/format_command.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/loop.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/fixtures.h"
#include "support/udisks2_mock.h"

namespace tarvel::card {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kMiB = 1 << 20;

std::string Mkfs() {
    for (const char* path : {"/usr/sbin/mkfs.fat", "/sbin/mkfs.fat", "/usr/bin/mkfs.fat"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

// A FAT32 volume with a foreign file on it: the card window offers "Format card".
std::string ForeignCard(const test::TempDir& dir, const std::string& name,
                        uint32_t partitionStart = 0) {
    const std::string image = dir / name;
    test::MakeVolume(image, {64 * kMiB, 32, 0, partitionStart});
    test::PutFile(image, partitionStart, "NOTES.TXT", 4096);
    return image;
}

bool HoldsNotes(const std::string& image, uint32_t partitionStart = 0) {
    const test::RunResult dir =
        test::Run({"mdir", "-b", "-i", test::MtoolsImage(image, partitionStart), "::"});
    return dir.out.find("NOTES") != std::string::npos;
}

// The target and an open card, as the card window holds them when it asks the question.
struct Held {
    std::unique_ptr<Card> card;
    FormatTarget target;
};

Held Hold(const std::string& path) {
    Held h;
    h.card = std::make_unique<Card>(path, false);
    EXPECT_TRUE(h.card->OpenCardVolume());
    EXPECT_EQ(h.card->MainButton(), MainCommand::Format);
    std::string error;
    h.target = FormatTarget::Of(*h.card, &error);
    EXPECT_TRUE(h.target.Valid()) << error;
    return h;
}

base::Outcome RunAsJob(const FormatTarget& target, const FormatTools& tools) {
    base::Job job("format", [&](base::JobControl& c) { return FormatMedium(target, tools, &c); });
    job.WaitForEnd();
    return job.Result();
}

TEST(FormatCommand, MkfsArgumentsName3AndThePartition) {
    EXPECT_EQ(MkfsArguments(false, 0, 64 * kMiB),
              (std::vector<std::string>{"-F", "32", "/proc/self/fd/3"}));
    EXPECT_EQ(
        MkfsArguments(false, 2048 * 512, 64 * kMiB),
        (std::vector<std::string>{"-F", "32", "--offset", "2048", "/proc/self/fd/3", "65536"}));
    EXPECT_EQ(MkfsArguments(true, 0, 64 * kMiB),
              (std::vector<std::string>{"-F", "32", "-I", "/proc/self/fd/3"}));
}

TEST(FormatCommand, FormatsTheHeldImageFileBareOrPartitioned) {
    test::TempDir dir;
    for (uint32_t start : {0u, 2048u}) {
        SCOPED_TRACE(start);
        const std::string image = ForeignCard(dir, "card" + std::to_string(start) + ".img", start);
        const auto mbr = test::ReadBytes(image, 0, 512);
        Held h = Hold(image);
        const base::Outcome out = RunAsJob(h.target, {Mkfs()});
        EXPECT_TRUE(out.Ok()) << out.message;
        EXPECT_FALSE(HoldsNotes(image, start));
        if (start != 0) {
            EXPECT_EQ(test::ReadBytes(image, 0, 512), mbr);  // the partition table stays
        }
        EXPECT_EQ(fs::file_size(image), 64 * kMiB + uint64_t{start} * 512);
        ASSERT_TRUE(h.card->OpenCardVolume());
        EXPECT_EQ(h.card->MainButton(), MainCommand::MarkOut);
    }
}

TEST(FormatCommand, AMediumChangedAfterItWasShownIsNotFormatted) {
    struct Case {
        const char* what;
        std::function<void(const std::string& image, const std::string& other)> change;
        bool formatted;  // the file that was opened was formatted
        const char* reason;
    };
    const Case cases[] = {
        {"deleted and a link to another card put in its place",
         [](const std::string& image, const std::string& other) {
             fs::remove(image);
             fs::create_symlink(other, image);
         },
         false, "the image file was deleted"},
        {"cut short",
         [](const std::string& image, const std::string&) { fs::resize_file(image, 32 * kMiB); },
         false, "the medium changed its size"},
        // Moved away, a link put under its name: the card that was shown is formatted.
        {"moved, a link to another card in its place",
         [](const std::string& image, const std::string& other) {
             fs::rename(image, image + ".moved");
             fs::create_symlink(other, image);
         },
         true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string image = ForeignCard(dir, "card.img");
        const std::string other = ForeignCard(dir, "other.img");
        const std::string otherBefore = test::FileDigest(other);
        Held h = Hold(image);
        c.change(image, other);
        const std::string opened = fs::exists(image + ".moved") ? image + ".moved" : image;
        const std::string openedBefore =
            fs::exists(opened) && !fs::is_symlink(opened) ? test::FileDigest(opened) : "";

        const base::Outcome out = RunAsJob(h.target, {Mkfs()});
        EXPECT_EQ(out.Ok(), c.formatted) << out.message;
        EXPECT_EQ(test::FileDigest(other), otherBefore);
        if (c.formatted) {
            EXPECT_FALSE(HoldsNotes(opened));
        } else {
            EXPECT_EQ(out.message, std::string(kFormatFailedText) + "\n" + c.reason);
            if (!openedBefore.empty()) {
                EXPECT_EQ(test::FileDigest(opened), openedBefore);
            }
        }
        // The path names another file now: the card does not read it as its own.
        if (fs::is_symlink(image)) {
            Message message;
            EXPECT_FALSE(h.card->OpenCardVolume(&message));
            EXPECT_EQ(message.text, kCannotOpenMediaText);
        }
    }
}

TEST(FormatCommand, StopsBeforeStartingAndReportsWhatWentWrong) {
    test::TempDir dir;
    const std::string image = ForeignCard(dir, "card.img");
    const std::string before = test::FileDigest(image);
    Held h = Hold(image);

    {
        base::Job job("format", [&](base::JobControl& c) {
            // Stopped before it starts, as when the window goes away first.
            while (!c.StopRequested()) {
                c.SleepFor(std::chrono::milliseconds(5));
            }
            return FormatMedium(h.target, {Mkfs()}, &c);
        });
        job.RequestStop();
        job.WaitForEnd();
        EXPECT_TRUE(job.Result().IsStopped());
    }
    struct Case {
        std::string mkfs;
        std::string message;
    };
    // A tool whose complaint reaches the pipe before its banner, as mkfs.fat's unbuffered
    // standard error does before its standard output.
    const std::string complaining = dir / "complaining-mkfs";
    {
        std::ofstream script(complaining);
        script << "#!/bin/sh\n"
                  "echo 'mkfs.fat: unable to open /dev/fd/3: Read-only file system' >&2\n"
                  "echo 'mkfs.fat 4.2 (2021-01-31)'\n"
                  "exit 1\n";
    }
    std::filesystem::permissions(complaining, std::filesystem::perms::owner_all);
    const Case cases[] = {
        {"", "mkfs.fat is not installed"},
        {"/bin/false", "mkfs.fat failed"},
        {dir / "no-such-mkfs", dir / "no-such-mkfs" + " could not be started"},
        {complaining, "mkfs.fat: unable to open /dev/fd/3: Read-only file system"},
    };
    for (const Case& c : cases) {
        FormatTools tools;
        tools.mkfs = c.mkfs;
        const base::Outcome out = RunAsJob(h.target, tools);
        EXPECT_TRUE(out.IsFailed());
        EXPECT_EQ(out.message, std::string(kFormatFailedText) + "\n" + c.message);
    }
    EXPECT_EQ(test::FileDigest(image), before);

    // A card image directory is never formatted.
    Card imageDir(dir.path(), true);
    imageDir.OpenCardVolume();
    std::string error;
    EXPECT_FALSE(FormatTarget::Of(imageDir, &error).Valid());
    EXPECT_FALSE(error.empty());
}

// --- As root: loop devices standing in for card readers. ---

std::string LoopsUnavailable() {
    if (::geteuid() != 0) {
        return "needs root to set up loop devices";
    }
    return test::Run({"losetup", "--version"}).exitCode == 0 ? "" : "needs losetup";
}

TEST(FormatCommand, FormatsTheCardsPartitionOnAWholeDeviceAndKeepsItsTable) {
    const std::string why = LoopsUnavailable();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    test::TempDir dir;
    const std::string image = ForeignCard(dir, "card.img", 2048);
    const auto mbr = test::ReadBytes(image, 0, 512);
    test::LoopDevice loop(image);
    if (!loop.Ok()) {
        GTEST_SKIP() << "no loop device";
    }
    Held h = Hold(loop.Path());
    EXPECT_EQ(h.target.DataOffset(), 2048u * 512);
    const base::Outcome out = RunAsJob(h.target, {Mkfs()});
    EXPECT_TRUE(out.Ok()) << out.message;
    EXPECT_EQ(test::ReadBytes(image, 0, 512), mbr);
    EXPECT_FALSE(HoldsNotes(image, 2048));
    ASSERT_TRUE(h.card->OpenCardVolume());
    EXPECT_EQ(h.card->MainButton(), MainCommand::MarkOut);
}

TEST(FormatCommand, AnotherCardInTheSameReaderIsRefused) {
    const std::string why = LoopsUnavailable();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    test::TempDir dir;
    const std::string first = ForeignCard(dir, "first.img");
    const std::string second = ForeignCard(dir, "second.img");
    const std::string firstBefore = test::FileDigest(first);
    const std::string secondBefore = test::FileDigest(second);
    // A read-only loop device may have its medium swapped while it is open, as a reader
    // has its card; the kernel counts a new disk sequence for it.
    const test::RunResult attach = test::Run({"losetup", "-r", "--find", "--show", first});
    if (attach.exitCode != 0) {
        GTEST_SKIP() << "no loop device";
    }
    const std::string loop = attach.out.substr(0, attach.out.find('\n'));
    {
        Held h = Hold(loop);
        const int loopFd = ::open(loop.c_str(), O_RDONLY | O_CLOEXEC);
        const int secondFd = ::open(second.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::ioctl(loopFd, LOOP_CHANGE_FD, secondFd), 0) << std::strerror(errno);
        ::close(secondFd);
        ::close(loopFd);

        const base::Outcome out = RunAsJob(h.target, {Mkfs()});
        EXPECT_EQ(out.message, std::string(kFormatFailedText) +
                                   "\nanother medium took the place of the one that was opened");
        EXPECT_EQ(h.card->Volume()->VerifyMedium(), ESTALE);
        Message message;
        EXPECT_FALSE(h.card->OpenCardVolume(&message));
        EXPECT_EQ(message.text, kCannotOpenMediaText);
    }
    test::Run({"losetup", "--detach", loop});
    EXPECT_EQ(test::FileDigest(first), firstBefore);
    EXPECT_EQ(test::FileDigest(second), secondBefore);
}

// --- As root: a loop device only root may write, the format run as nobody. ---

// Runs `work` in a child process that has become nobody; returns what it wrote to its pipe.
std::string AsNobody(const std::function<std::string()>& work) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return "pipe failed";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::string text = "cannot become nobody";
        if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
            ::setresuid(65534, 65534, 65534) == 0) {
            text = work();
        }
        (void)!::write(pipeFds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    ::waitpid(pid, nullptr, 0);
    return text;
}

TEST(FormatCommand, ACardThisUserMayNotWriteIsFormattedThroughUDisks2) {
    const std::string why = test::LoopDevicesUnavailable();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    struct Case {
        const char* what;
        bool authorize;
        bool fails;
        const char* outcome;  // the child's report: "ok" or the failure's second line
    };
    const Case cases[] = {
        {"formatted", true, false, "ok"},
        {"polkit refuses", false, false,
         "permission refused by polkit (Not authorized to perform operation)"},
        {"the daemon's job fails", true, true,
         "UDisks2 could not format it: Error formatting: mkfs.vfat exited with exit code 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        ::chmod(dir.path().c_str(), 0755);
        // 64 MiB: the FAT32 that comes back is the one asked for, not mkfs.fat's choice.
        const std::string image = ForeignCard(dir, "card.img");
        test::LoopDevice loop(image);
        if (!loop.Ok()) {
            GTEST_SKIP() << "no loop device";
        }
        const std::string before = test::FileDigest(image);
        test::PrivateSystemBus bus;
        ASSERT_TRUE(bus.Ok());
        test::MockBlock block{"loop", loop.Path()};
        block.authorizeFormat = c.authorize;
        block.formatFails = c.fails;
        test::UDisks2Mock mock({true, true, {block}});
        ASSERT_TRUE(mock.Ok());

        const std::string device = loop.Path();
        const std::string report = AsNobody([&device] {
            Card card(device, false);
            if (!card.OpenCardVolume()) {
                return std::string("cannot open");
            }
            std::string error;
            FormatTarget target = FormatTarget::Of(card, &error);
            if (!target.Valid()) {
                return error;
            }
            const base::Outcome out = FormatMedium(target, {Mkfs()});
            if (out.Ok()) {
                return std::string("ok");
            }
            const size_t line = out.message.find('\n');
            return line == std::string::npos ? out.message : out.message.substr(line + 1);
        });
        EXPECT_EQ(report, c.outcome);
        EXPECT_NE(mock.Calls().find("OpenDevice \"rw\""), std::string::npos) << mock.Calls();
        EXPECT_NE(mock.Calls().find("Format \"vfat\""), std::string::npos) << mock.Calls();
        if (std::string(c.outcome) == "ok") {
            const test::RunResult fsck = test::Run({"fsck.fat", "-n", image});
            EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
            EXPECT_FALSE(HoldsNotes(image));
        } else {
            EXPECT_EQ(test::FileDigest(image), before);
        }
    }
}

}  // namespace
}  // namespace tarvel::card
