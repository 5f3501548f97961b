#pragma once
// ADTS framing for raw AAC frames (MPEG-4 AAC-LC, no CRC).

#include <array>
#include <cstdint>

namespace tarvel::stream {

// The sampling frequency index of ISO/IEC 14496-3 for a rate in Hz, by nearest band.
int AdtsFrequencyIndex(uint32_t rate);

// The 7-byte header of a frame of `frameLength` bytes (header included).
std::array<uint8_t, 7> MakeAdtsHeader(uint32_t rate, uint32_t channels, uint32_t frameLength);

}  // namespace tarvel::stream
