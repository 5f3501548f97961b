#include "cli/version.h"

namespace tarvel::cli {

const char* BuildDate() {
    return __DATE__;
}

}  // namespace tarvel::cli
