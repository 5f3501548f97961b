#include "stream/adts.h"

namespace tarvel::stream {

int AdtsFrequencyIndex(uint32_t rate) {
    static constexpr uint32_t kAbove[] = {92016, 75131, 55425, 46008, 37565,
                                          27712, 23003, 18782, 13855, 11501};
    for (int i = 0; i < 10; ++i) {
        if (rate > kAbove[i]) {
            return i;
        }
    }
    return rate < 9391 ? 11 : 10;
}

std::array<uint8_t, 7> MakeAdtsHeader(uint32_t rate, uint32_t channels, uint32_t f) {
    const auto index = static_cast<uint32_t>(AdtsFrequencyIndex(rate));
    return {0xFF,
            0xF1,
            static_cast<uint8_t>(0x40 | (index << 2) | (channels >> 2)),
            static_cast<uint8_t>(((channels << 6) | (f >> 11)) & 0xFF),
            static_cast<uint8_t>((f >> 3) & 0xFF),
            static_cast<uint8_t>(0x1F | ((f & 7) << 5)),
            0xFC};
}

}  // namespace tarvel::stream
