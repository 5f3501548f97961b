#pragma once
// A private D-Bus bus standing in for the system bus, a UDisks2 mock on it
// (udisks2_mock.py, python3-dbusmock), and loop devices: what the tests of device access
// without root need. Nothing here touches the real system bus or a real device.

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/fixtures.h"

namespace tarvel::test {

// Why the D-Bus tests cannot run here, or "" when they can.
std::string DbusMockUnavailable();
// Why the tests that need root, loop devices and setpriv cannot run here, or "".
std::string LoopDevicesUnavailable();

// A dbus-daemon on a socket that any user may reach; DBUS_SYSTEM_BUS_ADDRESS points at
// it while the object lives.
class PrivateSystemBus {
  public:
    PrivateSystemBus();
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;
    bool Ok() const { return pid_ > 0 && !address_.empty(); }
    const std::string& Address() const { return address_; }

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
    std::string previous_;
    bool hadPrevious_ = false;
};

struct MockBlock {
    std::string object;  // the object's last path element ("loop0")
    std::string path;    // the device path it resolves and reports ("/dev/loop0")
    std::string opens;   // what OpenDevice opens; the path itself when empty
    bool authorize = true;
    std::string mountPoint;  // with a Filesystem interface whose Unmount unmounts this
    bool authorizeUnmount = true;
    bool authorizeFormat = true;  // Format: polkit's answer
    bool formatFails = false;     // Format: the daemon's job fails, nothing is written
};

struct MockDaemon {
    bool resolveDevice = true;  // Manager.ResolveDevice exists
    bool openDevice = true;     // Block.OpenDevice exists (else OpenForBackup/Restore)
    std::vector<MockBlock> blocks;
};

// The UDisks2 mock on the current DBUS_SYSTEM_BUS_ADDRESS.
class UDisks2Mock {
  public:
    explicit UDisks2Mock(const MockDaemon& daemon);
    ~UDisks2Mock();
    UDisks2Mock(const UDisks2Mock&) = delete;
    UDisks2Mock& operator=(const UDisks2Mock&) = delete;
    bool Ok() const { return ready_; }
    // The calls the mock received, one per line ("OpenDevice "rw" {}").
    std::string Calls() const;

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    bool ready_ = false;
};

// A loop device over an image file, with its partitions; detached at the end.
class LoopDevice {
  public:
    explicit LoopDevice(const std::string& image);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    bool Ok() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    // "/dev/loop3p2"; waits for the node to appear.
    std::string Partition(int number) const;

  private:
    std::string path_;
};

// A filesystem mounted for a test, unmounted at the end if it still is.
class ScopedMount {
  public:
    ScopedMount(const std::string& device, const std::string& point, const std::string& type);
    ~ScopedMount();
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    bool Ok() const { return ok_; }
    // Whether the kernel still holds it mounted (as /proc/self/mountinfo says).
    bool Mounted() const;

  private:
    std::string point_;
    bool ok_ = false;
};

// argv run as the unprivileged user nobody (setpriv), environment kept.
RunResult RunAsNobody(const std::vector<std::string>& argv);

}  // namespace tarvel::test
