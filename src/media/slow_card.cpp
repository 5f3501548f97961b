#include "media/slow_card.h"

#include <cstdio>
#include <mutex>
#include <thread>

namespace tarvel::media {
namespace {

std::mutex gMutex;
std::optional<SlowCardTiming> gTiming;  // guarded by gMutex

std::chrono::microseconds TransferTime(const SlowCardTiming& t, size_t bytes) {
    const uint64_t rate = t.bytesPerSecond == 0 ? 1 : t.bytesPerSecond;
    return t.perCall + std::chrono::microseconds(uint64_t{bytes} * 1'000'000 / rate);
}

}  // namespace

namespace slow_card {

void Set(std::optional<SlowCardTiming> timing) {
    std::lock_guard lock(gMutex);
    gTiming = timing;
}

std::optional<SlowCardTiming> Current() {
    std::lock_guard lock(gMutex);
    return gTiming;
}

bool SetFromText(const std::string& text, std::string* error) {
    if (text.empty() || text == "0") {
        Set(std::nullopt);
        return true;
    }
    if (text == "1") {
        Set(SlowCardTiming{});
        return true;
    }
    double ms = 0;
    double mbps = 0;
    double flushMs = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%lf,%lf,%lf%c", &ms, &mbps, &flushMs, &rest) != 3 || ms < 0 ||
        mbps <= 0 || flushMs < 0) {
        *error = "expected 1 or MS,MBPS,FLUSH-MS (such as 2,20,200), not \"" + text + "\"";
        return false;
    }
    SlowCardTiming timing;
    timing.perCall = std::chrono::microseconds(static_cast<int64_t>(ms * 1000));
    timing.bytesPerSecond = static_cast<uint64_t>(mbps * 1'000'000);
    timing.flush = std::chrono::milliseconds(static_cast<int64_t>(flushMs));
    Set(timing);
    return true;
}

void DelayTransfer(size_t bytes) {
    if (const auto timing = Current()) {
        std::this_thread::sleep_for(TransferTime(*timing, bytes));
    }
}

void DelayFlush() {
    if (const auto timing = Current()) {
        std::this_thread::sleep_for(timing->flush);
    }
}

}  // namespace slow_card

void SlowSectorIo::Wait(size_t bytes) const {
    std::this_thread::sleep_for(TransferTime(timing_, bytes));
}

int SlowSectorIo::ReadAt(uint64_t offset, void* buffer, size_t size) {
    Wait(size);
    return inner_->ReadAt(offset, buffer, size);
}

int SlowSectorIo::WriteAt(uint64_t offset, const void* buffer, size_t size) {
    Wait(size);
    return inner_->WriteAt(offset, buffer, size);
}

int SlowSectorIo::Flush() {
    std::this_thread::sleep_for(timing_.flush);
    return inner_->Flush();
}

std::unique_ptr<SectorIo> MaybeSlow(std::unique_ptr<SectorIo> io) {
    if (const auto timing = slow_card::Current()) {
        return std::make_unique<SlowSectorIo>(std::move(io), *timing);
    }
    return io;
}

}  // namespace tarvel::media
