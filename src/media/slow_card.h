#pragma once
// A card in a slow reader, for the stall benchmark and the window tests: every read and
// write of a card waits as a slow reader would make it wait (a fixed cost per call and a
// transfer rate), and a flush waits longer still. It is off unless a test or the program's
// TARVEL_SLOW_CARD switches it on; then it applies to every path that reads or writes a card:
// volumes opened by RawVolume::Open (the card window's, and each area reader's of its own on
// worker threads), and the files of a card image directory.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "media/sector_io.h"

namespace tarvel::media {

struct SlowCardTiming {
    std::chrono::microseconds perCall{2000};
    uint64_t bytesPerSecond = 20'000'000;
    std::chrono::milliseconds flush{200};
};

namespace slow_card {

// Switches the delays on for every card opened from now on (nothing: off).
void Set(std::optional<SlowCardTiming> timing);
std::optional<SlowCardTiming> Current();
// "1" for the standard slow reader (2 ms a call, 20 MB/s, 200 ms a flush), or
// "MS,MBPS,FLUSH-MS" ("2,20,200"); "" or "0" for off. False (nothing changed) on another text.
bool SetFromText(const std::string& text, std::string* error);

// The waits themselves, where the delays are on; for readers that are no SectorIo.
void DelayTransfer(size_t bytes);
void DelayFlush();

}  // namespace slow_card

// A SectorIo that waits before each call as slow_card's timing says, then passes it on.
class SlowSectorIo final : public SectorIo {
  public:
    SlowSectorIo(std::unique_ptr<SectorIo> inner, SlowCardTiming timing)
        : inner_(std::move(inner)), timing_(timing) {}

    int ReadAt(uint64_t offset, void* buffer, size_t size) override;
    int WriteAt(uint64_t offset, const void* buffer, size_t size) override;
    int Flush() override;
    uint64_t Size() const override { return inner_->Size(); }
    int CheckMedium(bool withSerial) override { return inner_->CheckMedium(withSerial); }

  private:
    void Wait(size_t bytes) const;
    std::unique_ptr<SectorIo> inner_;
    SlowCardTiming timing_;
};

// `io` as it is, or behind a SlowSectorIo while the delays are on.
std::unique_ptr<SectorIo> MaybeSlow(std::unique_ptr<SectorIo> io);

}  // namespace tarvel::media
