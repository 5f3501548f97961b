#include "mp4/tag_encoder.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <array>
#include <limits>

namespace tarvel::mp4 {

uint32_t TagCrc32Update(uint32_t crc, const uint8_t* data, size_t length) {
    // The gzip CRC-32, complemented on entry and exit, so a running TagCrc32 value is a valid
    // zlib CRC. ISA-L's folding code runs several times faster than zlib's tables, which
    // matters as the finishing step checks every byte of a movie.
    if (length == 0) {
        return crc;
    }
    return crc32_gzip_refl(crc, data, length);
}

uint32_t TagCrc32(const uint8_t* data, size_t length, uint32_t preset) {
    return TagCrc32Update(~preset, data, length);
}

namespace {

constexpr int kDigits = 18;

// kCanFinish[i][d]: the remainder d can still be brought to 0 with positions i..11.
struct FinishTable {
    std::array<std::array<bool, 256>, kTagWeightCount + 1> can{};
    constexpr FinishTable() {
        for (int d = 0; d < 256; ++d) {
            can[kTagWeightCount][d] = (d == 0);
        }
        for (int i = kTagWeightCount - 1; i >= 0; --i) {
            for (int d = 0; d < 256; ++d) {
                bool ok = (d == 0);
                for (int c = 0; c < kDigits && !ok; ++c) {
                    const int rest = d - kTagWeights[i] * c;
                    ok = rest >= 0 && can[i + 1][rest];
                }
                can[i][d] = ok;
            }
        }
    }
};
constexpr FinishTable kFinish;
static_assert(kFinish.can[0][255], "every byte difference must fit the twelve weights");

bool Fits(int position, int d, int w, int c) {
    const int rest = d - w * c;
    return rest >= 0 && kFinish.can[position + 1][rest];
}

int DigitValue(char ch, bool& first) {
    const size_t a = kTagFirstAlphabet.find(ch);
    if (a != std::string_view::npos) {
        first = true;
        return static_cast<int>(a);
    }
    const size_t b = kTagSecondAlphabet.find(ch);
    if (b != std::string_view::npos) {
        first = false;
        return static_cast<int>(b);
    }
    return -1;
}

}  // namespace

TagEncoder::TagEncoder() : rng_(std::random_device{}()) {}

void TagEncoder::Reset() {
    last_byte_ = kTagStartByte;
    use_first_alphabet_ = true;
}

void TagEncoder::SetState(uint8_t last_byte, bool use_first_alphabet) {
    last_byte_ = last_byte;
    use_first_alphabet_ = use_first_alphabet;
}

std::string TagEncoder::EncodeByte(uint8_t x) {
    const std::string_view alphabet = use_first_alphabet_ ? kTagFirstAlphabet : kTagSecondAlphabet;
    int d = use_first_alphabet_ ? static_cast<uint8_t>(x - last_byte_)
                                : static_cast<uint8_t>(last_byte_ - x);
    std::uniform_int_distribution<int> nine(0, 8);
    std::uniform_int_distribution<int> eighteen(0, kDigits - 1);
    std::string run;
    for (int i = 0; i < kTagWeightCount; ++i) {
        const int w = kTagWeights[i];
        int c;
        if (w >= 2 && d / w >= 10) {
            c = 9 + nine(rng_);
        } else if (w == 1 && d < kDigits) {
            c = d;
        } else {
            c = eighteen(rng_);
        }
        while (c > 0 && w * c > d) {
            --c;
        }
        // The random pick may leave a remainder that the positions left cannot absorb;
        // then take the nearest digit below, else above, that keeps the run finishable.
        if (!Fits(i, d, w, c)) {
            int pick = -1;
            for (int lower = c - 1; lower >= 0 && pick < 0; --lower) {
                if (Fits(i, d, w, lower)) {
                    pick = lower;
                }
            }
            for (int upper = c + 1; upper < kDigits && pick < 0; ++upper) {
                if (Fits(i, d, w, upper)) {
                    pick = upper;
                }
            }
            c = pick;  // kFinish guarantees one exists while d was finishable at i
        }
        d -= w * c;
        run.push_back(alphabet[static_cast<size_t>(c)]);
        if (d == 0) {
            break;
        }
    }
    last_byte_ = x;
    use_first_alphabet_ = !use_first_alphabet_;
    return run;
}

std::string TagEncoder::EncodeBytes(const uint8_t* data, long count) {
    std::string text;
    for (long i = 0; i < count; ++i) {
        text += EncodeByte(data[i]);
    }
    return text;
}

namespace {
TagEncoder& ThreadEncoder() {
    thread_local TagEncoder encoder;
    return encoder;
}
}  // namespace

void ResetTagEncoder() {
    ThreadEncoder().Reset();
}
std::string EncodeTagByte(uint8_t x) {
    return ThreadEncoder().EncodeByte(x);
}
std::string EncodeTagBytes(const uint8_t* data, long count) {
    return ThreadEncoder().EncodeBytes(data, count);
}

bool DecodeTagText(std::string_view text, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    uint8_t last = kTagStartByte;
    bool expect_first = true;
    size_t pos = 0;
    while (pos < text.size()) {
        bool first = true;
        int digit = DigitValue(text[pos], first);
        if (digit < 0) {
            error = "tag text has a foreign character at " + std::to_string(pos);
            return false;
        }
        if (first != expect_first) {
            error = "tag text starts with the wrong alphabet";
            return false;
        }
        int d = 0;
        int n = 0;
        while (pos < text.size()) {
            bool same = true;
            digit = DigitValue(text[pos], same);
            if (digit < 0) {
                error = "tag text has a foreign character at " + std::to_string(pos);
                return false;
            }
            if (same != first) {
                break;
            }
            if (n == kTagWeightCount) {
                error = "tag text has a run longer than twelve digits at " + std::to_string(pos);
                return false;
            }
            d += kTagWeights[n] * digit;
            ++n;
            ++pos;
        }
        if (d > std::numeric_limits<uint8_t>::max()) {
            error = "tag text has a run worth more than a byte before " + std::to_string(pos);
            return false;
        }
        last = first ? static_cast<uint8_t>(last + d) : static_cast<uint8_t>(last - d);
        out.push_back(last);
        expect_first = !expect_first;
    }
    return true;
}

}  // namespace tarvel::mp4
