#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "card/card.h"
#include "media/bytes.h"
#include "mp4/tag_reader.h"
#include "records/rec_list_load.h"
#include "recsim/recsim_test_util.h"
#include "stream/movie_conv.h"
#include "stream/range.h"
#include "stream/stream_reader.h"

namespace tarvel::stream {
namespace {

namespace fs = std::filesystem;
using test::FilesIn;
using test::TempDir;

struct Counts {
    int video = 0;
    int audio = 0;
};

// Packets per stream of a movie, as ffprobe counts them.
Counts ProbeCounts(const std::string& movie) {
    auto r = test::Run({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                        "stream=codec_name,nb_read_packets", "-of", "csv=p=0", movie});
    Counts c;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("h264,", 0) == 0) {
            c.video = std::stoi(line.substr(5));
        } else if (line.rfind("aac,", 0) == 0) {
            c.audio = std::stoi(line.substr(4));
        }
    }
    return c;
}

class ConversionTest : public testing::Test {
  protected:
    void SetUp() override {
        path_ = test::MakeFatCard(dir_, "card.img");
        fs::create_directory(out_);
    }

    // Writes a CIF record and returns it as the list loader finds it; the ring is set to
    // `ringBegin`..the record's end when given.
    records::TRecord Write(uint32_t firstSlot, uint32_t slots, int minute = 5, int ringBegin = -1) {
        auto recorder = test::OpenRecorder(path_);
        recsim::RecordSpec params;
        params.firstSlot = firstSlot;
        params.slots = slots;
        params.minute = minute;
        params.media = recsim::SharedMedia(352, 288);
        std::string error;
        EXPECT_TRUE(recorder->WriteRecord(params, &error)) << error;
        if (ringBegin >= 0) {
            EXPECT_TRUE(
                recorder->SetRing(static_cast<uint32_t>(ringBegin), (firstSlot + slots - 1) % 256));
        }
        recorder.reset();
        card_ = std::make_unique<card::Card>(path_, false);
        EXPECT_TRUE(card_->OpenCardVolume());
        records::RecordList list = records::LoadRecordList(*card_);
        EXPECT_FALSE(list.records.empty());
        return list.records.empty() ? records::TRecord{} : list.records.back();
    }

    // What a whole-record conversion carries: every frame of the record, and every sound
    // frame but those before the one that precedes the first key frame.
    Counts Expected(const records::TRecord& record) {
        auto area = records::AreaReader::ForCard(*card_);
        StreamReader reader(*area);
        reader.Reset(record.bss_index * 256);
        reader.SeekSector(0);
        Counts c;
        int audioBeforeVideo = 0;
        const int32_t start = record.bss_index * 256;
        const int32_t S = reader.AreaSectors();
        const int32_t endDistance = (record.ess_index * 256 + 255 - start + S) % S;
        while (reader.ReadNextBox()) {
            const QBoxHeader h = reader.BoxHeader();
            if (h.IsConfig()) {
                continue;
            }
            if (h.IsVideo()) {
                ++c.video;
            } else if (c.video == 0) {
                ++audioBeforeVideo;
            } else {
                ++c.audio;
            }
            if ((reader.CursorSector() - start + S) % S >= endDistance) {
                break;
            }
        }
        c.audio += std::min(audioBeforeVideo, 1);
        return c;
    }

    ConvRequest WholeRecord(const records::TRecord& record) {
        ConvRequest r;
        r.OutputDir = out_ + "/";
        r.OutputName = card::RecordDateText(record.bss);
        r.record = record;
        r.RangeStart = record.bss_index * 256;
        return r;
    }

    void Convert(const ConvRequest& request, ConvState& state) {
        auto area = records::AreaReader::ForCard(*card_);
        std::atomic<bool> terminated{false};
        RunConversion(*area, request, terminated, state, {});
    }

    TempDir dir_;
    std::string path_;
    std::string out_ = dir_ / "out";
    std::unique_ptr<card::Card> card_;
};

TEST_F(ConversionTest, WholeRecordsGiveOneTaggedMovieEach) {
    struct Case {
        const char* what;
        uint32_t firstSlot, slots;
    } cases[] = {
        {"inside the area", 3, 8},
        {"wrapping the area's end", 251, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const records::TRecord record = Write(c.firstSlot, c.slots, 5, (c.firstSlot + 255) % 256);
        ConvState state;
        Convert(WholeRecord(record), state);
        ASSERT_TRUE(state.ConvDone);
        EXPECT_FALSE(state.ConvFailed);
        EXPECT_EQ(state.ConvError, 0);
        EXPECT_EQ(state.ConvPercent, 100);
        const std::string movie = out_ + "/" + card::RecordDateText(record.bss) + ".mp4";
        ASSERT_EQ(state.OutputFiles(), std::vector<std::string>{movie});
        const Counts want = Expected(record);
        const Counts got = ProbeCounts(movie);
        EXPECT_GT(want.video, 100);
        EXPECT_EQ(got.video, want.video);
        EXPECT_EQ(got.audio, want.audio);
        const mp4::TagVerdict verdict = mp4::VerifyMovieTag(movie);
        EXPECT_TRUE(verdict.ok) << verdict.reason;
        // No temporary stream is left behind.
        EXPECT_EQ(test::MoviesIn(out_), std::vector<std::string>{fs::path(movie).filename()});
        fs::remove(movie);
    }
}

TEST_F(ConversionTest, RecordInTheAreasLastSlotEndsThere) {
    // Older data in slot 0 must not run on into the movie of a record that ends in the
    // area's last slot, whose service sector the reader never stands on.
    Write(0, 3, 1);
    const records::TRecord record = Write(250, 6, 2, 249);
    ASSERT_EQ(record.ess_index, 255);
    ConvState state;
    Convert(WholeRecord(record), state);
    ASSERT_TRUE(state.ConvDone);
    const Counts got = ProbeCounts(state.OutputFiles().at(0));
    const Counts want = Expected(record);
    EXPECT_EQ(got.video, want.video);
    EXPECT_LT(got.video, 6 * 40);
}

TEST_F(ConversionTest, RecordBeginningWithItsKeyFrameAfterUnwrittenSlots) {
    const records::TRecord record = Write(3, 4);
    // Where the first key frame begins, and what follows it.
    auto area = records::AreaReader::ForCard(*card_);
    StreamReader reader(*area);
    reader.Reset(3 * 256);
    ASSERT_TRUE(reader.SeekSector(0));
    int32_t keySector = -1, keyOffset = 0;
    Counts want;
    for (;;) {
        const int32_t sector = reader.CursorSector(), offset = reader.Offset();
        if (!reader.ReadNextBox()) {
            break;
        }
        const QBoxHeader h = reader.BoxHeader();
        if (keySector < 0 && h.IsKeyFrame()) {
            keySector = sector;
            keyOffset = offset;
        }
        if (keySector >= 0) {
            (h.IsVideo() ? want.video : want.audio) += 1;
        }
    }
    ASSERT_GE(keySector, 3 * 256);
    // Nothing but zeros before it: the stream starts with the key frame.
    std::vector<uint8_t> zeros((keySector - 3 * 256) * 512, 0);
    uint8_t partial[512];
    ASSERT_TRUE(area->ReadAreaSector(static_cast<uint32_t>(keySector), partial));
    std::fill(partial, partial + keyOffset, 0);
    {
        auto recorder = test::OpenRecorder(path_);
        if (!zeros.empty()) {
            ASSERT_TRUE(recorder->WriteAreaSectors(
                3 * 256, static_cast<uint32_t>(zeros.size() / 512), zeros.data()));
        }
        ASSERT_TRUE(recorder->WriteAreaSectors(static_cast<uint32_t>(keySector), 1, partial));
    }
    ConvState state;
    Convert(WholeRecord(record), state);
    ASSERT_TRUE(state.ConvDone) << state.ConvError;
    const Counts got = ProbeCounts(state.OutputFiles().at(0));
    EXPECT_EQ(got.video, want.video);
    // The first sound frame of a part is the configuration's and is never written.
    EXPECT_EQ(got.audio, want.audio);
    EXPECT_TRUE(mp4::VerifyMovieTag(state.OutputFiles().at(0)).ok);
}

TEST_F(ConversionTest, SplitsIntoNumberedPartsAtKeyFrames) {
    const records::TRecord record = Write(3, 12);
    ConvRequest request = WholeRecord(record);
    request.SplitThreshold = 400 * 1024;
    // A part 01 from before makes the first part of this conversion part 02.
    const std::string name = request.OutputName;
    { std::ofstream(out_ + "/" + name + "_part01.mp4") << "old"; }
    ConvState state;
    Convert(request, state);
    ASSERT_TRUE(state.ConvDone) << state.ConvError;
    const std::vector<std::string> outputs = state.OutputFiles();
    ASSERT_GE(outputs.size(), 2u);
    EXPECT_EQ(outputs[0], out_ + "/" + name + "_part02.mp4");
    EXPECT_EQ(outputs[1], out_ + "/" + name + "_part03.mp4");
    Counts total;
    for (const auto& movie : outputs) {
        const Counts c = ProbeCounts(movie);
        total.video += c.video;
        total.audio += c.audio;
        EXPECT_TRUE(mp4::VerifyMovieTag(movie).ok) << movie;
        // Every part begins with a key frame that decodes.
        auto r = test::Run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                            "frame=key_frame", "-read_intervals", "%+#1", "-of", "csv=p=0", movie});
        EXPECT_EQ(r.out.substr(0, 1), "1") << movie;
    }
    // The parts together hold every frame once; the box before each later part's key
    // frame (a sound frame) ends one part and begins the next.
    const Counts want = Expected(record);
    EXPECT_EQ(total.video, want.video);
    EXPECT_GE(total.audio, want.audio);
    EXPECT_LE(total.audio, want.audio + static_cast<int>(outputs.size()) - 1);
}

TEST_F(ConversionTest, RangeBetweenTrackPositionsAndItsNames) {
    const records::TRecord record = Write(3, 10);
    auto area = records::AreaReader::ForCard(*card_);
    EXPECT_EQ(TrackBarMax(record), 9);
    auto bounds = RangeFromPositions(*area, record, card_->Ring().RingSlots, 2, 5);
    ASSERT_TRUE(bounds);
    EXPECT_GE(bounds->RangeStart, 5 * 256);
    EXPECT_LT(bounds->RangeStart, 6 * 256);
    EXPECT_GE(bounds->RangeEnd, 8 * 256);
    EXPECT_LT(bounds->RangeEnd, 9 * 256);
    // "]" before "[" resets the start to the record's beginning.
    auto reset = RangeFromPositions(*area, record, card_->Ring().RingSlots, 5, 2);
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->RangeStart, 3 * 256);

    ConvRequest request = WholeRecord(record);
    request.RangeStart = bounds->RangeStart;
    request.RangeEnd = bounds->RangeEnd;
    const std::string base = card::RecordDateText(record.bss) + "_";
    for (const char* number : {"001", "002"}) {
        request.OutputName = NextRangeOutputName(out_ + "/", record);
        EXPECT_EQ(request.OutputName, base + number);
        ConvState state;
        Convert(request, state);
        ASSERT_TRUE(state.ConvDone) << state.ConvError;
        const Counts c = ProbeCounts(state.OutputFiles().at(0));
        // About three slots of pictures, from one key frame on.
        EXPECT_GT(c.video, 25);
        EXPECT_LT(c.video, Expected(record).video);
        EXPECT_TRUE(mp4::VerifyMovieTag(state.OutputFiles().at(0)).ok);
    }
}

TEST_F(ConversionTest, MissingOrCutAreaFilesFailWithTheirCodes) {
    const std::string image = test::MakeImageCard(dir_, "image", {16, 16});
    auto recorder = test::OpenRecorder(image);
    recsim::RecordSpec params;
    params.firstSlot = 130;  // in the second area file (128 slots each)
    params.slots = 3;
    params.media = recsim::SharedMedia(352, 288);
    ASSERT_TRUE(recorder->WriteRecord(params));
    recorder.reset();
    card::Card c(image, true);
    ASSERT_TRUE(c.OpenCardVolume());
    records::RecordList list = records::LoadRecordList(c);
    ASSERT_EQ(list.records.size(), 1u);
    const fs::path second = fs::path(image) / "hcpt0001.hcf";

    struct Case {
        const char* what;
        std::function<void()> damage;
        int32_t code;
    } cases[] = {
        {"cut short", [&] { fs::resize_file(second, 128 << 10); }, kErrSectorBeyondFile},
        {"missing", [&] { fs::remove(second); }, kErrAreaFileNotOpened},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto area = records::AreaReader::ForCard(c);  // made while the file was whole
        k.damage();
        ConvRequest request;
        request.OutputDir = out_ + "/";
        request.OutputName = "x";
        request.record = list.records[0];
        request.RangeStart = 130 * 256;
        ConvState state;
        std::atomic<bool> terminated{false};
        RunConversion(*area, request, terminated, state, {});
        EXPECT_TRUE(state.ConvFailed);
        EXPECT_FALSE(state.ConvDone);
        EXPECT_EQ(state.ConvError, k.code);
        EXPECT_TRUE(FilesIn(out_).empty());
    }
}

TEST_F(ConversionTest, BadNalLengthsEndTheBoxesUnits) {
    const records::TRecord record = Write(3, 4);
    const Counts whole = Expected(record);
    // Find a video box that is no key frame, a good way into the record.
    auto area = records::AreaReader::ForCard(*card_);
    StreamReader reader(*area);
    reader.Reset(4 * 256);
    ASSERT_TRUE(reader.SeekSector(0));
    ASSERT_TRUE(reader.FindKeyFrameBox());
    while (reader.ReadNextBox() && !(reader.BoxHeader().IsVideo())) {
    }
    ASSERT_TRUE(reader.BoxHeader().IsVideo());
    const int32_t endSector = reader.CursorSector();
    const int32_t endOffset = reader.Offset();
    const int32_t length = reader.BoxLength();
    const uint32_t header = (reader.BoxHeader().boxFlags & 1) ? 24 : 32;
    // The first NAL length of that box sits `length - header` bytes before its end.
    int32_t back = length - static_cast<int32_t>(header);
    int32_t sector = endSector, offset = endOffset - back;
    while (offset < 0) {
        sector -= 1;
        if ((sector & 0xFF) == 0xFF) {
            sector -= 1;
        }
        offset += 512;
    }
    ASSERT_LE(offset, 508);  // the length does not straddle a sector here
    for (uint32_t bad : {0u, 0x80000000u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(bad);
        uint8_t data[512];
        ASSERT_TRUE(area->ReadAreaSector(static_cast<uint32_t>(sector), data));
        PutBe32(data + offset, bad);
        auto recorder = test::OpenRecorder(path_);
        ASSERT_TRUE(recorder->WriteAreaSectors(static_cast<uint32_t>(sector), 1, data));
        recorder.reset();
        ConvState state;
        Convert(WholeRecord(record), state);
        ASSERT_TRUE(state.ConvDone) << state.ConvError;
        const Counts got = ProbeCounts(state.OutputFiles().at(0));
        EXPECT_EQ(got.video, whole.video - 1);
        EXPECT_EQ(got.audio, whole.audio);
        fs::remove(state.OutputFiles().at(0));
    }
}

TEST_F(ConversionTest, InterruptionLeavesNoTemporaryStream) {
    const records::TRecord record = Write(3, 120);
    auto worker =
        std::make_unique<TMovieConvTh>(records::AreaReader::ForCard(*card_), WholeRecord(record));
    // Interrupt as soon as the temporary streams exist.
    bool sawTemporary = false;
    for (int i = 0; i < 20000 && !sawTemporary && !worker->ConvDone(); ++i) {
        for (const auto& name : FilesIn(out_)) {
            sawTemporary = sawTemporary || name.rfind("hc", 0) == 0;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    worker->RequestStop();
    worker->Job().WaitForEnd();
    const bool done = worker->ConvDone();
    EXPECT_EQ(worker->Job().Result().IsStopped(), !done);
    worker.reset();
    EXPECT_TRUE(sawTemporary);
    EXPECT_FALSE(done);
    EXPECT_TRUE(FilesIn(out_).empty());
}

}  // namespace
}  // namespace tarvel::stream

namespace tarvel::stream {
namespace {

// Runs a conversion on a thread of its own; false when it has not ended within `seconds`
// (it is then stopped).
bool ConvertWithin(records::AreaReader& area, const ConvRequest& request, ConvState& state,
                   int seconds) {
    std::atomic<bool> terminated{false};
    std::atomic<bool> ended{false};
    std::thread t([&] {
        RunConversion(area, request, terminated, state, {});
        ended = true;
    });
    for (int i = 0; i < seconds * 100 && !ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool inTime = ended;
    terminated = true;
    t.join();
    return inTime;
}

class DamagedRecordTest : public testing::Test {
  protected:
    // A card image of two 1 MiB area files: a ring of 16 slots.
    void SetUp() override {
        image_ = test::MakeImageCard(dir_, "image", {1, 1});
        fs::create_directory(out_);
    }
    records::TRecord RecordAt(uint32_t first, uint32_t slots) {
        auto recorder = test::OpenRecorder(image_);
        recsim::RecordSpec params;
        params.firstSlot = first;
        params.slots = slots;
        params.media = recsim::SharedMedia(352, 288);
        EXPECT_TRUE(recorder->WriteRecord(params));
        recorder.reset();
        card_ = std::make_unique<card::Card>(image_, true);
        EXPECT_TRUE(card_->OpenCardVolume());
        records::TRecord r;
        r.bss_index = static_cast<int32_t>(first);
        r.ess_index = static_cast<int32_t>((first + slots - 1) % 16);
        auto area = records::AreaReader::ForCard(*card_);
        bool ss = false;
        EXPECT_TRUE(area->ReadSlotServiceSector(first, r.bss, &ss));
        EXPECT_TRUE(area->ReadSlotServiceSector(static_cast<uint32_t>(r.ess_index), r.ess, &ss));
        return r;
    }
    ConvRequest WholeRecord(const records::TRecord& record) {
        ConvRequest r;
        r.OutputDir = out_ + "/";
        r.OutputName = "m";
        r.record = record;
        r.RangeStart = record.bss_index * 256;
        return r;
    }
    // Overwrites `bytes` at area sector `sector`, offset `offset` (inside one sector).
    void Patch(uint32_t sector, uint32_t offset, const std::vector<uint8_t>& bytes) {
        auto area = records::AreaReader::ForCard(*card_);
        uint8_t data[512];
        ASSERT_TRUE(area->ReadAreaSector(sector, data));
        std::copy(bytes.begin(), bytes.end(), data + offset);
        auto recorder = test::OpenRecorder(image_);
        ASSERT_TRUE(recorder->WriteAreaSectors(sector, 1, data));
    }

    TempDir dir_;
    std::string image_;
    std::string out_ = dir_ / "out";
    std::unique_ptr<card::Card> card_;
};

TEST_F(DamagedRecordTest, WholeRingRecordWhoseLastBoxLeapsOverItsStartEnds) {
    // The record fills the ring: its end is the service sector just before its start. Its
    // last box is made to run to the end of the slot, so that the stream goes on through
    // the record's own beginning, past the part's start, round and round.
    const records::TRecord record = RecordAt(4, 16);
    auto area = records::AreaReader::ForCard(*card_);
    StreamReader reader(*area);
    reader.Reset(3 * 256);
    ASSERT_TRUE(reader.SeekSector(0));
    ASSERT_TRUE(reader.FindKeyFrameBox());
    int32_t lastSector = reader.CursorSector(), lastOffset = reader.Offset();
    for (;;) {
        const int32_t s = reader.CursorSector(), o = reader.Offset();
        if (!reader.ReadNextBox() || reader.CursorSector() >= 4 * 256 ||
            reader.CursorSector() < 3 * 256) {
            break;
        }
        if (o <= 512 - 24) {
            lastSector = s;
            lastOffset = o;
        }
    }
    ASSERT_GE(lastSector, 3 * 256);
    const uint32_t size =
        static_cast<uint32_t>((3 * 256 + 254 - lastSector) * 512 + 512 - lastOffset);
    std::vector<uint8_t> header(24, 0);
    PutBe32(header.data(), size);
    std::copy_n("qbox", 4, header.begin() + 4);
    header[11] = 1;  // the payload follows this 24-byte header
    header[13] = 1;  // sound
    Patch(static_cast<uint32_t>(lastSector), static_cast<uint32_t>(lastOffset), header);
    // The configuration boxes at the record's start are made plain boxes, so that nothing
    // but the end test stops the stream.
    reader.Reset(4 * 256);
    ASSERT_TRUE(reader.SeekSector(0));
    for (;;) {
        const int32_t s = reader.CursorSector(), o = reader.Offset();
        if (!reader.ReadNextBox() || reader.CursorSector() >= 5 * 256) {
            break;
        }
        if (reader.BoxHeader().IsConfig()) {
            ASSERT_LT(o + 19, 512);
            std::vector<uint8_t> flags(reader.Box() + 16, reader.Box() + 20);
            flags[3] &= 0xFE;
            Patch(static_cast<uint32_t>(s), static_cast<uint32_t>(o + 16), flags);
        }
    }

    ConvState state;
    auto convArea = records::AreaReader::ForCard(*card_);
    ASSERT_TRUE(ConvertWithin(*convArea, WholeRecord(record), state, 60));
    ASSERT_TRUE(state.ConvDone) << state.ConvError << " " << state.ConvFailed;
    EXPECT_FALSE(state.ConvFailed);
    // One pass round the ring: the movie is no larger than the area.
    EXPECT_LT(fs::file_size(state.OutputFiles().at(0)), 2u << 20);
}

TEST_F(DamagedRecordTest, FailedLoadNeverEndsAsDone) {
    // The first area file is cut short right after a sector in which a box header begins:
    // reading that header fails to load the next sector, and the stream ends there.
    const records::TRecord record = RecordAt(1, 6);
    auto area = records::AreaReader::ForCard(*card_);
    StreamReader reader(*area);
    reader.Reset(2 * 256);
    ASSERT_TRUE(reader.SeekSector(0));
    ASSERT_TRUE(reader.FindKeyFrameBox());
    int32_t cut = -1;
    while (cut < 0 && reader.CursorSector() < 6 * 256) {
        const int32_t s = reader.CursorSector(), o = reader.Offset();
        if (o > 512 - 24 && ((s + 1) & 0xFF) != 0xFF) {
            cut = s + 1;
            break;
        }
        ASSERT_TRUE(reader.ReadNextBox());
    }
    ASSERT_GT(cut, 0);
    auto convArea = records::AreaReader::ForCard(*card_);
    fs::resize_file(fs::path(image_) / "hcpt0000.hcf", static_cast<uint64_t>(cut) * 512);
    ConvState state;
    ASSERT_TRUE(ConvertWithin(*convArea, WholeRecord(record), state, 60));
    EXPECT_TRUE(state.ConvFailed);
    EXPECT_FALSE(state.ConvDone);
    EXPECT_EQ(state.ConvError, kErrSectorBeyondFile);
    EXPECT_TRUE(FilesIn(out_).empty());
}

// The card's files, but the first area file cannot be opened, and the second only once.
class FlakyFiles final : public card::CardFiles {
  public:
    explicit FlakyFiles(const std::string& dir) : inner_(card::MakeImageDirFiles(dir)) {}
    std::optional<uint64_t> FileLength(const std::string& name) override {
        return inner_->FileLength(name);
    }
    std::unique_ptr<card::CardFileReader> OpenFile(const std::string& name) override {
        if (name == "hcpt0000.hcf" || (name == "hcpt0001.hcf" && secondOpened_++ > 0)) {
            return nullptr;
        }
        return inner_->OpenFile(name);
    }
    std::string PathOf(const std::string& name) const override { return inner_->PathOf(name); }

  private:
    std::unique_ptr<card::CardFiles> inner_;
    int secondOpened_ = 0;
};

TEST_F(DamagedRecordTest, FailedStepBackNeverEndsAsDone) {
    // A record at the start of the second file whose key frame has only zeros before it:
    // the step back from it reaches into the first file, which cannot be opened, and the
    // second cannot be opened again to read on.
    const records::TRecord record = RecordAt(8, 3);
    {
        auto area = records::AreaReader::ForCard(*card_);
        StreamReader reader(*area);
        reader.Reset(8 * 256);
        ASSERT_TRUE(reader.SeekSector(0));
        int32_t keySector = -1, keyOffset = 0;
        for (;;) {
            const int32_t s = reader.CursorSector(), o = reader.Offset();
            ASSERT_TRUE(reader.ReadNextBox());
            if (reader.BoxHeader().IsKeyFrame()) {
                keySector = s;
                keyOffset = o;
                break;
            }
        }
        for (int32_t s = 8 * 256; s < keySector; ++s) {
            Patch(static_cast<uint32_t>(s), 0, std::vector<uint8_t>(512, 0));
        }
        Patch(static_cast<uint32_t>(keySector), 0, std::vector<uint8_t>(keyOffset, 0));
    }
    FlakyFiles files(image_);
    records::AreaReader area(files, records::AreaLayout::FromState(card_->State()));
    ConvState state;
    ASSERT_TRUE(ConvertWithin(area, WholeRecord(record), state, 60));
    EXPECT_TRUE(state.ConvFailed);
    EXPECT_FALSE(state.ConvDone);
    // The first code set (the step back's) or a later step's (the slot's configuration).
    EXPECT_TRUE(state.ConvError == kErrAreaFileNotOpened || state.ConvError == kErrSlotConfigRead)
        << state.ConvError;
    EXPECT_TRUE(FilesIn(out_).empty());
}

TEST_F(DamagedRecordTest, PayloadLengthPastItsBoxEndsThatPayloadOnly) {
    const records::TRecord record = RecordAt(2, 3);
    auto area = records::AreaReader::ForCard(*card_);
    StreamReader reader(*area);
    reader.Reset(3 * 256);
    ASSERT_TRUE(reader.SeekSector(0));
    ASSERT_TRUE(reader.FindKeyFrameBox());
    // The next video box: its header made the 32-byte kind, whose payload length (bytes
    // 28..31) runs far past the box.
    int32_t sector = 0, offset = 0;
    for (;;) {
        sector = reader.CursorSector();
        offset = reader.Offset();
        ASSERT_TRUE(reader.ReadNextBox());
        if (reader.BoxHeader().IsVideo()) {
            break;
        }
    }
    ASSERT_LE(offset, 512 - 32);  // the header lies in one sector here
    std::vector<uint8_t> header(reader.Box(), reader.Box() + 32);
    header[11] &= 0xFE;
    PutBe32(header.data() + 28, 0x7FFFFFF0);
    Patch(static_cast<uint32_t>(sector), static_cast<uint32_t>(offset), header);
    ConvState state;
    auto convArea = records::AreaReader::ForCard(*card_);
    ASSERT_TRUE(ConvertWithin(*convArea, WholeRecord(record), state, 60));
    EXPECT_TRUE(state.ConvDone) << state.ConvError;
    EXPECT_FALSE(state.ConvFailed);
    EXPECT_EQ(state.ConvError, 0);
    EXPECT_TRUE(mp4::VerifyMovieTag(state.OutputFiles().at(0)).ok);
}

}  // namespace
}  // namespace tarvel::stream

namespace tarvel::stream {
namespace {

TEST_F(DamagedRecordTest, DamagedConfigurationBoxFailsWithItsCode) {
    const records::TRecord record = RecordAt(2, 3);
    for (uint32_t slot = 2; slot < 5; ++slot) {
        std::vector<uint8_t> size(4);
        PutBe32(size.data(), 0x00FFFFFF);  // above the largest box
        Patch(slot * 256 + 255, 128, size);
    }
    ConvState state;
    auto area = records::AreaReader::ForCard(*card_);
    ASSERT_TRUE(ConvertWithin(*area, WholeRecord(record), state, 60));
    EXPECT_TRUE(state.ConvFailed);
    EXPECT_FALSE(state.ConvDone);
    // The conversion stops at the configuration's own code, before any write.
    EXPECT_EQ(state.ConvError, kErrConfigLength);
    EXPECT_TRUE(FilesIn(out_).empty());
}

}  // namespace
}  // namespace tarvel::stream
