#include "base/build_date.h"

namespace tarvel::base {

const char* BuildDate() {
#ifdef TARVEL_BUILD_DATE
    return TARVEL_BUILD_DATE;
#else
    return __DATE__;
#endif
}

}  // namespace tarvel::base
