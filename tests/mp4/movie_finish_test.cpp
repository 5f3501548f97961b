// The finishing step and the tag reader on movies made by ffmpeg at test time.

#include "mp4/movie_finish.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

#include "mp4/box_walk.h"
#include "mp4/tag_encoder.h"
#include "mp4/tag_reader.h"
#include "mp4_test_util.h"

namespace tarvel::mp4 {
namespace {

using namespace test;

MovieLayout WalkFile(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    return f ? WalkMovie(f.get(), false) : MovieLayout{};
}

std::string Probe(const std::string& path, const std::string& stream, const std::string& what) {
    RunResult r = RunCommand("ffprobe -v error -select_streams " + stream +
                             " -show_entries stream=" + what + " -of csv=p=0 '" + path + "'");
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ',')) {
        r.out.pop_back();
    }
    return r.out;
}

struct Times {
    uint32_t timescale;
    uint32_t duration;
};

class Mp4Movies : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        ASSERT_TRUE(MakeMovie(*dir_ / "base.mp4"));
        // Several samples per chunk in both tracks.
        ASSERT_TRUE(MakeMovie(*dir_ / "chunky.mp4", "-chunk_duration 400000"));
        ASSERT_TRUE(MakeMovie(*dir_ / "sizes.mp4", "", "8.5", 250));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    std::string Copy(const std::string& from, const std::string& to) {
        std::filesystem::copy_file(*dir_ / from, *dir_ / to,
                                   std::filesystem::copy_options::overwrite_existing);
        return *dir_ / to;
    }

    static bool Finish(const std::string& path, uint8_t field_coding, int32_t& code) {
        const std::vector<uint8_t> head = HeadFor(path, field_coding);
        return FinishMovieFile(path, head.data(), head.size(), code);
    }

    // Sets the movie's and both tracks' time scales and durations; each track's length and
    // the edit that plays it in the movie's time scale agree with the track's media.
    static void SetTimes(const std::string& path, Times movie, Times video, Times audio) {
        const MovieLayout m = WalkFile(path);
        ASSERT_EQ(m.error, 0);
        Bytes b = ReadBytes(path);
        PutBe32(b, static_cast<uint64_t>(m.movie_duration_pos) - 4, movie.timescale);
        PutBe32(b, static_cast<uint64_t>(m.movie_duration_pos), movie.duration);
        for (auto [track, t] : {std::pair{&m.video, video}, std::pair{&m.audio, audio}}) {
            PutBe32(b, static_cast<uint64_t>(track->timescale_pos), t.timescale);
            PutBe32(b, static_cast<uint64_t>(track->timescale_pos) + 4, t.duration);
            const auto length =
                static_cast<uint32_t>(uint64_t{t.duration} * movie.timescale / t.timescale);
            ASSERT_GE(track->track_duration_pos, 0);
            PutBe32(b, static_cast<uint64_t>(track->track_duration_pos), length);
            if (track->edit_duration_pos >= 0) {
                PutBe32(b, static_cast<uint64_t>(track->edit_duration_pos), length);
            }
        }
        WriteBytes(path, b);
    }

    static TempDir* dir_;
};
TempDir* Mp4Movies::dir_ = nullptr;

TEST_F(Mp4Movies, FieldCodingByteOnePatchesTheVideoTimeScale) {
    for (auto [byte, expected] :
         {std::pair<uint8_t, const char*>{1, "1/50"}, {3, "1/25"}, {0, "1/25"}}) {
        const std::string path = Copy("base.mp4", "fc.mp4");
        int32_t code = 0;
        ASSERT_TRUE(Finish(path, byte, code));
        EXPECT_EQ(Probe(path, "v:0", "time_base"), expected) << "byte " << int(byte);
        EXPECT_TRUE(VerifyMovieTag(path).ok);
    }
}

TEST_F(Mp4Movies, TimingCorrections) {
    struct Case {
        const char* why;
        uint8_t field_coding;
        Times movie, video, audio;
        uint32_t movie_duration_after;
        uint32_t audio_scale_after;
        uint32_t audio_length_after;  // the track's and its edit's, in the movie's time scale
    };
    const Case cases[] = {
        {"movie 20 s, video 10 s after the patch, audio 10 s",
         1,
         {1000, 20000},
         {25, 500},
         {8000, 80000},
         10000,
         8000,
         10000},
        // The audio's new time scale makes its media 9.0009 s long; the track, its edit and
        // the movie say so too, as players read one or another of them.
        {"audio 10 s, video 9 s, movie 10 s",
         0,
         {1000, 10000},
         {25, 225},
         {8000, 80000},
         9001,
         8888,
         9001},
        {"audio 10 s, video 9.98 s, movie 10 s",
         0,
         {1000, 10000},
         {100, 998},
         {8000, 80000},
         10000,
         8000,
         10000},
    };
    for (const Case& c : cases) {
        const std::string path = Copy("base.mp4", "timing.mp4");
        SetTimes(path, c.movie, c.video, c.audio);
        int32_t code = 0;
        ASSERT_TRUE(Finish(path, c.field_coding, code)) << c.why;
        const MovieLayout m = WalkFile(path);
        EXPECT_EQ(m.movie_duration, c.movie_duration_after) << c.why;
        EXPECT_EQ(m.audio.timescale, c.audio_scale_after) << c.why;
        EXPECT_EQ(m.audio.track_duration, c.audio_length_after) << c.why;
        if (m.audio.edit_duration_pos >= 0) {
            const Bytes b = ReadBytes(path);
            const auto at = static_cast<size_t>(m.audio.edit_duration_pos);
            EXPECT_EQ(uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 |
                          b[at + 3],
                      c.audio_length_after)
                << c.why;
        }
        EXPECT_EQ(Probe(path, "a:0", "time_base"), "1/" + std::to_string(c.audio_scale_after))
            << c.why;
        EXPECT_TRUE(VerifyMovieTag(path).ok) << c.why;
    }
}

TEST_F(Mp4Movies, SkipBoxInsideAContainerRefusesTheTagButNotTheTiming) {
    const std::string path = Copy("base.mp4", "skip.mp4");
    Bytes b = ReadBytes(path);
    const MovieLayout layout = WalkFile(path);
    const std::string text(b.begin(), b.end());
    const size_t edts = text.find("edts", text.rfind("moov"));  // inside the first "trak"
    ASSERT_NE(edts, std::string::npos);
    std::copy_n("skip", 4, b.begin() + static_cast<ptrdiff_t>(edts));
    WriteBytes(path, b);

    int32_t code = 0;
    EXPECT_FALSE(Finish(path, 1, code));
    EXPECT_EQ(code, kErrSkipBoxPresent);
    const Bytes after = ReadBytes(path);
    ASSERT_EQ(after.size(), b.size());
    // Only the timing fields may differ: video scale 25 -> 50, the movie duration halved,
    // the audio scale fitted to the halved video and the audio's lengths that follow it.
    const int64_t allowed[] = {layout.video.timescale_pos, layout.movie_duration_pos,
                               layout.audio.timescale_pos, layout.audio.track_duration_pos,
                               layout.audio.edit_duration_pos};
    for (size_t i = 0; i < b.size(); ++i) {
        if (after[i] != b[i]) {
            bool ok = false;
            for (int64_t a : allowed) {
                ok = ok ||
                     (a >= 0 && i >= static_cast<uint64_t>(a) && i < static_cast<uint64_t>(a) + 4);
            }
            EXPECT_TRUE(ok) << "byte " << i << " changed";
        }
    }
    EXPECT_EQ(Probe(path, "v:0", "time_base"), "1/50");
}

TEST_F(Mp4Movies, SecondRunIsRefusedAndChangesNothing) {
    const std::string path = Copy("base.mp4", "twice.mp4");
    int32_t code = 0;
    ASSERT_TRUE(Finish(path, 0, code));
    EXPECT_EQ(code, 0);
    const Bytes tagged = ReadBytes(path);
    EXPECT_FALSE(Finish(path, 0, code));
    EXPECT_EQ(code, kErrSkipBoxPresent);
    EXPECT_TRUE(ReadBytes(path) == tagged);
}

TEST_F(Mp4Movies, TagSizesAndPlace) {
    EXPECT_EQ(HeadFor(std::string(40, 'p')).size(), 622u);

    const std::string path = Copy("sizes.mp4", "sizes-tagged.mp4");
    const uint64_t original = std::filesystem::file_size(path);
    int32_t code = 0;
    ASSERT_TRUE(Finish(path, 0, code));
    MovieTag tag;
    std::string error;
    ASSERT_TRUE(ReadMovieTag(path, tag, error)) << error;
    ASSERT_EQ(tag.video_crcs.size(), 250u);
    ASSERT_EQ(tag.audio_crcs.size(), 400u);
    const size_t binary = 8 + tag.head.size() + 4 + 4 * 250 + 4 + 4 * 400 + 4 + 4;
    EXPECT_EQ(tag.head.size(), 582 + path.size());
    EXPECT_EQ(binary, 3246u - 622u + tag.head.size());

    // The box starts where the movie ended, its size counts the text, and it ends the file.
    const Bytes b = ReadBytes(path);
    EXPECT_EQ(tag.box_offset, original);
    EXPECT_EQ(GetBe32(b, original), b.size() - original);
    EXPECT_EQ(std::string(b.begin() + static_cast<ptrdiff_t>(original) + 4,
                          b.begin() + static_cast<ptrdiff_t>(original) + 8),
              "skip");
    for (size_t i = original + 8; i < b.size(); ++i) {
        const char c = static_cast<char>(b[i]);
        ASSERT_TRUE(kTagFirstAlphabet.find(c) != std::string_view::npos ||
                    kTagSecondAlphabet.find(c) != std::string_view::npos)
            << "byte " << i;
    }
    // ffmpeg still reads the movie.
    EXPECT_EQ(Probe(path, "v:0", "nb_frames"), "250");
}

TEST_F(Mp4Movies, SamplesAreWhereFfprobeFindsThePackets) {
    const std::string path = *dir_ / "chunky.mp4";
    const MovieLayout m = WalkFile(path);
    ASSERT_EQ(m.error, 0);
    for (auto [stream, track] : {std::pair{"v:0", &m.video}, std::pair{"a:0", &m.audio}}) {
        const RunResult r = RunCommand("ffprobe -v error -select_streams " + std::string(stream) +
                                       " -show_entries packet=pos,size -of csv=p=0 '" + path + "'");
        std::istringstream lines(r.out);
        std::string line;
        size_t i = 0;
        while (std::getline(lines, line)) {
            if (line.empty()) {
                continue;  // a packet with side data prints an extra line
            }
            uint64_t size = 0;
            uint64_t pos = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "%lu,%lu", &size, &pos), 2) << line;
            ASSERT_LT(i, track->samples.size());
            EXPECT_EQ(track->samples[i].offset, pos) << stream << " sample " << i;
            EXPECT_EQ(track->samples[i].size, size) << stream << " sample " << i;
            ++i;
        }
        EXPECT_EQ(i, track->samples.size());
    }
}

// Rewrites the tag with one decoded byte changed (the checksums left as they were).
void RewriteTag(const std::string& path, size_t index, uint8_t flip) {
    MovieTag tag;
    std::string error;
    ASSERT_TRUE(ReadMovieTag(path, tag, error)) << error;
    Bytes bytes = tag.head;
    for (const auto* crcs : {&tag.video_crcs, &tag.audio_crcs}) {
        Bytes n(4);
        WriteLe32(n.data(), static_cast<uint32_t>(crcs->size()));
        Append(bytes, n);
        for (uint32_t c : *crcs) {
            WriteLe32(n.data(), c);
            Append(bytes, n);
        }
    }
    Bytes t(8);
    WriteLe32(t.data(), tag.tag_time);
    WriteLe32(t.data() + 4, tag.final_crc);
    Append(bytes, t);
    bytes[index] ^= flip;
    TagEncoder e;
    const std::string text = e.EncodeBytes(bytes.data(), static_cast<long>(bytes.size()));
    Bytes file = ReadBytes(path);
    file.resize(tag.box_offset);
    Append(file, Box("skip", Bytes(text.begin(), text.end())));
    WriteBytes(path, file);
}

TEST_F(Mp4Movies, VerifyNamesTheFirstMismatch) {
    const std::string tagged = Copy("chunky.mp4", "verify-tagged.mp4");
    int32_t code = 0;
    ASSERT_TRUE(Finish(tagged, 1, code));
    ASSERT_TRUE(VerifyMovieTag(tagged).ok) << VerifyMovieTag(tagged).reason;
    const MovieLayout m = WalkFile(tagged);
    const size_t n = tagged.size();

    struct Case {
        std::function<void(const std::string&)> damage;
        std::string reason;
    };
    auto flip_at = [](uint64_t at) {
        return [at](const std::string& p) {
            Bytes b = ReadBytes(p);
            b[at] ^= 0x01;
            WriteBytes(p, b);
        };
    };
    const Case cases[] = {
        {flip_at(m.video.samples[7].offset + 3), "video sample 7 checksum mismatch"},
        {flip_at(m.video.samples[0].offset), "video sample 0 checksum mismatch"},
        {flip_at(m.audio.samples[5].offset + m.audio.samples[5].size - 1),
         "audio sample 5 checksum mismatch"},
        {[](const std::string& p) { RewriteTag(p, 20, 0x10); }, "path checksum mismatch"},
        {[n](const std::string& p) { RewriteTag(p, 30 + n + 56, 0x02); },
         "ess bytes 0..127 checksum mismatch"},
        {[n](const std::string& p) { RewriteTag(p, 462 + n, 0x80); },
         "bss bytes 272..335 checksum mismatch"},
        {[](const std::string& p) { RewriteTag(p, 4, 0x01); }, "head checksum mismatch"},
        {[n](const std::string& p) { RewriteTag(p, 582 + n + 4, 0x01); },
         "final checksum mismatch"},
    };
    for (const Case& c : cases) {
        const std::string path = Copy("verify-tagged.mp4", "verify-damaged.mp4");
        c.damage(path);
        const TagVerdict v = VerifyMovieTag(path);
        EXPECT_FALSE(v.ok) << c.reason;
        EXPECT_EQ(v.reason, c.reason);
    }

    // Any one character of the text changed into another of either alphabet.
    const uint64_t text_start = m.last_box_offset + 8;
    const uint64_t length = std::filesystem::file_size(tagged);
    for (uint64_t at : {text_start, text_start + 100, (text_start + length) / 2, length - 1}) {
        for (char replacement : {'q', 'n', 'u', '1'}) {
            const std::string path = Copy("verify-tagged.mp4", "verify-text.mp4");
            Bytes b = ReadBytes(path);
            if (b[at] == static_cast<uint8_t>(replacement)) {
                continue;
            }
            b[at] = static_cast<uint8_t>(replacement);
            WriteBytes(path, b);
            EXPECT_FALSE(VerifyMovieTag(path).ok) << "text byte " << at << " -> " << replacement;
        }
    }

    const std::string plain = Copy("base.mp4", "untagged.mp4");
    EXPECT_EQ(VerifyMovieTag(plain).reason, "no integrity tag at the end of the file");
    EXPECT_EQ(VerifyMovieTag(*dir_ / "absent.mp4").reason, "cannot open the file");
}

TEST_F(Mp4Movies, CliFinishAndVerify) {
    const std::string cli = TARVEL_CLI;
    const std::string a = Copy("chunky.mp4", "cli-a.mp4");
    const std::string b = Copy("base.mp4", "cli-b.mp4");

    RunResult r = RunCommand(cli + " finish '" + a + "' --field-coded 2>/dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(Probe(a, "v:0", "time_base"), "1/50");
    r = RunCommand(cli + " finish '" + a + "' 2>/dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "-60290\n");
    r = RunCommand(cli + " finish '" + b + "' 2>/dev/null");
    EXPECT_EQ(r.status, 0);

    r = RunCommand(cli + " verify '" + a + "' '" + b + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "OK " + a + "\nOK " + b + "\n");

    const MovieLayout m = WalkFile(b);
    Bytes bytes = ReadBytes(b);
    bytes[m.audio.samples[2].offset] ^= 0xFF;
    WriteBytes(b, bytes);
    r = RunCommand(cli + " verify '" + a + "' '" + b + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "OK " + a + "\nFAIL " + b + ": audio sample 2 checksum mismatch\n");

    for (const std::string& bad :
         {std::string(" finish"), " finish '" + a + "' --bogus", " finish '" + a + "' '" + b + "'",
          " finish '" + *dir_ / "absent.mp4" + "'", std::string(" verify"),
          std::string(" verify --all")}) {
        r = RunCommand(cli + bad + " 2>/dev/null");
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(r.out, "") << bad;
    }
}

}  // namespace
}  // namespace tarvel::mp4

namespace tarvel::mp4 {
namespace {

using namespace test;

// A movie opened through a layer that counts its reads, its writes and the cut-back, and
// fails step `fail_at` only, or (sticky) every step from it on as a device that went away.
struct FailingLayer {
    int fd = -1;
    int64_t steps = 0;
    int64_t fail_at = -1;
    bool sticky = false;

    bool Fails() {
        const int64_t n = steps++;
        return fail_at >= 0 && (sticky ? n >= fail_at : n == fail_at);
    }
    static ssize_t Read(void* c, char* buffer, size_t n) {
        auto* layer = static_cast<FailingLayer*>(c);
        if (layer->Fails()) {
            errno = EIO;
            return -1;
        }
        return ::read(layer->fd, buffer, n);
    }
    static ssize_t Write(void* c, const char* data, size_t n) {
        auto* layer = static_cast<FailingLayer*>(c);
        if (layer->Fails()) {
            errno = EIO;
            return -1;
        }
        return ::write(layer->fd, data, n);
    }
    static int Seek(void* c, off64_t* pos, int whence) {
        const off_t at = ::lseek(static_cast<FailingLayer*>(c)->fd, *pos, whence);
        if (at < 0) {
            return -1;
        }
        *pos = at;
        return 0;
    }
    static int Close(void*) { return 0; }
};

struct FinishRun {
    bool tagged = false;
    int32_t code = 0;
    int64_t steps = 0;
};

FinishRun FinishThrough(const std::string& path, int64_t fail_at, bool sticky,
                        const FinishAbortCheck& aborted = {}) {
    FailingLayer layer;
    layer.fd = ::open(path.c_str(), O_RDWR);
    layer.fail_at = fail_at;
    layer.sticky = sticky;
    EXPECT_GE(layer.fd, 0);
    std::FILE* f = ::fopencookie(
        &layer, "r+",
        {FailingLayer::Read, FailingLayer::Write, FailingLayer::Seek, FailingLayer::Close});
    EXPECT_NE(f, nullptr);
    const MovieStream movie{f, [&layer](uint64_t length) {
                                return !layer.Fails() &&
                                       ::ftruncate(layer.fd, static_cast<off_t>(length)) == 0;
                            }};
    const std::vector<uint8_t> head = HeadFor(path, 1);
    FinishRun run;
    run.tagged = FinishMovieStream(movie, head.data(), head.size(), run.code, nullptr, aborted);
    std::fclose(f);
    ::close(layer.fd);
    run.steps = layer.steps;
    return run;
}

// Bytes of the movie that the finishing step did not mean to write: each one is either as
// it was or as the timing corrections make it, and nothing is appended.
::testing::AssertionResult UntaggedAndWhole(const Bytes& now, const Bytes& before,
                                            const Bytes& corrected) {
    if (now.size() != before.size()) {
        return ::testing::AssertionFailure()
               << "length " << now.size() << ", was " << before.size();
    }
    for (size_t i = 0; i < now.size(); ++i) {
        if (now[i] != before[i] && now[i] != corrected[i]) {
            return ::testing::AssertionFailure() << "byte " << i << " changed";
        }
    }
    return ::testing::AssertionSuccess();
}

class FinishFaults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        // Field-coded, so that the timing corrections write three fields before the tag.
        ASSERT_TRUE(MakeMovie(*dir_ / "small.mp4"));
        // Over two blocks of samples as the checksums read them back.
        ASSERT_TRUE(MakeMovie(*dir_ / "large.mp4", "-qp 0 -g 1", "100", 2500));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string Copy(const std::string& from, const std::string& to) {
        std::filesystem::copy_file(*dir_ / from, *dir_ / to,
                                   std::filesystem::copy_options::overwrite_existing);
        return *dir_ / to;
    }
    static TempDir* dir_;
};
TempDir* FinishFaults::dir_ = nullptr;

// A read or write failing at any step ends the call with kErrMovieIo; the movie is left
// untagged and otherwise as it was (bar timing fields) -- unless the failure came only after
// the tag was whole, when the movie is tagged and verifies. A device that goes away for good
// cannot have the half-written tag cut back: the movie before it is still untouched.
TEST_F(FinishFaults, FailureAtEveryStepIsReportedAndCorruptsNothing) {
    const Bytes before = ReadBytes(*dir_ / "small.mp4");
    const std::string reference = Copy("small.mp4", "reference.mp4");
    const FinishRun whole = FinishThrough(reference, -1, false);
    ASSERT_TRUE(whole.tagged) << whole.code;
    ASSERT_TRUE(VerifyMovieTag(reference).ok);
    const Bytes corrected = ReadBytes(reference);
    ASSERT_GT(corrected.size(), before.size());
    ASSERT_GT(whole.steps, 10);
    for (bool sticky : {false, true}) {
        for (int64_t at = 0; at < whole.steps; ++at) {
            SCOPED_TRACE(testing::Message() << (sticky ? "sticky " : "") << "step " << at);
            const std::string path = Copy("small.mp4", "faulty.mp4");
            const FinishRun run = FinishThrough(path, at, sticky);
            const Bytes now = ReadBytes(path);
            if (run.tagged) {
                // Only the closing flush can fail after the tag is whole (and stdio flushes
                // again when the stream is closed).
                ASSERT_GT(now.size(), before.size());
                EXPECT_TRUE(UntaggedAndWhole(Bytes(now.begin(), now.begin() + before.size()),
                                             before, corrected));
                EXPECT_TRUE(VerifyMovieTag(path).ok);
                continue;
            }
            EXPECT_EQ(run.code, kErrMovieIo);
            if (!sticky) {
                EXPECT_FALSE(VerifyMovieTag(path).ok);
                EXPECT_TRUE(UntaggedAndWhole(now, before, corrected));
            } else {
                // What reached the file before the device went may be the whole tag, its
                // size field still 0 ("to the end of the file"): reported as failed all the
                // same, which errs on the safe side.
                ASSERT_GE(now.size(), before.size());
                EXPECT_TRUE(UntaggedAndWhole(Bytes(now.begin(), now.begin() + before.size()),
                                             before, corrected));
            }
        }
    }
}

// The abort check is asked between the blocks read back for the checksums: raised at its
// n-th question, the call ends there with kErrFinishAborted, reads no further block and
// leaves the movie untagged.
TEST_F(FinishFaults, AbortBetweenBlocksEndsTheCallUntagged) {
    const std::string reference = Copy("large.mp4", "large-reference.mp4");
    int questions = 0;
    const FinishRun whole = FinishThrough(reference, -1, false, [&] {
        ++questions;
        return false;
    });
    ASSERT_TRUE(whole.tagged) << whole.code;
    // One question before each of at least three blocks, and one before the tag.
    ASSERT_GE(questions, 4);
    const Bytes before = ReadBytes(*dir_ / "large.mp4");
    const Bytes corrected = ReadBytes(reference);
    int64_t last_steps = 0;
    for (int n = 1; n <= questions; ++n) {
        SCOPED_TRACE(n);
        const std::string path = Copy("large.mp4", "large-aborted.mp4");
        int asked = 0;
        const FinishRun run = FinishThrough(path, -1, false, [&] { return ++asked == n; });
        EXPECT_FALSE(run.tagged);
        EXPECT_EQ(run.code, kErrFinishAborted);
        EXPECT_EQ(asked, n);
        EXPECT_GT(run.steps, last_steps);  // a later question, more read before it
        last_steps = run.steps;
        EXPECT_TRUE(UntaggedAndWhole(ReadBytes(path), before, corrected));
    }
    // The file form: asked before anything is opened, the file is not touched.
    const std::string path = Copy("large.mp4", "large-aborted.mp4");
    const std::vector<uint8_t> head = HeadFor(path, 1);
    int32_t code = 0;
    EXPECT_FALSE(
        FinishMovieFile(path, head.data(), head.size(), code, nullptr, [] { return true; }));
    EXPECT_EQ(code, kErrFinishAborted);
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_STREQ(FinishErrorText(kErrFinishAborted),
                 "finishing was stopped before the tag was written");
}

}  // namespace
}  // namespace tarvel::mp4
