#pragma once
// Block device add/remove/change events from udev, for the media list's refresh. The
// monitor gives a descriptor that an event loop watches; each readable moment is drained
// with DrainEvents.

struct udev;
struct udev_monitor;

namespace tarvel::media {

class DeviceMonitor {
  public:
    DeviceMonitor();
    ~DeviceMonitor();
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

    // The descriptor to watch for reading; -1 when udev could not be reached.
    int Fd() const;
    // Takes every pending event off the monitor; returns how many there were.
    int DrainEvents();

  private:
    ::udev* udev_ = nullptr;
    ::udev_monitor* monitor_ = nullptr;
};

}  // namespace tarvel::media
