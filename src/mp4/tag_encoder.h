#pragma once
// Integrity tag primitives: the preset CRC-32 used for every checksum of the tag, and the
// text encoder that turns the tag's bytes into runs of digits drawn from two alphabets.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::mp4 {

// Reflected CRC-32 (polynomial 0xEDB88320) whose register starts at `preset` instead of
// 0xFFFFFFFF; the result is still complemented. TagCrc32(p, 0 bytes) == ~p.
uint32_t TagCrc32(const uint8_t* data, size_t length, uint32_t preset);

// Continues a TagCrc32 over more bytes: TagCrc32Update(TagCrc32(a, p), b) == TagCrc32(a+b, p).
uint32_t TagCrc32Update(uint32_t crc, const uint8_t* data, size_t length);

inline constexpr std::string_view kTagFirstAlphabet = "qazwsxedcrfvtgbyhn";
inline constexpr std::string_view kTagSecondAlphabet = "ujmikolp7890654321";
inline constexpr int kTagWeightCount = 12;
inline constexpr int kTagWeights[kTagWeightCount] = {1, 14, 1, 8, 1, 5, 3, 1, 2, 1, 1, 1};
inline constexpr uint8_t kTagStartByte = 128;

// One encoder state: the previous byte and the alphabet of the next run. The free functions
// below share one instance per thread; FinishMovieFile uses its own.
class TagEncoder {
  public:
    TagEncoder();

    void Reset();
    std::string EncodeByte(uint8_t x);
    std::string EncodeBytes(const uint8_t* data, long count);

    // For tests that start from a given state.
    void SetState(uint8_t last_byte, bool use_first_alphabet);
    uint8_t last_byte() const { return last_byte_; }
    bool use_first_alphabet() const { return use_first_alphabet_; }

  private:
    uint8_t last_byte_ = kTagStartByte;
    bool use_first_alphabet_ = true;
    std::mt19937 rng_;
};

void ResetTagEncoder();
std::string EncodeTagByte(uint8_t x);
std::string EncodeTagBytes(const uint8_t* data, long count);

// Decodes a whole tag text (as the encoder wrote it right after a reset). On failure returns
// false and says why in `error`.
bool DecodeTagText(std::string_view text, std::vector<uint8_t>& out, std::string& error);

}  // namespace tarvel::mp4
