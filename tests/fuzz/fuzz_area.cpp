// The card's service sector and the records walk over an arbitrary recording area (see
// fuzz_input.h; after the area header come the card's 512-byte service sector, then the
// area's pieces). Whatever the bytes: no read out of bounds, a walk that ends, records no
// longer than the ring, and dumps and service views that stay inside their buffers.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "card/service_sector.h"
#include "fuzz_input.h"
#include "records/rec_list_load.h"
#include "records/record_dumps.h"
#include "records/service_views.h"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputCursor in(data, size);
    fuzz::AreaInput area = fuzz::ParseArea(in);

    card::ServiceSector ss;
    std::memcpy(ss.data(), area.cardSector.data(), 512);
    const card::RingValues ring = card::DeriveRingValues(ss);
    records::RingSummaryText(ring);

    records::AreaReader reader(*area.files, area.layout);
    std::atomic<bool> terminated{false};
    records::LoadProgress progress;
    std::vector<records::TRecord> found;
    records::WalkRing(reader, ring, terminated, progress,
                      [&](records::TRecord record, std::string) {
                          if (found.size() < 64) {
                              found.push_back(std::move(record));
                          }
                      });
    int32_t index = 0;
    for (const records::TRecord& r : found) {
        const int32_t slots = records::RecordSlotCount(r);
        if (slots < 1 || static_cast<uint32_t>(slots) > ring.RingSlots) {
            std::fprintf(stderr, "a record of %d slots in a ring of %u\n", slots, ring.RingSlots);
            std::abort();
        }
        records::RecordLine(r);
        records::FullDumpText(r, index, ring);
        records::ShortDumpText(r, index, ring);
        if (slots <= 512) {
            records::BatteryExportText(reader, r, ring.RingSlots);
            records::BlockListLines(reader, r, ring.RingSlots);
        }
        ++index;
    }
    records::ServiceSectorList(reader, ring.RingSlots, "0", "64");
    records::ServiceSectorList(reader, ring.RingSlots, "-3", "5");
    return 0;
}
