#include "media/udisks.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace tarvel::media {
namespace {

constexpr char kService[] = "org.freedesktop.UDisks2";
constexpr char kManagerPath[] = "/org/freedesktop/UDisks2/Manager";
constexpr char kManagerInterface[] = "org.freedesktop.UDisks2.Manager";
constexpr char kBlockInterface[] = "org.freedesktop.UDisks2.Block";
constexpr char kFilesystemInterface[] = "org.freedesktop.UDisks2.Filesystem";

// Calls that polkit may hold while the user types a password get minutes; the bus
// daemon's own answers and lookups get the usual few seconds.
constexpr uint64_t kPromptTimeoutUsec = 300ull * 1000 * 1000;
constexpr uint64_t kQuickTimeoutUsec = 25ull * 1000 * 1000;
// A format waits for polkit's prompt and then for the daemon's job: minutes on a large card.
constexpr uint64_t kFormatTimeoutUsec = 900ull * 1000 * 1000;

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// sd_bus_error freed at scope end.
struct BusError {
    sd_bus_error e{};  // SD_BUS_ERROR_NULL is a C compound literal, not C++
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&e); }
    bool Is(const char* name) const { return sd_bus_error_has_name(&e, name); }
};

bool StartsWith(const char* text, const char* prefix) {
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

UDisksResult Outcome(UDisksOutcome outcome, std::string message = {}) {
    UDisksResult r;
    r.outcome = outcome;
    r.errorMessage = std::move(message);
    return r;
}

// Sorts a failed call: `rc` is sd_bus_call's negative errno, `error` what came back.
UDisksResult FromCallError(int rc, const BusError& error) {
    UDisksResult r;
    r.errorName = error.e.name ? error.e.name : "";
    r.errorMessage = error.e.message ? error.e.message : std::strerror(-rc);
    const char* name = error.e.name;
    if (StartsWith(name, "org.freedesktop.UDisks2.Error.NotAuthorized") ||
        StartsWith(name, "org.freedesktop.PolicyKit1.Error.")) {
        r.outcome = UDisksOutcome::NotAuthorized;
    } else if (!name || error.Is(SD_BUS_ERROR_SERVICE_UNKNOWN) ||
               error.Is(SD_BUS_ERROR_NAME_HAS_NO_OWNER) || error.Is(SD_BUS_ERROR_NO_SERVER) ||
               error.Is(SD_BUS_ERROR_DISCONNECTED)) {
        r.outcome = UDisksOutcome::Unreachable;
    } else if (error.Is(SD_BUS_ERROR_UNKNOWN_METHOD) || error.Is(SD_BUS_ERROR_UNKNOWN_INTERFACE)) {
        r.outcome = UDisksOutcome::Unsupported;
    } else if (error.Is(SD_BUS_ERROR_UNKNOWN_OBJECT)) {
        r.outcome = UDisksOutcome::UnknownDevice;
    } else {
        r.outcome = UDisksOutcome::Failed;
    }
    return r;
}

Bus OpenSystemBus(UDisksResult* result) {
    sd_bus* bus = nullptr;
    // Follows DBUS_SYSTEM_BUS_ADDRESS when it is set.
    int rc = sd_bus_open_system(&bus);
    if (rc < 0) {
        *result = Outcome(UDisksOutcome::Unreachable,
                          std::string("no system bus: ") + std::strerror(-rc));
        return nullptr;
    }
    return Bus(bus);
}

Message NewCall(sd_bus* bus, const std::string& path, const char* interface, const char* member,
                bool interactive) {
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(bus, &m, kService, path.c_str(), interface, member) < 0) {
        return nullptr;
    }
    Message message(m);
    if (interactive && sd_bus_message_set_allow_interactive_authorization(m, 1) < 0) {
        return nullptr;
    }
    return message;
}

// Sends `call`; on failure fills *result and returns nullptr.
Message Call(sd_bus* bus, sd_bus_message* call, uint64_t timeoutUsec, UDisksResult* result) {
    BusError error;
    sd_bus_message* reply = nullptr;
    int rc = sd_bus_call(bus, call, timeoutUsec, &error.e, &reply);
    if (rc < 0) {
        *result = FromCallError(rc, error);
        return nullptr;
    }
    return Message(reply);
}

// The block object's "Device" property (a NUL-terminated byte string).
std::string BlockDeviceProperty(sd_bus* bus, const std::string& object) {
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_get_property(bus, kService, object.c_str(), kBlockInterface, "Device", &error.e,
                            &reply, "ay") < 0) {
        return {};
    }
    Message owned(reply);
    const void* bytes = nullptr;
    size_t size = 0;
    if (sd_bus_message_read_array(reply, 'y', &bytes, &size) < 0 || !bytes) {
        return {};
    }
    std::string device(static_cast<const char*>(bytes), size);
    return device.substr(0, device.find('\0'));
}

// The block object of `devicePath`, or "" with *result saying why.
std::string ResolveBlockObject(sd_bus* bus, const std::string& devicePath, UDisksResult* result) {
    Message call = NewCall(bus, kManagerPath, kManagerInterface, "ResolveDevice", false);
    if (!call ||
        sd_bus_message_append(call.get(), "a{sv}", 1, "path", "s", devicePath.c_str()) < 0 ||
        sd_bus_message_append(call.get(), "a{sv}", 0) < 0) {
        *result = Outcome(UDisksOutcome::Failed, "cannot build a D-Bus call");
        return {};
    }
    UDisksResult failed;
    Message reply = Call(bus, call.get(), kQuickTimeoutUsec, &failed);
    if (reply) {
        const char* object = nullptr;
        if (sd_bus_message_enter_container(reply.get(), 'a', "o") >= 0 &&
            sd_bus_message_read(reply.get(), "o", &object) > 0 && object) {
            return object;
        }
        *result = Outcome(UDisksOutcome::UnknownDevice, "UDisks2 does not know " + devicePath);
        return {};
    }
    if (failed.outcome != UDisksOutcome::Unsupported) {
        *result = failed;
        return {};
    }
    // A daemon older than ResolveDevice: the object is named after the kernel's device
    // name, and its Device property must name the same node.
    std::error_code ec;
    std::filesystem::path node = std::filesystem::canonical(devicePath, ec);
    if (!ec) {
        std::string object = UDisksBlockObjectPath(node.filename().string());
        if (BlockDeviceProperty(bus, object) == node.string()) {
            return object;
        }
    }
    *result = Outcome(UDisksOutcome::UnknownDevice, "UDisks2 does not know " + devicePath);
    return {};
}

// Reads the 'h' of a reply and keeps a copy of it beyond the message's life.
int TakeDescriptor(sd_bus_message* reply, UDisksResult* result) {
    int fd = -1;
    if (sd_bus_message_read(reply, "h", &fd) < 0 || fd < 0) {
        *result = Outcome(UDisksOutcome::Failed, "UDisks2 sent no descriptor");
        return -1;
    }
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) {
        *result = Outcome(UDisksOutcome::Failed, std::strerror(errno));
        return -1;
    }
    *result = Outcome(UDisksOutcome::Ok);
    return own;
}

}  // namespace

std::string UDisksBlockObjectPath(const std::string& name) {
    std::string path = "/org/freedesktop/UDisks2/block_devices/";
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            path += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "_%02x", c);
            path += escaped;
        }
    }
    return path;
}

int UDisksOpenDevice(const std::string& devicePath, bool writable, UDisksResult* result) {
    Bus bus = OpenSystemBus(result);
    if (!bus) {
        return -1;
    }
    std::string object = ResolveBlockObject(bus.get(), devicePath, result);
    if (object.empty()) {
        return -1;
    }
    Message call = NewCall(bus.get(), object, kBlockInterface, "OpenDevice", true);
    if (!call || sd_bus_message_append(call.get(), "s", writable ? "rw" : "r") < 0 ||
        sd_bus_message_append(call.get(), "a{sv}", 0) < 0) {
        *result = Outcome(UDisksOutcome::Failed, "cannot build a D-Bus call");
        return -1;
    }
    Message reply = Call(bus.get(), call.get(), kPromptTimeoutUsec, result);
    if (reply) {
        return TakeDescriptor(reply.get(), result);
    }
    if (result->outcome != UDisksOutcome::Unsupported) {
        return -1;
    }
    if (writable) {
        // OpenForRestore hands out a write-only descriptor, which cannot read the boot
        // sector or the FAT: such a daemon can serve read-only opens only.
        *result = Outcome(UDisksOutcome::Unsupported,
                          "UDisks2 on this system is too old to open a device for writing");
        return -1;
    }
    call = NewCall(bus.get(), object, kBlockInterface, "OpenForBackup", true);
    if (!call || sd_bus_message_append(call.get(), "a{sv}", 0) < 0) {
        *result = Outcome(UDisksOutcome::Failed, "cannot build a D-Bus call");
        return -1;
    }
    reply = Call(bus.get(), call.get(), kPromptTimeoutUsec, result);
    return reply ? TakeDescriptor(reply.get(), result) : -1;
}

UDisksResult UDisksUnmount(const std::string& devicePath) {
    UDisksResult result;
    Bus bus = OpenSystemBus(&result);
    if (!bus) {
        return result;
    }
    std::string object = ResolveBlockObject(bus.get(), devicePath, &result);
    if (object.empty()) {
        return result;
    }
    Message call = NewCall(bus.get(), object, kFilesystemInterface, "Unmount", true);
    if (!call || sd_bus_message_append(call.get(), "a{sv}", 0) < 0) {
        return Outcome(UDisksOutcome::Failed, "cannot build a D-Bus call");
    }
    if (Call(bus.get(), call.get(), kPromptTimeoutUsec, &result)) {
        result = Outcome(UDisksOutcome::Ok);
    }
    return result;
}

UDisksResult UDisksFormatFat32(const std::string& devicePath, uint64_t deviceNumber) {
    UDisksResult result;
    Bus bus = OpenSystemBus(&result);
    if (!bus) {
        return result;
    }
    std::string object = ResolveBlockObject(bus.get(), devicePath, &result);
    if (object.empty()) {
        return result;
    }
    // The object is named by path; only the very device that was checked may be formatted.
    BusError error;
    uint64_t number = 0;
    if (sd_bus_get_property_trivial(bus.get(), kService, object.c_str(), kBlockInterface,
                                    "DeviceNumber", &error.e, 't', &number) < 0) {
        return Outcome(UDisksOutcome::Failed,
                       "UDisks2 does not say which device " + devicePath + " is");
    }
    if (number != deviceNumber) {
        return Outcome(UDisksOutcome::Failed,
                       "UDisks2 knows " + devicePath + " as another device than the card's");
    }
    Message call = NewCall(bus.get(), object, kBlockInterface, "Format", true);
    sd_bus_message* m = call.get();
    if (!m || sd_bus_message_append(m, "s", "vfat") < 0 ||
        sd_bus_message_open_container(m, 'a', "{sv}") < 0 ||
        sd_bus_message_append(m, "{sv}", "label", "s", "") < 0 ||
        sd_bus_message_append(m, "{sv}", "tear-down", "b", 1) < 0 ||
        sd_bus_message_open_container(m, 'e', "sv") < 0 ||
        sd_bus_message_append(m, "s", "mkfs-args") < 0 ||
        sd_bus_message_open_container(m, 'v', "as") < 0 ||
        sd_bus_message_append(m, "as", 2, "-F", "32") < 0 ||
        sd_bus_message_close_container(m) < 0 || sd_bus_message_close_container(m) < 0 ||
        sd_bus_message_close_container(m) < 0) {
        return Outcome(UDisksOutcome::Failed, "cannot build a D-Bus call");
    }
    // The reply comes when the daemon's format job has ended.
    if (Call(bus.get(), m, kFormatTimeoutUsec, &result)) {
        result = Outcome(UDisksOutcome::Ok);
    }
    return result;
}

bool UDisksReachable() {
    UDisksResult ignored;
    Bus bus = OpenSystemBus(&ignored);
    if (!bus) {
        return false;
    }
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", &error.e, &reply, "s",
                           kService) >= 0) {
        Message owned(reply);
        int has = 0;
        if (sd_bus_message_read(reply, "b", &has) > 0 && has) {
            return true;
        }
    }
    BusError error2;
    reply = nullptr;
    if (sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ListActivatableNames", &error2.e, &reply,
                           "") < 0) {
        return false;
    }
    Message owned(reply);
    if (sd_bus_message_enter_container(reply, 'a', "s") < 0) {
        return false;
    }
    const char* name = nullptr;
    while (sd_bus_message_read(reply, "s", &name) > 0) {
        if (name && std::strcmp(name, kService) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace tarvel::media
