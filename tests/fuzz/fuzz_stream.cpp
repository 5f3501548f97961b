// The recorded stream over an arbitrary recording area (see fuzz_input.h): the stream
// reader's box reading, key-frame search and step back, the preview's position search, and
// the conversion worker's box handling up to the muxer. Whatever the bytes: no read out of
// bounds, the reader's offset always inside its sector, searches that end, and a conversion
// that ends done or failed, never both.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "card/service_sector.h"
#include "fuzz_file.h"
#include "fuzz_input.h"
#include "records/rec_list_load.h"
#include "stream/movie_conv.h"
#include "stream/range.h"
#include "stream/stream_reader.h"

using namespace tarvel;

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void CheckOffset(const stream::StreamReader& r) {
    if (r.Offset() < 0 || r.Offset() > 512) {
        Fail("the reader's offset left its sector");
    }
}

// The reader alone from `sector` on.
void WalkStream(records::AreaReader& area, int64_t sector) {
    stream::StreamReader reader(area);
    reader.Reset(sector);
    if (!reader.SeekSector(0)) {
        return;
    }
    for (int i = 0; i < 48 && reader.ReadNextBox(); ++i) {
        CheckOffset(reader);
        stream::Payload p;
        stream::BoxPayload(reader.Box(), static_cast<uint32_t>(reader.BoxLength()), &p);
        if (i % 5 == 4) {
            reader.StepBackBox();
            CheckOffset(reader);
        }
    }
    const int64_t start = reader.CursorSector();
    stream::KeyFrameSearch search{[&] {
        int64_t moved = reader.CursorSector() - start;
        if (moved < 0) {
            moved += reader.AreaSectors();
        }
        return moved > 300;
    }};
    for (int i = 0; i < 4; ++i) {
        stream::StreamReader::Saved saved;
        reader.Save(saved);
        const bool found = reader.FindKeyFrameBox(search);
        CheckOffset(reader);
        if (found) {
            reader.SetBoxCounter(1);
            reader.StepBackBox();
            CheckOffset(reader);
        }
        reader.Restore(saved);
        reader.SeekSector(64);
        reader.SetOffset(0);
    }
}

const std::string& OutputDir() {
    static const std::string dir = [] {
        // On a memory file system where there is one: the movies' files come and go.
        char shm[] = "/dev/shm/tarvel-fuzz-out-XXXXXX";
        char tmp[] = "/tmp/tarvel-fuzz-out-XXXXXX";
        char* tmpl = ::mkdtemp(shm) != nullptr ? shm : tmp;
        if (tmpl == tmp && ::mkdtemp(tmp) == nullptr) {
            std::abort();
        }
        std::atexit([] { std::remove(OutputDir().c_str()); });
        return std::string(tmpl) + "/";
    }();
    return dir;
}

// A part's sink that drops the streams and leaves an empty movie: the fuzzing is of the box
// handling, not of the muxer.
class EmptyMovieSink final : public stream::PartSink {
  public:
    bool Video(const uint8_t*, uint32_t, bool) override { return true; }
    bool Audio(const uint8_t*, uint32_t, uint32_t, uint32_t) override { return true; }
    int Finish(const std::string& moviePath) override {
        if (std::FILE* f = std::fopen(moviePath.c_str(), "wb")) {
            std::fclose(f);
        }
        return 0;
    }
};

// The conversion of `record` into empty movies.
void Convert(records::AreaReader& area, const records::TRecord& record, int64_t rangeStart,
             int64_t rangeEnd) {
    stream::ConvRequest request;
    request.OutputDir = OutputDir();
    request.OutputName = "fuzz";
    request.record = record;
    request.RangeStart = rangeStart;
    request.RangeEnd = rangeEnd;
    request.SplitThreshold = 64 * 1024;
    std::atomic<bool> terminated{false};
    stream::ConvState state;
    const stream::PartSinkFactory sinks = [](const std::string&) {
        return std::make_unique<EmptyMovieSink>();
    };
    stream::RunConversion(area, request, terminated, state, sinks);
    if (state.ConvDone && state.ConvFailed) {
        Fail("a conversion both done and failed");
    }
    // Nothing may stay behind in the output directory.
    for (const std::string& path : state.OutputFiles()) {
        std::remove(path.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputCursor in(data, size);
    fuzz::AreaInput input = fuzz::ParseArea(in);
    card::ServiceSector ss;
    std::memcpy(ss.data(), input.cardSector.data(), 512);
    const card::RingValues ring = card::DeriveRingValues(ss);
    records::AreaReader area(*input.files, input.layout);

    const uint64_t ringSlots = input.layout.AreaSectors / 256;
    const uint64_t begin = ringSlots > 0 ? (ring.BeginSlot + 1) % ringSlots : 0;
    WalkStream(area, static_cast<int64_t>(begin * 256));

    std::atomic<bool> terminated{false};
    records::LoadProgress progress;
    std::vector<records::TRecord> found;
    records::WalkRing(area, ring, terminated, progress, [&](records::TRecord r, std::string) {
        if (found.size() < 2) {
            found.push_back(std::move(r));
        }
    });
    for (const records::TRecord& r : found) {
        // Short records only: a search through a long empty one is slow, not wrong.
        const int32_t slots = records::RecordSlotCount(r);
        if (slots > 16) {
            continue;
        }
        Convert(area, r, int64_t{r.bss_index} * 256, 0);
        const int32_t max = stream::TrackBarMax(r);
        auto bounds = stream::RangeFromPositions(area, r, ring.RingSlots, 0, max);
        if (bounds) {
            Convert(area, r, bounds->RangeStart, bounds->RangeEnd);
        }
    }
    return 0;
}
