// Helpers of the robustness tests: a killable X server, xdotool on it, /proc readings, termios.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace robust {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// An Xvfb (display number chosen by the server, -displayfd) that this test process keeps no
// connection to. The harness's e2e::XServer holds an Xlib connection for its whole life, and Xlib
// ends the process holding a connection when the server goes away; this one can be killed under
// a running program. Each question about its windows opens and closes a connection of its own.
class LoneServer {
  public:
    // With an authority file, the server lets in only clients that present one of its cookies.
    explicit LoneServer(int width = 1280, int height = 1024, const std::string& authFile = "");
    ~LoneServer();
    LoneServer(const LoneServer&) = delete;
    LoneServer& operator=(const LoneServer&) = delete;

    const std::string& name() const { return name_; }  // ":N"
    pid_t pid() const { return pid_; }
    // Sends sig to the server and waits (up to 5 s, then SIGKILL) until it has ended; removes the
    // lock and socket files a killed server leaves behind.
    void stop(int sig);
    bool stopped() const { return stopped_; }
    // The first viewable top-level window, or nullopt when there is none.
    std::optional<e2e::WindowId> topWindow() const;

  private:
    pid_t pid_ = -1;
    int number_ = -1;
    std::string name_;
    bool stopped_ = false;
};

// A listening socket in the place of an X server, at a display number of its own, that answers
// every connection in one way. Its own thread accepts the connections; both go when it is
// destroyed.
class FakeServer {
  public:
    enum class Answer {
        Silent,   // the connection is accepted and its request read, and nothing ever comes back
        Close,    // the request is read and the connection closed
        Garbage,  // the request is read and answered with bytes that are no X protocol
        Refuse,   // the request is refused with `reason` as the server's own words
        // The first four of the eight bytes that open an accepted connection's answer, then the
        // connection closed.
        AcceptCutShort,
        // An accepted connection's answer of the largest length its header can give (256 KiB),
        // whose bytes describe no server (all bits set: a vendor name of 65535 bytes, 255
        // screens that do not fit), then the connection closed.
        AcceptHuge,
    };
    explicit FakeServer(Answer answer, const std::string& reason = "");
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    const std::string& name() const { return name_; }  // ":N"
    // Connections whose request has been read so far.
    int requestsRead() const { return requests_; }

  private:
    void serve();
    void answer(int connection);

    Answer answer_;
    std::string reason_;
    std::string name_, path_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::vector<int> held_;  // connections left open, for Answer::Silent
    std::thread thread_;
};

// Writes an X authority file holding one MIT-MAGIC-COOKIE-1 entry, for LoneServer's authFile.
void writeAuthorityFile(const std::string& path);

// Runs xdotool on the display of that name; throws e2e::Failure when it fails or hangs.
void xdotoolOn(const std::string& display, const std::vector<std::string>& args);

// A display name with no server behind it: a number whose lock file and socket are absent, far
// above the numbers Xvfb -displayfd picks.
std::string deadDisplayName();

// The X keycode of a keysym ("q") on the server's keyboard; 0 when it has none.
unsigned keycodeOf(const e2e::XServer& server, const char* keysym);

// A directory of its own under /tmp, removed with what it holds when destroyed: a HOME for the
// program, with files the test writes into it.
class TemporaryHome {
  public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;
    const std::string& path() const { return path_; }
    // Writes bytes to the file of that name inside the directory.
    void write(const std::string& name, const std::string& bytes) const;
    // The bytes of that file.
    std::string read(const std::string& name) const;

  private:
    std::string path_;
};

// What /proc says about a running process.
struct ProcessSample {
    long rssKiB = 0;          // VmRSS
    int threads = 0;          // Threads
    int openFiles = 0;        // entries of /proc/PID/fd
    double cpuSeconds = 0.0;  // user + system time
};
// nullopt once the process is gone (or a zombie).
std::optional<ProcessSample> sampleProcess(pid_t pid);

// Waits until the process has used `cpu` more processor time than when called: a sign that it is
// in the frame loop, which draws without pause. False when it does not within the timeout.
bool waitForCpu(pid_t pid, double cpu, milliseconds timeout);

}  // namespace robust
