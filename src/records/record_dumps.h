#pragma once
// The records list's service texts: the full dump (Ctrl+I) and the short dump (Ctrl+Y) of
// a record's service sectors, and the battery export "<date>_accum.dat" (Ctrl+B). They
// only read the card.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "base/outcome.h"
#include "card/service_sector.h"
#include "records/area_reader.h"
#include "records/record.h"

namespace tarvel::records {

// `index` is the record's line in the list; `ring` gives the card's BeginSlot and EndSlot
// as currently read.
std::string FullDumpText(const TRecord& record, int32_t index, const card::RingValues& ring);
std::string ShortDumpText(const TRecord& record, int32_t index, const card::RingValues& ring);

// "[12,50] > 3,89404\n": seconds since the record's start and the battery voltage of one
// slot's service sector, with decimal commas.
std::string BatteryLine(const card::ServiceSector& ss);
// One line per slot of the record, in ring order from its first slot, for every slot whose
// sector carries the signature. Nothing when `stop` was raised on the way.
std::optional<std::string> BatteryExportText(AreaReader& reader, const TRecord& record,
                                             uint32_t ringSlots,
                                             const std::atomic<bool>* stop = nullptr);
// "2015-10-03_09-05-00_accum.dat"
std::string BatteryExportName(const TRecord& record);
// "tarvel-cli: DIR: cannot write NAME" without the program's name: why an export failed.
inline constexpr char kBatteryExportFailed[] = "cannot write";
// Writes the export into `directory` (replacing a file of the same name): Done with the path
// written as the message; Failed when the file could not be created or written; Stopped when
// `stop` was raised before it was complete. Only a complete export is left behind.
base::Outcome WriteBatteryExport(AreaReader& reader, const TRecord& record, uint32_t ringSlots,
                                 const std::string& directory,
                                 const std::atomic<bool>* stop = nullptr);

}  // namespace tarvel::records
