#include "rescue/rescue_session.h"

#include <utility>

namespace tarvel::rescue {

std::string OutputDirOnCardText(const std::string& dir) {
    return dir +
           " lies on the card being rescued; the movies must go to another disk, so that they "
           "overwrite nothing the rescue needs";
}

stream::FoundRecords FoundRecordsOfRing(std::shared_ptr<RescueDevice> device,
                                        const RescueResult& result, size_t ring) {
    stream::FoundRecords found;
    if (ring >= result.rings.size()) {
        return found;
    }
    const FoundRing& where = result.rings[ring];
    found.ring = RingValuesOf(where);
    for (const FoundRecord& record : result.records) {
        if (record.ring == ring) {
            found.records.push_back(record.record);
            found.lines.push_back(record.line);
        }
    }
    found.area = [device, where] { return RingAreaReader(device, where); };
    found.refuseOutputDir = [device](const std::string& dir) {
        return DirectoryOnCard(dir, *device) ? OutputDirOnCardText(dir) : std::string();
    };
    return found;
}

size_t RecordsInRing(const RescueResult& result, size_t ring) {
    size_t n = 0;
    for (const FoundRecord& record : result.records) {
        n += record.ring == ring ? 1 : 0;
    }
    return n;
}

}  // namespace tarvel::rescue
