#include "media/device_monitor.h"

#include <libudev.h>

namespace tarvel::media {

DeviceMonitor::DeviceMonitor() {
    udev_ = udev_new();
    if (!udev_) {
        return;
    }
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_) {
        return;
    }
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }
}

DeviceMonitor::~DeviceMonitor() {
    if (monitor_) {
        udev_monitor_unref(monitor_);
    }
    if (udev_) {
        udev_unref(udev_);
    }
}

int DeviceMonitor::Fd() const {
    return monitor_ ? udev_monitor_get_fd(monitor_) : -1;
}

int DeviceMonitor::DrainEvents() {
    if (!monitor_) {
        return 0;
    }
    int count = 0;
    // The descriptor is non-blocking, so this stops when nothing is left.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        udev_device_unref(device);
        ++count;
    }
    return count;
}

}  // namespace tarvel::media
