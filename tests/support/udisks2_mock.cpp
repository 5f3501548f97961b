#include "support/udisks2_mock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tarvel::test {
namespace fs = std::filesystem;
namespace {

constexpr char kDebianPython[] = "/usr/bin/python3";

// The mock, a dbusmock template that is also its own launcher; written into each mock's
// directory, so the tests need no path to the sources.
constexpr char kMockScript[] = R"PY('''A small UDisks2 daemon for tests, made with python3-dbusmock.

As a dbusmock template it puts a Manager that resolves device paths and one block
object per configured device on the bus: Block.OpenDevice (or the older OpenForBackup and
OpenForRestore) opens the configured file or device in this process and hands its
descriptor over, as the real daemon does after polkit's consent; Block.Format formats the
configured file or device with mkfs.fat (-I and the call's "mkfs-args"), and its
DeviceNumber property is that device's number (0 for a file); a Filesystem.Unmount unmounts
the configured mount point. "authorize": false makes either answer as polkit's refusal
does; a format with "fails": true ends in the daemon's error without touching anything.

Run as a program (Debian's /usr/bin/python3, with DBUS_SYSTEM_BUS_ADDRESS set):
    udisks2_mock.py CONFIG.json LOGFILE
It prints "ready" once the name is on the bus and stops when its standard input closes.

CONFIG: {"resolveDevice": true, "openDevice": true,
         "devices": [{"object": "loop0", "path": "/dev/loop0", "opens": "/dev/loop0",
                      "authorize": true, "format": {"authorize": true, "fails": false},
                      "filesystem": {"mountPoint": "/mnt/x", "authorize": true}}]}
'''

import json
import os
import stat

import dbus
import dbusmock.mockobject

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
IS_OBJECT_MANAGER = True
SYSTEM_BUS = True

MANAGER = 'org.freedesktop.UDisks2.Manager'
BLOCK = 'org.freedesktop.UDisks2.Block'
FILESYSTEM = 'org.freedesktop.UDisks2.Filesystem'
BLOCK_DEVICES = '/org/freedesktop/UDisks2/block_devices/'

REFUSE = ('raise dbus.exceptions.DBusException("Not authorized to perform operation", '
          'name="org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain")\n')


def _open_code(target, authorize, mode_expr):
    code = '' if authorize else REFUSE
    code += ('import os\n'
             f'fd = os.open({target!r}, {{"r": os.O_RDONLY, "w": os.O_WRONLY, '
             f'"rw": os.O_RDWR}}[{mode_expr}] | os.O_CLOEXEC)\n'
             'ret = dbus.types.UnixFd(fd)\n'
             'os.close(fd)\n')
    return code


def _format_code(target, fmt):
    code = '' if fmt.get('authorize', True) else REFUSE
    if fmt.get('fails', False):
        code += ('raise dbus.exceptions.DBusException("Error formatting: mkfs.vfat exited with '
                 'exit code 1", name="org.freedesktop.UDisks2.Error.Failed")\n')
        return code
    code += ('import shutil, subprocess\n'
             'mkfs = shutil.which("mkfs.fat") or shutil.which("mkfs.fat", '
             'path="/usr/sbin:/sbin")\n'
             'extra = [str(a) for a in args[1].get("mkfs-args", [])]\n'
             f'subprocess.run([mkfs, "-I"] + extra + [{target!r}], check=True, '
             'capture_output=True)\n')
    return code


def _device_number(target):
    try:
        st = os.stat(target)
    except OSError:
        return 0
    return st.st_rdev if stat.S_ISBLK(st.st_mode) else 0


def load(mock, parameters):
    config = json.loads(str(parameters.get('config', '{}')))
    devices = config.get('devices', [])
    table = {d['path']: BLOCK_DEVICES + d['object'] for d in devices}

    manager_methods = []
    if config.get('resolveDevice', True):
        manager_methods.append((
            'ResolveDevice', 'a{sv}a{sv}', 'ao',
            f'table = {table!r}\n'
            'p = str(args[0].get("path", ""))\n'
            'ret = dbus.Array([dbus.ObjectPath(table[p])] if p in table else [], '
            'signature="o")\n'))
    mock.AddObject('/org/freedesktop/UDisks2/Manager', MANAGER,
                   {'Version': dbus.String('2.9.4', variant_level=1)}, manager_methods)

    for d in devices:
        path = BLOCK_DEVICES + d['object']
        authorize = d.get('authorize', True)
        target = d.get('opens', d['path'])
        if config.get('openDevice', True):
            block_methods = [('OpenDevice', 'sa{sv}', 'h',
                              _open_code(target, authorize, 'str(args[0])'))]
        else:
            block_methods = [('OpenForBackup', 'a{sv}', 'h', _open_code(target, authorize, '"r"')),
                             ('OpenForRestore', 'a{sv}', 'h',
                              _open_code(target, authorize, '"w"'))]
        block_methods.append(('Format', 'sa{sv}', '', _format_code(target, d.get('format', {}))))
        device = dbus.Array([dbus.Byte(b) for b in d['path'].encode() + b'\0'], signature='y',
                            variant_level=1)
        number = dbus.UInt64(_device_number(target), variant_level=1)
        mock.AddObject(path, BLOCK, {'Device': device, 'DeviceNumber': number}, block_methods)
        fs = d.get('filesystem')
        if fs:
            code = '' if fs.get('authorize', True) else REFUSE
            code += ('import subprocess\n'
                     f'subprocess.run(["umount", {fs["mountPoint"]!r}], check=True)\n')
            dbusmock.mockobject.objects[path].AddMethods(FILESYSTEM, [('Unmount', 'a{sv}', '', code)])


if __name__ == '__main__':
    import sys

    import dbusmock

    with open(sys.argv[1], encoding='UTF-8') as f:
        params = {'config': f.read()}
    with open(sys.argv[2], 'w', encoding='UTF-8') as log:
        server, _ = dbusmock.DBusTestCase.spawn_server_template(
            __file__, params, stdout=log, system_bus=True)
        print('ready', flush=True)
        sys.stdin.read()
        server.terminate()
        server.wait()
)PY";

// Starts argv with its stdout (and, when wanted, its stdin) on pipes.
pid_t Spawn(const std::vector<std::string>& argv, int* stdoutFd, int* stdinFd,
            const std::string& stderrFile = {}) {
    int out[2];
    int in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || (stdinFd && ::pipe2(in, O_CLOEXEC) != 0)) {
        return -1;
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        if (stdinFd) {
            ::dup2(in[0], STDIN_FILENO);
        }
        if (!stderrFile.empty()) {
            int err = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) {
                ::dup2(err, STDERR_FILENO);
            }
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    *stdoutFd = out[0];
    if (stdinFd) {
        ::close(in[0]);
        *stdinFd = in[1];
    }
    return pid;
}

// One line from fd, waiting at most `seconds`; "" on end of file or timeout.
std::string ReadLineWithin(int fd, int seconds) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        char c;
        if (::read(fd, &c, 1) != 1) {
            break;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
    return {};
}

// Waits for pid a while, then kills it.
void Reap(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

const char* JsonBool(bool b) {
    return b ? "true" : "false";
}

}  // namespace

std::string DbusMockUnavailable() {
    if (Run({"dbus-daemon", "--version"}).exitCode != 0) {
        return "dbus-daemon is not installed";
    }
    if (Run({kDebianPython, "-c", "import dbusmock"}).exitCode != 0) {
        return "python3-dbusmock is not installed for /usr/bin/python3";
    }
    return {};
}

std::string LoopDevicesUnavailable() {
    if (::geteuid() != 0) {
        return "needs root to set up loop devices";
    }
    if (Run({"setpriv", "--version"}).exitCode != 0 ||
        Run({"losetup", "--version"}).exitCode != 0) {
        return "needs setpriv and losetup";
    }
    return DbusMockUnavailable();
}

PrivateSystemBus::PrivateSystemBus() {
    // Other users (the tests run programs as nobody) must reach the socket.
    ::chmod(dir_.path().c_str(), 0755);
    const std::string config = dir_ / "bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <listen>unix:path="
        << dir_ / "system_bus_socket"
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    int out = -1;
    pid_ = Spawn({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"}, &out,
                 nullptr, dir_ / "dbus-daemon.log");
    if (pid_ <= 0) {
        return;
    }
    address_ = ReadLineWithin(out, 20);
    ::close(out);
    if (const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
        hadPrevious_ = true;
        previous_ = previous;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSystemBus::~PrivateSystemBus() {
    if (hadPrevious_) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        Reap(pid_);
    }
}

UDisks2Mock::UDisks2Mock(const MockDaemon& daemon) {
    std::ostringstream json;
    json << "{\"resolveDevice\": " << JsonBool(daemon.resolveDevice)
         << ", \"openDevice\": " << JsonBool(daemon.openDevice) << ", \"devices\": [";
    for (size_t i = 0; i < daemon.blocks.size(); ++i) {
        const MockBlock& b = daemon.blocks[i];
        json << (i ? ", " : "") << "{\"object\": " << JsonString(b.object)
             << ", \"path\": " << JsonString(b.path)
             << ", \"opens\": " << JsonString(b.opens.empty() ? b.path : b.opens)
             << ", \"authorize\": " << JsonBool(b.authorize)
             << ", \"format\": {\"authorize\": " << JsonBool(b.authorizeFormat)
             << ", \"fails\": " << JsonBool(b.formatFails) << "}";
        if (!b.mountPoint.empty()) {
            json << ", \"filesystem\": {\"mountPoint\": " << JsonString(b.mountPoint)
                 << ", \"authorize\": " << JsonBool(b.authorizeUnmount) << "}";
        }
        json << "}";
    }
    json << "]}";
    const std::string config = dir_ / "udisks2.json";
    std::ofstream(config) << json.str();
    const std::string script = dir_ / "udisks2_mock.py";
    std::ofstream(script) << kMockScript;
    int out = -1;
    pid_ = Spawn({kDebianPython, script, config, dir_ / "calls.log"}, &out, &stdinFd_);
    if (pid_ <= 0) {
        return;
    }
    ready_ = ReadLineWithin(out, 60) == "ready";
    ::close(out);
}

UDisks2Mock::~UDisks2Mock() {
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);  // the launcher stops its mock and itself
    }
    if (pid_ > 0) {
        Reap(pid_);
    }
}

std::string UDisks2Mock::Calls() const {
    std::ifstream in(dir_ / "calls.log");
    std::string line, calls;
    while (std::getline(in, line)) {
        // "1797140569.179 OpenDevice "rw" {}": the call without its time stamp.
        size_t blank = line.find(' ');
        calls += (blank == std::string::npos ? line : line.substr(blank + 1)) + "\n";
    }
    return calls;
}

LoopDevice::LoopDevice(const std::string& image) {
    RunResult r = Run({"losetup", "--find", "--show", "--partscan", image});
    if (r.exitCode != 0) {
        return;
    }
    path_ = r.out.substr(0, r.out.find('\n'));
}

LoopDevice::~LoopDevice() {
    if (!path_.empty()) {
        Run({"losetup", "--detach", path_});
    }
}

std::string LoopDevice::Partition(int number) const {
    const std::string node = path_ + "p" + std::to_string(number);
    for (int i = 0; i < 40 && !fs::exists(node); ++i) {
        if (i == 10) {
            Run({"partx", "--add", path_});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return node;
}

ScopedMount::ScopedMount(const std::string& device, const std::string& point,
                         const std::string& type)
    : point_(point) {
    ok_ = Run({"mount", "-t", type, device, point}).exitCode == 0;
}

ScopedMount::~ScopedMount() {
    if (ok_ && Mounted()) {
        Run({"umount", point_});
    }
}

bool ScopedMount::Mounted() const {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        if (fields >> id >> parent >> dev >> root >> point && point == point_) {
            return true;
        }
    }
    return false;
}

RunResult RunAsNobody(const std::vector<std::string>& argv) {
    std::vector<std::string> full = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return Run(full);
}

}  // namespace tarvel::test
