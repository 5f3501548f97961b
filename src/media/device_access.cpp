#include "media/device_access.h"

#include <fcntl.h>
#include <unistd.h>

#include "media/media_list.h"

namespace tarvel::media {

bool IsUserAdmin() {
    if (::geteuid() == 0) {
        return true;
    }
    const std::vector<std::string> devices = RemovableBlockDevices();
    if (devices.empty()) {
        return true;
    }
    for (const auto& path : devices) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

}  // namespace tarvel::media
