// The box walk and the finishing step on hand-made movies: exact layouts, and every form of
// damage that must leave a movie untagged and untouched.

#include "mp4/box_walk.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "mp4/movie_finish.h"
#include "mp4_test_util.h"

namespace tarvel::mp4 {
namespace {

using namespace test;

// Deleter for the temporary files, so each one is closed when its File goes out of scope;
// std::tmpfile files are removed when closed.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Writes the bytes to an anonymous temporary file and rewinds it, so the reader starts at offset
// 0, where the box walk expects the first box.
File OpenBytes(const Bytes& b) {
    File f(std::tmpfile());
    std::fwrite(b.data(), 1, b.size(), f.get());
    std::rewind(f.get());
    return f;
}

// The payload always keeps the 32-bit layout: 8 zero bytes, time scale, duration, then `rest` zero
// bytes. A version of 1 therefore changes only the version byte.
Bytes Times(const char* type, uint32_t timescale, uint32_t duration, uint8_t version, size_t rest) {
    Bytes p(8, 0);  // creation and modification times
    Append(p, Be32(timescale));
    Append(p, Be32(duration));
    p.resize(p.size() + rest, 0);
    return FullBox(type, version, p);
}
// 16 bytes of times plus 80 zero bytes give the 96-byte version-0 movie header payload.
Bytes Mvhd(uint32_t ts, uint32_t dur, uint8_t version = 0) {
    return Times("mvhd", ts, dur, version, 80);
}
// 16 bytes of times plus 4 bytes (language and pre-defined) give the 20-byte version-0 media
// header payload.
Bytes Mdhd(uint32_t ts, uint32_t dur, uint8_t version = 0) {
    return Times("mdhd", ts, dur, version, 4);
}
// Four zero bytes, the four-letter handler kind, then 13 zero bytes (reserved words and an empty
// name). The walk tells video from audio by this kind.
Bytes Hdlr(const char* kind) {
    Bytes p(4, 0);
    p.insert(p.end(), kind, kind + 4);
    p.resize(p.size() + 13, 0);
    return FullBox("hdlr", 0, p);
}
// Writes `count` as the first word, independently of how many words follow. This lets a case claim
// more entries than the box holds, and for "stsz" it makes `count` the uniform sample size.
Bytes Table(const char* type, const std::vector<uint32_t>& words, uint32_t count) {
    Bytes p = Be32(count);
    for (uint32_t w : words) {
        Append(p, Be32(w));
    }
    return FullBox(type, 0, p);
}
// A uniform size of 0 means each sample's size is listed: count, then one size per sample.
Bytes Stsz(const std::vector<uint32_t>& sizes) {
    Bytes p = Be32(0);
    Append(p, Be32(static_cast<uint32_t>(sizes.size())));
    for (uint32_t s : sizes) {
        Append(p, Be32(s));
    }
    return FullBox("stsz", 0, p);
}
Bytes Stco(const std::vector<uint32_t>& offsets) {
    return Table("stco", offsets, static_cast<uint32_t>(offsets.size()));
}
// Each offset becomes a 64-bit big-endian value whose high word is 0.
Bytes Co64(const std::vector<uint32_t>& offsets) {
    std::vector<uint32_t> words;
    for (uint32_t o : offsets) {
        words.push_back(0);
        words.push_back(o);
    }
    return Table("co64", words, static_cast<uint32_t>(offsets.size()));
}
// Each run is (first chunk, samples per chunk), with the sample description index fixed at 1.
Bytes Stsc(const std::vector<std::pair<uint32_t, uint32_t>>& runs) {
    std::vector<uint32_t> words;
    for (auto [first, n] : runs) {
        words.insert(words.end(), {first, n, 1});
    }
    return Table("stsc", words, static_cast<uint32_t>(runs.size()));
}
// Nests trak > mdia > (mdhd, hdlr, minf > stbl > tables); the tracks have no tkhd or edts.
Bytes Trak(const Bytes& mdhd, const Bytes& hdlr, const Bytes& stbl_children) {
    Bytes mdia = mdhd;
    Append(mdia, hdlr);
    Append(mdia, Box("minf", Box("stbl", stbl_children)));
    return Box("trak", Box("mdia", mdia));
}

// Video samples of 10, 20 and 30 bytes in two chunks (2 + 1) from offset 24, audio samples
// of 5 bytes in one chunk at 84. Every part can be replaced to damage the movie.
struct Movie {
    // 2000 units at 1000 per second is 2 s, matching the video (50 at 25) and the audio (16000 at
    // 8000).
    Bytes mvhd = Mvhd(1000, 2000);
    Bytes video_mdhd = Mdhd(25, 50);
    Bytes video_hdlr = Hdlr("vide");
    Bytes video_tables = [] {
        // Chunk 1 holds two samples; chunks from 2 on hold one each.
        Bytes t = Stsc({{1, 2}, {2, 1}});
        Append(t, Stsz({10, 20, 30}));
        Append(t, Stco({24, 54}));
        return t;
    }();
    Bytes audio_mdhd = Mdhd(8000, 16000);
    Bytes audio_hdlr = Hdlr("soun");
    Bytes audio_tables = [] {
        Bytes t = Stsc({{1, 4}});
        Append(t, Stsz({5, 5, 5, 5}));
        Append(t, Stco({84}));
        return t;
    }();
    Bytes extra_moov;  // appended inside "moov" after the tracks
    Bytes tail;        // appended after "moov"
    bool wide_moov = false;

    Bytes Build() const {
        // "ftyp" takes 16 bytes and the "mdat" header 8, so the 80 data bytes sit at 24..103.
        // Video samples fall at 24, 34 and 54, audio at 84, 89, 94 and 99.
        Bytes b = Box("ftyp", {'i', 's', 'o', 'm', 0, 0, 0, 0});
        Bytes data(80);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        Append(b, Box("mdat", data));
        Bytes moov = mvhd;
        Append(moov, Trak(video_mdhd, video_hdlr, video_tables));
        Append(moov, Trak(audio_mdhd, audio_hdlr, audio_tables));
        Append(moov, extra_moov);
        // Size field 1 means a 64-bit size follows the type. Its high word is 0 and its low word
        // counts the 16-byte header plus the contents.
        if (wide_moov) {
            Bytes w = Be32(1);
            w.insert(w.end(), {'m', 'o', 'o', 'v', 0, 0, 0, 0});
            Append(w, Be32(static_cast<uint32_t>(16 + moov.size())));
            Append(w, moov);
            Append(b, w);
        } else {
            Append(b, Box("moov", moov));
        }
        Append(b, tail);
        return b;
    }
};

MovieLayout Walk(const Bytes& b, bool field_coded = false) {
    File f = OpenBytes(b);
    return WalkMovie(f.get(), field_coded);
}

// Each header is read from offset 3, behind three filler bytes. The read must leave the file
// position back at 3 whatever the outcome.
TEST(Mp4ReadBoxHeader, SizesAndPosition) {
    struct Case {
        Bytes bytes;
        uint64_t size;
        uint32_t header;
        const char* why;
    };
    // 64-bit size with high word 1 and low word 0, i.e. 0x100000000.
    Bytes wide = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 1, 0, 0, 0, 0};
    Bytes to_end = {0, 0, 0, 0, 'm', 'd', 'a', 't'};
    // A size of 0 runs to the end of the file: the box starts at 3 and the file is 43 bytes long,
    // so the reported size is 40.
    to_end.resize(40, 0xAA);
    const Case cases[] = {
        {{0, 0, 0, 9, 'f', 'r', 'e', 'e', 0}, 9, 8, "plain size"},
        {{0, 0, 0, 9, 'f', 'r', 'e'}, 0, 8, "header cut short"},
        {wide, 0x100000000ull, 16, "64-bit size"},
        {{0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 1}, 0, 16, "64-bit size cut short"},
        {to_end, 40, 8, "size 0 runs to the end"},
        {{0, 0, 0, 3, 'b', 'a', 'd', '!'}, 3, 8, "size below 8 is reported as it is"},
    };
    for (const Case& c : cases) {
        Bytes b = {0xEE, 0xEE, 0xEE};  // the box starts at 3
        Append(b, c.bytes);
        File f = OpenBytes(b);
        fseeko(f.get(), 3, SEEK_SET);
        const BoxHeader h = ReadBoxHeader(f.get());
        EXPECT_EQ(h.size, c.size) << c.why;
        // A size of 0 marks a header that could not be read; its other fields are not checked.
        if (c.size != 0) {
            EXPECT_EQ(h.header_size, c.header) << c.why;
            EXPECT_EQ(std::string(h.type.data(), 4),
                      std::string(c.bytes.begin() + 4, c.bytes.begin() + 8));
        }
        EXPECT_EQ(ftello(f.get()), 3) << c.why;
    }
}

TEST(Mp4Walk, PlacesSamplesByTheSampleToChunkTable) {
    const MovieLayout m = Walk(Movie{}.Build());
    ASSERT_EQ(m.error, 0) << m.detail;
    EXPECT_TRUE(m.messages.empty());
    ASSERT_EQ(m.video.samples.size(), 3u);
    EXPECT_EQ(m.video.samples[0].offset, 24u);
    // The first chunk starts at 24 and its first sample is 10 bytes long, giving 24 + 10 = 34.
    EXPECT_EQ(m.video.samples[1].offset, 34u);  // second sample of the first chunk
    EXPECT_EQ(m.video.samples[2].offset, 54u);
    EXPECT_EQ(m.video.samples[2].size, 30u);
    ASSERT_EQ(m.audio.samples.size(), 4u);
    // The single audio chunk starts at 84 and holds four samples of 5 bytes, giving 84 + 3 × 5 =
    // 99.
    EXPECT_EQ(m.audio.samples[3].offset, 99u);
    EXPECT_EQ(m.movie_duration, 2000u);
    EXPECT_DOUBLE_EQ(m.video.seconds, 2.0);
    EXPECT_DOUBLE_EQ(m.audio.seconds, 2.0);
    EXPECT_FALSE(m.skip_seen);

    Movie uniform;  // every audio sample 5 bytes, said once
    uniform.audio_tables = Stsc({{1, 4}});
    // Table puts its count first, so stsz gets a uniform size of 5 and a sample count of 4, with
    // no list.
    Append(uniform.audio_tables, Table("stsz", {4}, 5));
    Append(uniform.audio_tables, Stco({84}));
    const MovieLayout u = Walk(uniform.Build());
    ASSERT_EQ(u.audio.samples.size(), 4u);
    EXPECT_EQ(u.audio.samples[3].offset, 99u);
    EXPECT_EQ(u.audio.samples[3].size, 5u);

    // With field coding the walk records one patch and reports the video's 50 units as 1 s. That
    // is the same duration counted at 50 per second instead of 25.
    const MovieLayout fc = Walk(Movie{}.Build(), true);
    EXPECT_EQ(fc.field_coding_patches.size(), 1u);
    EXPECT_DOUBLE_EQ(fc.video.seconds, 1.0);
}

TEST(Mp4Walk, FullAndPlainMetaBothWalked) {
    // A "skip" two levels inside "meta" is only found when "meta" is entered right.
    const Bytes skip = Box("skip", {1, 2, 3});
    Movie full;
    // A full "meta" has 4 bytes of version and flags before its children. The walk must skip them
    // to reach "ilst" and find "skip"; the plain form has no such bytes.
    full.extra_moov = Box("udta", FullBox("meta", 0, Box("ilst", skip)));
    EXPECT_TRUE(Walk(full.Build()).skip_seen);
    Movie plain;
    plain.extra_moov = Box("udta", Box("meta", Box("ilst", skip)));
    EXPECT_TRUE(Walk(plain.Build()).skip_seen);
}

TEST(Mp4Walk, TableOrderComplaints) {
    struct Case {
        std::function<void(Movie&)> change;
        std::vector<std::string> messages;
        size_t video_samples;
    };
    // Table-order complaints go to `messages` while `error` stays 0. Without an "stsc" each chunk
    // is taken as one sample, so a track gets as many samples as there are chunks, capped by the
    // sizes in "stsz".
    const Case cases[] = {
        {[](Movie& m) { m.video_hdlr = Hdlr("text"); },
         {"!!! error: no hdlr before stsz!", "!!! error: no hdlr before stco!"},
         0},
        {[](Movie& m) {
             m.video_tables = Stsz({10, 20, 30});
             Append(m.video_tables, Stco({24, 34}));
         },
         {"!!! error: no stsz before stco!"},
         2},
        {[](Movie& m) {
             m.video_tables = Stsz({10, 20, 30});
             Append(m.video_tables, Co64({24}));
         },
         {"!!! error: no stsz before co64!"},
         1},
        {[](Movie& m) {
             // More chunks than samples: only the samples that exist are taken.
             m.video_tables = Stsz({10, 20});
             Append(m.video_tables, Stco({24, 34, 54}));
         },
         {"!!! error: no stsz before stco!"},
         2},
    };
    for (const Case& c : cases) {
        Movie movie;
        c.change(movie);
        const MovieLayout m = Walk(movie.Build());
        EXPECT_EQ(m.error, 0) << m.detail;
        EXPECT_EQ(m.messages, c.messages);
        EXPECT_EQ(m.video.samples.size(), c.video_samples);
    }
}

// Damaged or unsupported movies: the finishing step must refuse them with a code and leave
// every byte where it was, whatever the field-coding byte asks for.
TEST(Mp4Finish, UntaggableMoviesAreLeftUntouched) {
    struct Case {
        const char* why;
        std::function<void(Movie&)> change;
        int32_t code;
    };
    const Case cases[] = {
        {"box size below 8", [](Movie& m) { m.extra_moov = {0, 0, 0, 4, 'f', 'r', 'e', 'e'}; },
         kErrMovieMalformed},
        {"box overruns its parent",
         [](Movie& m) { m.extra_moov = {0, 0, 1, 0, 'f', 'r', 'e', 'e'}; }, kErrMovieMalformed},
        {"stray bytes after the last box",
         [](Movie& m) {
             m.tail = {1, 2, 3};
         },
         kErrMovieMalformed},
        {"last box running to the end of the file",
         [](Movie& m) { m.tail = {0, 0, 0, 0, 'f', 'r', 'e', 'e', 1, 2, 3}; },
         kErrMovieUnsupported},
        {"box inside the last container running to the end of the file",
         [](Movie& m) { m.extra_moov = {0, 0, 0, 0, 'f', 'r', 'e', 'e', 1, 2}; },
         kErrMovieUnsupported},
        {"container with a 64-bit size", [](Movie& m) { m.wide_moov = true; },
         kErrMovieUnsupported},
        {"version 1 media header", [](Movie& m) { m.audio_mdhd = Mdhd(8000, 16000, 1); },
         kErrMovieUnsupported},
        {"version 1 movie header", [](Movie& m) { m.mvhd = Mvhd(1000, 2000, 1); },
         kErrMovieUnsupported},
        {"media header too short", [](Movie& m) { m.video_mdhd = FullBox("mdhd", 0, {}); },
         kErrMovieMalformed},
        {"two video tracks",
         [](Movie& m) { m.extra_moov = Trak(Mdhd(25, 50), Hdlr("vide"), m.video_tables); },
         kErrMovieUnsupported},
        {"sample count beyond its table",
         [](Movie& m) {
             // Claims 1000 sizes in a box that holds three.
             m.video_tables = Table("stsz", {1000, 10, 20, 30}, 0);  // uniform 0, 1000
             Append(m.video_tables, Stco({24, 34, 54}));
         },
         kErrMovieMalformed},
        {"chunk count beyond its table",
         [](Movie& m) {
             m.video_tables = Stsz({10, 20, 30});
             // Claims 0x40000000 chunk offsets, 4 GiB of entries, in a box that holds three.
             Append(m.video_tables, Table("stco", {24, 34, 54}, 0x40000000));
         },
         kErrMovieMalformed},
        {"sample outside the file",
         [](Movie& m) {
             m.video_tables = Stsz({10, 20, 30});
             // The third chunk lies far past the end of the 104-byte data.
             Append(m.video_tables, Stco({24, 34, 0x7FFFFFF0}));
         },
         kErrMovieMalformed},
        {"sample to chunk table out of order",
         [](Movie& m) {
             // The first-chunk numbers go down (2, then 1), which the order rule forbids.
             m.video_tables = Stsc({{2, 1}, {1, 2}});
             Append(m.video_tables, Stsz({10, 20, 30}));
             Append(m.video_tables, Stco({24, 34, 54}));
         },
         kErrMovieMalformed},
        {"sample above 1 MiB",
         [](Movie& m) {
             // The 2 MiB "free" box after "moov" keeps the large sample inside the file. Only the
             // size limit can refuse it.
             m.video_tables = Stsz({10, 20, 2u << 20});
             Append(m.video_tables, Stco({24, 34, 54}));
             m.tail = Box("free", Bytes(2u << 20));
         },
         kErrTooLarge},
    };
    TempDir dir;
    for (const Case& c : cases) {
        Movie movie;
        c.change(movie);
        const Bytes before = movie.Build();
        const std::string path = dir / "damaged.mp4";
        WriteBytes(path, before);
        // Field-coding byte 1 asks for the time-scale patch, yet no byte may change.
        const std::vector<uint8_t> head = HeadFor(path, 1);
        int32_t code = 0;
        EXPECT_FALSE(FinishMovieFile(path, head.data(), head.size(), code)) << c.why;
        EXPECT_EQ(code, c.code) << c.why;
        // The whole file is compared, so even timing fields must be left as they were.
        EXPECT_TRUE(ReadBytes(path) == before) << c.why << ": the file was changed";
    }
}

TEST(Mp4Finish, MissingTrackIsRefusedAfterTheDefinedFixes) {
    TempDir dir;
    const std::string path = dir / "silent.mp4";
    Movie movie;
    // With the audio handler renamed, the audio tables belong to no track; that yields the two
    // messages checked below.
    movie.audio_hdlr = Hdlr("text");  // only a video track remains
    // 4000 units at 1000 per second is 4 s, against a 2 s video.
    movie.mvhd = Mvhd(1000, 4000);
    WriteBytes(path, movie.Build());
    const std::vector<uint8_t> head = HeadFor(path, 0);
    int32_t code = 0;
    std::vector<std::string> messages;
    EXPECT_FALSE(FinishMovieFile(path, head.data(), head.size(), code, &messages));
    EXPECT_EQ(code, kErrTrackMissing);
    EXPECT_EQ(messages.size(), 2u);  // the text track's tables have no media handler
    // The file is walked again after the refusal to see which timing fixes were written before the
    // missing track ended the call.
    const MovieLayout after = Walk(ReadBytes(path));
    EXPECT_EQ(after.movie_duration, 2000u);  // 4 s over a 2 s video is halved all the same
    // The refusal added no tag box.
    EXPECT_FALSE(after.skip_seen);
}

TEST(Mp4Finish, BadHeadAndMissingFileGiveCodes) {
    TempDir dir;
    const std::string path = dir / "m.mp4";
    WriteBytes(path, Movie{}.Build());
    std::vector<uint8_t> head = HeadFor(path);
    int32_t code = 0;
    // A head one byte short is refused with kErrTagHead before the movie is tagged. That leaves
    // the file untagged, so the final call can still succeed.
    EXPECT_FALSE(FinishMovieFile(path, head.data(), head.size() - 1, code));
    EXPECT_EQ(code, kErrTagHead);
    code = 0;
    // A path that does not exist gives kErrMovieOpen.
    EXPECT_FALSE(FinishMovieFile(dir / "none.mp4", head.data(), head.size(), code));
    EXPECT_EQ(code, kErrMovieOpen);
    code = 0;
    // The full head on the untouched file tags it, and the code stays 0.
    EXPECT_TRUE(FinishMovieFile(path, head.data(), head.size(), code));
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace tarvel::mp4
