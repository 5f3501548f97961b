#include "walk/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#ifdef TARVEL_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "support/fixtures.h"

extern char** environ;

namespace tarvel::x_session {
#ifdef TARVEL_HAVE_XCB
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// From the program's start to its first window, and from the first close request to its end
// (the program itself promises a second once its last window is gone).
constexpr auto kWindowDeadline = 30s;
constexpr auto kEndDeadline = 15s;
constexpr auto kRoundPause = 300ms;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A child process, ended (killed if need be) and reaped when the object goes.
class Child {
  public:
    Child() = default;
    ~Child() {
        if (pid_ > 0 && !Reaped()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Descriptors opened without O_CLOEXEC are inherited.
    bool Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& output) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (!output.empty()) {
            posix_spawn_file_actions_addopen(&actions, 1, (output + ".out").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_addopen(&actions, 2, (output + ".err").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
        }
        return rc == 0;
    }

    // Whether the child has ended; its status is kept.
    bool Reaped() {
        if (reaped_) {
            return true;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return reaped_;
    }
    int Status() const { return status_; }
    void Terminate() {
        if (pid_ > 0 && !Reaped()) {
            ::kill(pid_, SIGTERM);
            for (int i = 0; i < 100 && !Reaped(); ++i) {
                std::this_thread::sleep_for(20ms);
            }
        }
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
};

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& x : extra) {
            replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The display's own windows that take a close request.
class Display {
  public:
    explicit Display(const std::string& name) : connection_(xcb_connect(name.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_)) {
            return;
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        protocols_ = Atom("WM_PROTOCOLS");
        deleteWindow_ = Atom("WM_DELETE_WINDOW");
    }
    ~Display() { xcb_disconnect(connection_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool Ok() const { return xcb_connection_has_error(connection_) == 0; }

    // Top-level windows that are shown and take WM_DELETE_WINDOW, the topmost first.
    std::vector<xcb_window_t> ClosableWindows() {
        std::vector<xcb_window_t> windows;
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
        if (!tree) {
            return windows;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = xcb_query_tree_children_length(tree) - 1; i >= 0; --i) {
            if (Viewable(children[i]) && TakesDelete(children[i])) {
                windows.push_back(children[i]);
            }
        }
        std::free(tree);
        return windows;
    }

    void RequestClose(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols_;
        event.data.data32[0] = deleteWindow_;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

  private:
    xcb_atom_t Atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }
    bool Viewable(xcb_window_t window) {
        xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return viewable;
    }
    bool TakesDelete(xcb_window_t window) {
        xcb_get_property_reply_t* p = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, protocols_, XCB_ATOM_ATOM, 0, 32),
            nullptr);
        bool takes = false;
        if (p && p->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(p));
            const int n = xcb_get_property_value_length(p) / 4;
            for (int i = 0; i < n; ++i) {
                takes = takes || atoms[i] == deleteWindow_;
            }
        }
        std::free(p);
        return takes;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t protocols_ = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow_ = XCB_ATOM_NONE;
};

// The display number Xvfb writes to `fd` once it takes connections; empty on failure.
std::string ReadDisplayNumber(int fd) {
    std::string number;
    const auto end = Clock::now() + 20s;
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        char c = 0;
        if (::read(fd, &c, 1) != 1) {
            break;
        }
        if (c == '\n') {
            return number;
        }
        number += c;
    }
    return {};
}

}  // namespace
#endif

ProgramRun RunAndClose(const std::string& program, const std::string& card, const std::string& work,
                       int settleMs, bool slowCard) {
    ProgramRun run;
#ifndef TARVEL_HAVE_XCB
    (void)program, (void)card, (void)work, (void)settleMs, (void)slowCard;
    run.skipped = true;
    run.why = "built without the X client library (libxcb1-dev)";
    return run;
#else
    if (!test::OnPath("Xvfb")) {
        run.skipped = true;
        run.why = "Xvfb is not installed";
        return run;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, 0) != 0) {
        run.why = "no pipe";
        return run;
    }
    ::fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC);
    Child xvfb;
    const bool xvfbStarted = xvfb.Spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]),
                                         "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                                        Environment({}), work + "/xvfb");
    ::close(pipeFds[1]);
    const std::string number = xvfbStarted ? ReadDisplayNumber(pipeFds[0]) : std::string();
    ::close(pipeFds[0]);
    if (number.empty()) {
        run.why = "Xvfb did not start: " + ReadFile(work + "/xvfb.err");
        return run;
    }
    const std::string display = ":" + number;

    // The leak checker would report the caches that font and display libraries keep for the
    // process's life; the program's own leaks are still reported.
    const std::string suppressions = work + "/lsan.supp";
    std::ofstream(suppressions) << "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libxcb\n";
    const std::string stalls = work + "/stalls.txt";
    Child tarvel;
    if (!tarvel.Spawn({program, "--", card},
                      Environment({"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
                                   "TARVEL_STALL_PROBE=" + stalls,
                                   std::string("TARVEL_SLOW_CARD=") + (slowCard ? "1" : "0"),
                                   "LSAN_OPTIONS=suppressions=" + suppressions}),
                      work + "/tarvel")) {
        run.why = "the program did not start";
        return run;
    }

    Display x(display);
    if (!x.Ok()) {
        run.why = "cannot connect to " + display;
        return run;
    }
    const auto started = Clock::now();
    while (Clock::now() - started < kWindowDeadline && !tarvel.Reaped()) {
        if (!x.ClosableWindows().empty()) {
            run.windowShown = true;
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    if (run.windowShown) {
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
        const auto closing = Clock::now();
        while (Clock::now() - closing < kEndDeadline && !tarvel.Reaped()) {
            for (xcb_window_t window : x.ClosableWindows()) {
                x.RequestClose(window);
            }
            ++run.closeRounds;
            const auto pause = Clock::now();
            while (Clock::now() - pause < kRoundPause && !tarvel.Reaped()) {
                std::this_thread::sleep_for(10ms);
            }
        }
    } else {
        run.why = tarvel.Reaped() ? "the program ended before it showed a window"
                                  : "no window within the time";
    }
    run.ended = tarvel.Reaped();
    tarvel.Terminate();
    run.exitStatus = run.ended ? tarvel.Status() : -1;
    xvfb.Terminate();
    run.err = ReadFile(work + "/tarvel.err");
    // "run", the longest stall and the run's length, in milliseconds, on the last line.
    std::istringstream report(ReadFile(stalls));
    for (std::string line; std::getline(report, line);) {
        std::istringstream fields(line);
        std::string word;
        long long longest = -1;
        if (fields >> word >> longest && word == "run") {
            run.longestStallMs = longest;
        }
    }
    return run;
#endif
}

}  // namespace tarvel::x_session
