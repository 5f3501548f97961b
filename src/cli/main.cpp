// tarvel-cli: the card operations without windows. This file defines the command line;
// the commands themselves live in one file per command group.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "base/build_date.h"
#include "cli/commands.h"
#include "media/texts.h"

namespace tarvel::cli {
namespace {

constexpr char kCardHelp[] =
    "a block device (/dev/sdb1, /dev/sdb), a disk image file or a card image directory";
constexpr char kYesHelp[] = "change the card without asking (needed without a terminal)";
constexpr char kRecordHelp[] = "record number as `list` shows it, from 0";

// Binds an option whose absence matters to an optional value.
CLI::Option* AddOptional(CLI::App* app, const std::string& name, std::optional<std::string>& value,
                         const std::string& help) {
    return app->add_option_function<std::string>(
        name, [&value](const std::string& v) { value = v; }, help);
}

// Every command keeps its options in a set of its own; parsing one picks what to run.
class CommandLine {
  public:
    CommandLine()
        : app_(
              "Tarvel's card operations without windows: reads and prepares the "
              "recorder's SD cards, edits its recording settings, lists and converts "
              "its records.",
              "tarvel-cli") {
        app_.set_help_flag("-h,--help", "print this help and exit");
        app_.set_version_flag("--version", VersionText(base::BuildDate()),
                              "print the version and exit");
        app_.require_subcommand(1);
        AddCardCommands();
        AddRecordCommands();
        AddMovieCommands();
        // Set last: subcommands take over the footer of their parent when they are made.
        app_.footer("Run 'tarvel-cli COMMAND --help' for a command's options.");
    }

    int Run(int argc, char** argv) {
        try {
            app_.parse(argc, argv);
        } catch (const CLI::ParseError& e) {
            if (e.get_exit_code() == 0) {  // --help or --version
                return app_.exit(e, std::cout, std::cerr);
            }
            ReportUsageError(e, argc > 1 ? argv[1] : "");
            return kExitUsage;
        }
        return run_();
    }

  private:
    template <typename Options>
    std::pair<CLI::App*, std::shared_ptr<Options>> Command(const std::string& name,
                                                           const std::string& help,
                                                           int (*command)(const Options&)) {
        CLI::App* sub = app_.add_subcommand(name, help);
        auto options = std::make_shared<Options>();
        sub->callback(
            [this, options, command] { run_ = [options, command] { return command(*options); }; });
        return {sub, options};
    }

    template <typename Options>
    void AddCard(CLI::App* sub, Options& o) {
        sub->add_option("CARD", o.card, kCardHelp)->required()->type_name("");
    }

    void AddCardCommands() {
        {
            auto [sub, o] = Command<MediaOptions>(
                "media", "list the removable media that carry a FAT volume, one line each",
                CmdMedia);
            sub->add_flag("--json", o->json, "print one JSON document instead of the lines");
        }
        {
            auto [sub, o] = Command<InfoOptions>(
                "info", "show the card's state, its usage and its ring values", CmdInfo);
            AddCard(sub, *o);
            sub->add_flag("--json", o->json, "print one JSON document instead of the text");
        }
        {
            auto [sub, o] = Command<ClearOptions>(
                "clear", "clear the card's records (they can be recovered until overwritten)",
                CmdClear);
            AddCard(sub, *o);
            sub->add_flag("--full", o->full, "the full clearing: forget the ring altogether");
            sub->add_flag("--yes", o->yes, kYesHelp);
        }
        {
            auto [sub, o] = Command<RecoverOptions>(
                "recover", "recover the records of a cleared card", CmdRecover);
            AddCard(sub, *o);
            sub->add_flag("--yes", o->yes, kYesHelp);
        }
        {
            auto [sub, o] = Command<MarkOptions>(
                "mark", "mark out the recording area on a freshly formatted FAT32 card", CmdMark);
            AddCard(sub, *o);
            AddOptional(sub, "--percent", o->percent,
                        "share of the volume for the recording area, 1..100 (default: the most "
                        "that fits)")
                ->type_name("P");
            sub->add_flag("--yes", o->yes, kYesHelp);
        }
        {
            auto [sub, o] = Command<SettingsOptions>(
                "settings",
                "show the recording settings, or change the ones named and save them to the card",
                CmdSettings);
            AddCard(sub, *o);
            AddOptional(sub, "--quality", o->quality, "recording quality: high, medium or low")
                ->type_name("high|medium|low");
            AddOptional(sub, "--loop", o->loop, "loop recording: on or off")->type_name("on|off");
            AddOptional(sub, "--overlay", o->overlay, "date/time overlay: on or off")
                ->type_name("on|off");
            AddOptional(sub, "--audio", o->audio,
                        "audio input: mic, agc (microphone with AGC) or line")
                ->type_name("mic|agc|line");
            AddOptional(sub, "--vox", o->vox, "VOX level: 0 (disabled) to 9")->type_name("0..9");
            sub->add_option("--timer", o->timers,
                            "start timer T (1..3): T:off, or T:once|daily|weekly:YYYY-MM-DD:HH:MM:"
                            "HH:MM (start date, start time, duration); may be repeated")
                ->allow_extra_args(false)
                ->type_name("T:...");
        }
    }

    void AddRecordCommands() {
        {
            auto [sub, o] =
                Command<ListOptions>("list", "list the card's records, one line each", CmdList);
            AddCard(sub, *o);
            sub->add_flag("--json", o->json, "print one JSON document instead of the lines");
        }
        {
            auto [sub, o] =
                Command<DumpOptions>("dump", "print the service dump of a record", CmdDump);
            AddCard(sub, *o);
            sub->add_option("--record", o->record, kRecordHelp)->required()->type_name("N");
            sub->add_flag("--short", o->shortDump, "the short dump");
        }
        {
            auto [sub, o] = Command<BatteryOptions>(
                "battery", "write a record's battery readings to an _accum.dat file", CmdBattery);
            AddCard(sub, *o);
            sub->add_option("--record", o->record, kRecordHelp)->required()->type_name("N");
            sub->add_option("--out", o->out, "directory for the file")
                ->required()
                ->type_name("DIR");
        }
        {
            auto [sub, o] = Command<TrackOptions>(
                "track", "write a record's positions as GPX, KML, GeoJSON or CSV to stdout",
                CmdTrack);
            AddCard(sub, *o);
            sub->add_option("--record", o->record, kRecordHelp)->required()->type_name("N");
            sub->add_option("--format", o->format, "the document's format (default gpx)")
                ->type_name("gpx|kml|geojson|csv");
        }
        {
            auto [sub, o] = Command<SlotsOptions>(
                "slots",
                "list the ring's slot service sectors, or with --record the slots of one record",
                CmdSlots);
            AddCard(sub, *o);
            AddOptional(sub, "--first", o->first, "first slot to list (default 0)")->type_name("F");
            AddOptional(sub, "--count", o->count, "number of slots to list (default 128)")
                ->type_name("C");
            AddOptional(sub, "--record", o->record, kRecordHelp)->type_name("N");
        }
        {
            auto [sub, o] = Command<DeleteLastOptions>("delete-last", "delete the newest record",
                                                       CmdDeleteLast);
            AddCard(sub, *o);
            sub->add_flag("--yes", o->yes, kYesHelp);
        }
        {
            auto [sub, o] = Command<ConvertOptions>(
                "convert", "convert records (all without --record) into MP4 movie files",
                CmdConvert);
            AddCard(sub, *o);
            sub->add_option("--out", o->out, "directory for the movies")
                ->required()
                ->type_name("DIR");
            sub->add_option("--record", o->records, kRecordHelp + std::string("; may be repeated"))
                ->allow_extra_args(false)
                ->type_name("N");
            AddOptional(sub, "--range", o->range,
                        "convert only the stretch between two track-bar positions of the one "
                        "--record")
                ->type_name("FIRST:LAST");
        }
        {
            auto [sub, o] = Command<RescueOptions>(
                "rescue",
                "find the records of a damaged card by their record service sectors (reads "
                "only), list them, or with --out convert them",
                CmdRescue);
            sub->add_option("CARD", o->card, "a whole block device (/dev/sdb) or disk image file")
                ->required()
                ->type_name("");
            AddOptional(sub, "--out", o->out,
                        "convert the records into this directory (not on CARD)")
                ->type_name("DIR");
            sub->add_option("--record", o->records,
                            "record number as the rescue lists it, from 0; may be repeated")
                ->allow_extra_args(false)
                ->type_name("N");
            sub->add_flag("--json", o->json, "print one JSON document instead of the lines");
        }
    }

    void AddMovieCommands() {
        {
            auto [sub, o] = Command<FinishOptions>(
                "finish", "run the movie finishing step (timing fixes and integrity tag)",
                CmdFinish);
            sub->add_option("MOVIE", o->movie, "the movie file")->required()->type_name("");
            sub->add_flag("--field-coded", o->fieldCoded, "mark the tag's record as field coded");
        }
        {
            auto [sub, o] = Command<VerifyOptions>(
                "verify", "check the integrity tag of movies against their samples", CmdVerify);
            sub->add_option("MOVIE", o->movies, "movie files")->required()->type_name("");
        }
    }

    void ReportUsageError(const CLI::ParseError& e, const std::string& first) {
        const std::vector<CLI::App*> chosen = app_.get_subcommands();
        if (chosen.empty()) {
            if (!first.empty() && first[0] != '-') {
                std::fprintf(stderr, "tarvel-cli: unknown command '%s'\n", first.c_str());
            } else {
                std::fprintf(stderr, "tarvel-cli: %s\n", e.what());
            }
            std::cerr << app_.help();
            return;
        }
        const CLI::App* sub = chosen.back();
        std::fprintf(stderr, "tarvel-cli %s: %s\n", sub->get_name().c_str(), e.what());
        std::cerr << CLI::Formatter().make_usage(sub, "tarvel-cli " + sub->get_name())
                  << "Run 'tarvel-cli " << sub->get_name() << " --help' for its options.\n";
    }

    CLI::App app_;
    std::function<int()> run_;
};

}  // namespace
}  // namespace tarvel::cli

int main(int argc, char** argv) {
    tarvel::cli::CommandLine commandLine;
    return commandLine.Run(argc, argv);
}
