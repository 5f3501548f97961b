#include "mp4/tag_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tarvel::mp4 {
namespace {

int Digit(char c, std::string_view alphabet) {
    const size_t i = alphabet.find(c);
    return i == std::string_view::npos ? -1 : static_cast<int>(i);
}

// Weighted digit sum of one run, checked to use only the given alphabet.
int RunValue(const std::string& run, std::string_view alphabet) {
    int d = 0;
    for (size_t i = 0; i < run.size(); ++i) {
        const int digit = Digit(run[i], alphabet);
        EXPECT_GE(digit, 0) << "character '" << run[i] << "' outside its alphabet";
        d += kTagWeights[i] * digit;
    }
    return d;
}

TEST(Mp4TagCrc, MatchesStandardCrcAndPresets) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(TagCrc32(abc, 3, 0xFFFFFFFF), 0x352441C2u);
    for (uint32_t p : {0u, 0xFFFFFFFFu, 0x5E3B9D46u, 0x19F7D2C3u}) {
        EXPECT_EQ(TagCrc32(nullptr, 0, p), ~p);
        EXPECT_EQ(TagCrc32(abc, 0, p), ~p);
    }
    // The register starts at the preset, not at its complement: the bitwise form, by hand.
    uint32_t r = 0x19F7D2C3u ^ 'a';
    for (int k = 0; k < 8; ++k) {
        r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
    }
    EXPECT_EQ(TagCrc32(abc, 1, 0x19F7D2C3u), ~r);
    // Continuing over a split gives the whole.
    EXPECT_EQ(TagCrc32Update(TagCrc32(abc, 1, 7), abc + 1, 2), TagCrc32(abc, 3, 7));
}

uint32_t BitwiseCrc(const uint8_t* data, size_t length, uint32_t preset) {
    uint32_t r = preset;
    for (size_t i = 0; i < length; ++i) {
        r ^= data[i];
        for (int k = 0; k < 8; ++k) {
            r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
        }
    }
    return ~r;
}

// The fast CRC has separate paths for short runs, unaligned heads and tails and long folds:
// every length up to a few hundred bytes at every start within a word, and a long odd one.
TEST(Mp4TagCrc, MatchesBitwiseCrcAtAnyLengthAndAlignment) {
    std::mt19937 rng(5);
    std::vector<uint8_t> bytes((1u << 20) + 77);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(rng());
    }
    for (size_t start = 0; start < 8; ++start) {
        for (size_t length = 0; length <= 600; ++length) {
            ASSERT_EQ(TagCrc32(bytes.data() + start, length, 0x5E3B9D46u),
                      BitwiseCrc(bytes.data() + start, length, 0x5E3B9D46u))
                << "start " << start << ", length " << length;
        }
    }
    EXPECT_EQ(TagCrc32(bytes.data() + 3, bytes.size() - 3, 0x19F7D2C3u),
              BitwiseCrc(bytes.data() + 3, bytes.size() - 3, 0x19F7D2C3u));
}

TEST(Mp4TagEncoder, ResetCases) {
    ResetTagEncoder();
    EXPECT_EQ(EncodeTagByte(128), "q");
    EXPECT_EQ(EncodeTagByte(128), "u");

    ResetTagEncoder();
    EXPECT_EQ(EncodeTagByte(145), "n");  // d = 17: the last digit of the first alphabet
    ResetTagEncoder();
    const std::string run = EncodeTagByte(146);  // d = 18 needs a second position
    EXPECT_GE(run.size(), 2u);
    EXPECT_EQ(RunValue(run, kTagFirstAlphabet), 18);

    // A reset after other bytes starts again from 128 and the first alphabet.
    EncodeTagBytes(reinterpret_cast<const uint8_t*>("xyz"), 3);
    ResetTagEncoder();
    EXPECT_EQ(EncodeTagByte(128), "q");
    EXPECT_EQ(EncodeTagBytes(nullptr, 0), "");
    EXPECT_EQ(EncodeTagBytes(nullptr, -3), "");
}

TEST(Mp4TagEncoder, SecondAlphabetCountsDownward) {
    TagEncoder e;
    e.SetState(10, false);
    const std::string run = e.EncodeByte(12);
    EXPECT_EQ(RunValue(run, kTagSecondAlphabet), 254);
    EXPECT_EQ(e.last_byte(), 12);
    EXPECT_TRUE(e.use_first_alphabet());
}

// Every pair of previous byte and byte, in both alphabets, many times over: the run stays
// within twelve positions and its value is the difference.
TEST(Mp4TagEncoder, EveryRunFitsTwelveWeightsAndDecodes) {
    TagEncoder e;
    for (int repeat = 0; repeat < 4; ++repeat) {
        for (int last = 0; last < 256; ++last) {
            for (int x = 0; x < 256; ++x) {
                for (bool first : {true, false}) {
                    e.SetState(static_cast<uint8_t>(last), first);
                    const std::string run = e.EncodeByte(static_cast<uint8_t>(x));
                    ASSERT_GE(run.size(), 1u);
                    ASSERT_LE(run.size(), 12u);
                    const int d = first ? (x - last) & 0xFF : (last - x) & 0xFF;
                    ASSERT_EQ(RunValue(run, first ? kTagFirstAlphabet : kTagSecondAlphabet), d)
                        << "last " << last << " x " << x;
                }
            }
        }
    }
}

TEST(Mp4TagEncoder, SameBytesTwoTextsOneDecoding) {
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(3000);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(rng());
    }
    ResetTagEncoder();
    const std::string a = EncodeTagBytes(bytes.data(), static_cast<long>(bytes.size()));
    ResetTagEncoder();
    const std::string b = EncodeTagBytes(bytes.data(), static_cast<long>(bytes.size()));
    EXPECT_NE(a, b);
    for (const std::string* text : {&a, &b}) {
        std::vector<uint8_t> out;
        std::string error;
        ASSERT_TRUE(DecodeTagText(*text, out, error)) << error;
        EXPECT_EQ(out, bytes);
    }
}

TEST(Mp4TagDecoder, RefusesTextsNoEncoderWrites) {
    struct Case {
        std::string text;
        const char* why;
    };
    const Case cases[] = {
        {"q#", "foreign character"},
        {"uq", "starts in the second alphabet"},
        {"nnnnnnnnnnnnn", "run of thirteen digits"},
        {"nnn", "run worth 17 + 14*17 + 17 > 255"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(DecodeTagText(c.text, out, error)) << c.why;
        EXPECT_FALSE(error.empty()) << c.why;
    }
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(DecodeTagText("", out, error));
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace tarvel::mp4
