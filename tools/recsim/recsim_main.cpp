// recsim: writes records into a marked card as the recorder does.
//
//   recsim image DIR MIB[,MIB...]         card image directory with sparse area files
//   recsim record CARD --slot S --slots K [--video d1|cif|none] [--imei N] [--uid N]
//          [--start N] [--label N] [--recstate N] [--version N] [--cclk N]
//          [--date YYYY-MM-DD_HH-MM-SS] [--seconds-per-slot X]
//   recsim ring CARD BEGIN END             ring bounds as slots, in both copies
//   recsim scenario CARD [--stream] [--v204]   the standard ring of the tests

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recsim/recorder.h"
#include "recsim/scenarios.h"

namespace {

using tarvel::recsim::Recorder;

// Exit code 2 is used for every argument error, and Ring also returns it for slots outside the
// ring.
int Usage() {
    std::fprintf(stderr,
                 "usage: recsim image DIR MIB[,MIB...]\n"
                 "       recsim record CARD --slot S --slots K [--video d1|cif|none] [--imei N]\n"
                 "              [--uid N] [--start N] [--label N] [--recstate N] [--version N]\n"
                 "              [--cclk N] [--date YYYY-MM-DD_HH-MM-SS] [--seconds-per-slot X]\n"
                 "       recsim ring CARD BEGIN END\n"
                 "       recsim scenario CARD [--stream] [--v204]\n");
    return 2;
}

// Base 0 lets strtoull read "0x2000" as 8192 and "010" as 8. Empty text and trailing characters
// are rejected.
bool Number(const std::string& text, unsigned long long* value) {
    char* end = nullptr;
    *value = std::strtoull(text.c_str(), &end, 0);
    return !text.empty() && *end == '\0';
}

std::unique_ptr<Recorder> OpenCard(const std::string& path) {
    std::string error;
    auto recorder = Recorder::Open(path, &error);
    if (!recorder) {
        std::fprintf(stderr, "recsim: %s\n", error.c_str());
    }
    return recorder;
}

// args[0] is the directory and args[1] the comma list of sizes in MiB. An empty item, such as in
// "64,,32" or after a trailing comma, fails Number. A zero size is rejected too.
int Image(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        return Usage();
    }
    std::vector<uint64_t> sizes;
    size_t pos = 0;
    while (pos <= args[1].size()) {
        size_t comma = args[1].find(',', pos);
        unsigned long long mib = 0;
        if (!Number(args[1].substr(pos, comma - pos), &mib) || mib == 0) {
            return Usage();
        }
        // The shift turns MiB into bytes: 64 becomes 67108864.
        sizes.push_back(mib << 20);
        if (comma == std::string::npos) {
            break;
        }
        pos = comma + 1;
    }
    std::string error;
    // 0x2000 matches the imageRsrSectnum that Recorder::Open uses by default.
    if (!tarvel::recsim::CreateImageDir(args[0], sizes, 0x2000, &error)) {
        std::fprintf(stderr, "recsim: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// args[0] is the card, followed by key and value pairs. An odd number of items after the card is a
// usage error.
int Record(std::vector<std::string> args) {
    if (args.empty()) {
        return Usage();
    }
    tarvel::recsim::RecordSpec params;
    std::string video = "d1";
    bool haveSlot = false;
    for (size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) {
            return Usage();
        }
        const std::string& key = args[i];
        const std::string& text = args[i + 1];
        unsigned long long v = 0;
        if (key == "--video") {
            video = text;
            continue;
        }
        if (key == "--date") {
            if (std::sscanf(text.c_str(), "%d-%d-%d_%d-%d-%d", &params.year, &params.month,
                            &params.day, &params.hour, &params.minute, &params.second) != 6) {
                return Usage();
            }
            continue;
        }
        if (key == "--seconds-per-slot") {
            // atof gives 0 for text it cannot read. That value is not checked.
            params.secondsPerSlot = std::atof(text.c_str());
            continue;
        }
        if (!Number(text, &v)) {
            return Usage();
        }
        // Values are cast to the field's width without a range check, so larger numbers are
        // truncated.
        if (key == "--slot") {
            params.firstSlot = static_cast<uint32_t>(v);
            haveSlot = true;
        } else if (key == "--slots") {
            params.slots = static_cast<uint32_t>(v);
        } else if (key == "--imei") {
            params.imei_sn = static_cast<uint32_t>(v);
        } else if (key == "--uid") {
            params.poweron_uid0 = static_cast<uint32_t>(v);
        } else if (key == "--start") {
            params.startrec_cycles = v;
        } else if (key == "--label") {
            params.firstLabel = static_cast<uint32_t>(v);
        } else if (key == "--recstate") {
            params.bssRecstate = static_cast<uint8_t>(v);
        } else if (key == "--version") {
            params.ss_version = static_cast<uint32_t>(v);
        } else if (key == "--cclk") {
            params.f_cclk_copy = static_cast<uint32_t>(v);
        } else {
            return Usage();
        }
    }
    if (!haveSlot) {
        return Usage();
    }
    // SharedMedia encodes once per process. A null result means encoding failed. The card is
    // opened only after media succeeds.
    if (video == "d1") {
        params.media = tarvel::recsim::SharedMedia(720, 576);
    } else if (video == "cif") {
        params.media = tarvel::recsim::SharedMedia(352, 288);
    } else if (video != "none") {
        return Usage();
    }
    if (video != "none" && !params.media) {
        std::fprintf(stderr, "recsim: cannot encode the pictures and sound\n");
        return 1;
    }
    auto recorder = OpenCard(args[0]);
    if (!recorder) {
        return 1;
    }
    std::string error;
    if (!recorder->WriteRecord(params, &error)) {
        std::fprintf(stderr, "recsim: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int Ring(const std::vector<std::string>& args) {
    unsigned long long begin = 0;
    unsigned long long end = 0;
    if (args.size() != 3 || !Number(args[1], &begin) || !Number(args[2], &end)) {
        return Usage();
    }
    auto recorder = OpenCard(args[0]);
    if (!recorder) {
        return 1;
    }
    // Slots are checked against the opened card's ring, because SetRing does not check them.
    if (begin >= recorder->RingSlots() || end >= recorder->RingSlots()) {
        std::fprintf(stderr, "recsim: the ring has %u slots\n", recorder->RingSlots());
        return 2;
    }
    return recorder->SetRing(static_cast<uint32_t>(begin), static_cast<uint32_t>(end)) ? 0 : 1;
}

int Scenario(const std::vector<std::string>& args) {
    if (args.empty()) {
        return Usage();
    }
    tarvel::recsim::ScenarioOptions options;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--stream") {
            options.withStream = true;
        } else if (args[i] == "--v204") {
            options.version204 = true;
        } else {
            return Usage();
        }
    }
    auto recorder = OpenCard(args[0]);
    if (!recorder) {
        return 1;
    }
    std::vector<tarvel::recsim::ExpectedRecord> expected;
    std::string error;
    if (!tarvel::recsim::WriteStandardScenario(*recorder, options, &expected, &error)) {
        std::fprintf(stderr, "recsim: %s\n", error.c_str());
        return 1;
    }
    // Each line holds the record's index, its bss..ess slot range and its line prefix, separated
    // by tabs.
    for (size_t i = 0; i < expected.size(); ++i) {
        std::printf("%zu\t%d..%d\t%s\n", i, expected[i].bss_index, expected[i].ess_index,
                    expected[i].linePrefix.c_str());
    }
    return 0;
}

}  // namespace

// The first argument selects the command, and the remaining arguments are passed on without it.
int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    const std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "image") {
        return Image(args);
    }
    if (command == "record") {
        return Record(args);
    }
    if (command == "ring") {
        return Ring(args);
    }
    if (command == "scenario") {
        return Scenario(args);
    }
    return Usage();
}
