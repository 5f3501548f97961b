#pragma once
// Pictures of the records windows for the screenshot run (TARVEL_SCREENSHOTS): the records
// list, the preview with a decoded picture, the analysis view, the battery chart, the
// block list and the track window, taken on the card shown in the card window.

#include <functional>
#include <vector>

class QWidget;

void AddRecordsScreenshotSteps(std::vector<std::function<void()>>& steps,
                               std::function<void(QWidget*, const char*)> save);
