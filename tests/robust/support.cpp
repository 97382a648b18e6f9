// Helpers of the robustness tests: a killable X server, xdotool on it, /proc readings, termios.
#include "support.h"

#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

namespace robust {

namespace {

// Errors on the short connections of topWindow (a window that goes away between the query and
// the look at it) are expected and not fatal.
int ignoreXError(Display*, XErrorEvent*) {
    return 0;
}

bool reapWithin(pid_t pid, milliseconds timeout) {
    return e2e::waitFor(
        [&] {
            int st;
            const pid_t r = waitpid(pid, &st, WNOHANG);
            return r == pid || (r < 0 && errno == ECHILD);
        },
        timeout, 5ms);
}

std::string lockFile(int number) {
    return "/tmp/.X" + std::to_string(number) + "-lock";
}

std::string socketFile(int number) {
    return "/tmp/.X11-unix/X" + std::to_string(number);
}

}  // namespace

LoneServer::LoneServer(int width, int height, const std::string& authFile) {
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw e2e::Failure("pipe2 failed");
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw e2e::Failure("fork failed");
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        fcntl(fds[1], F_SETFD, 0);
        // -noreset: by default the server resets when its last client leaves and hangs up on
        // connections that arrive meanwhile, so that zarn's own connection, made while the test's
        // short look-ups for its window come and go, could be dropped on a busy machine.
        if (authFile.empty()) {
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        } else {
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                   "-nolisten", "tcp", "-noreset", "-auth", authFile.c_str(),
                   static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        ::kill(pid_, SIGKILL);
        reapWithin(pid_, 5s);
        throw e2e::Failure("Xvfb did not start");
    }
    number_ = std::stoi(number);
    name_ = ":" + std::to_string(number_);
}

LoneServer::~LoneServer() {
    if (!stopped_) stop(SIGTERM);
}

void LoneServer::stop(int sig) {
    if (stopped_) return;
    stopped_ = true;
    ::kill(pid_, sig);
    if (!reapWithin(pid_, 5s)) {
        ::kill(pid_, SIGKILL);
        reapWithin(pid_, 5s);
    }
    // A server killed outright leaves its lock and socket; remove them if they are its own.
    std::ifstream lock(lockFile(number_));
    long owner = 0;
    if (lock >> owner && owner == pid_) {
        unlink(lockFile(number_).c_str());
        unlink(socketFile(number_).c_str());
    }
}

std::optional<e2e::WindowId> LoneServer::topWindow() const {
    if (stopped_) return std::nullopt;
    XErrorHandler previous = XSetErrorHandler(ignoreXError);
    Display* d = XOpenDisplay(name_.c_str());
    std::optional<e2e::WindowId> found;
    if (d) {
        found = e2e::viewableTopLevel(d);
        XCloseDisplay(d);
    }
    XSetErrorHandler(previous);
    return found;
}

namespace {

// The first bytes of a client's connection request: byte order, a pad byte, protocol version 11.0,
// the lengths of the authorisation name and data and two pad bytes.
constexpr size_t SETUP_REQUEST_SIZE = 12;
constexpr unsigned char SETUP_FAILED = 0, SETUP_SUCCESS = 1;
constexpr size_t SETUP_HEADER_SIZE = 8;

// The X protocol's answer to a refused connection: status, reason length, version 11.0, the length
// of what follows in four-byte units, then the reason padded to four bytes.
std::string refusal(const std::string& reason) {
    const size_t padded = (reason.size() + 3) / 4 * 4;
    const size_t units = padded / 4;
    std::string reply = {
        static_cast<char>(SETUP_FAILED), static_cast<char>(reason.size()), 11, 0, 0, 0,
        static_cast<char>(units & 0xff), static_cast<char>(units >> 8)};
    reply += reason;
    reply.resize(reply.size() + padded - reason.size(), '\0');
    return reply;
}

// An accepted connection's header: status, a pad byte, version 11.0 and the length of what
// follows in four-byte units, least significant byte first (as the request asks).
std::string acceptance(unsigned units) {
    return {static_cast<char>(SETUP_SUCCESS), 0, 11, 0, 0, 0, static_cast<char>(units & 0xff),
            static_cast<char>(units >> 8)};
}

// The largest acceptance there is, its description all bits set.
std::string hugeAcceptance() {
    constexpr unsigned LARGEST_UNITS = 0xffff;
    return acceptance(LARGEST_UNITS) + std::string(LARGEST_UNITS * 4, '\xff');
}

void sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

}  // namespace

FakeServer::FakeServer(Answer answer, const std::string& reason)
    : answer_(answer), reason_(reason.substr(0, 255)) {
    name_ = deadDisplayName();
    path_ = socketFile(std::stoi(name_.substr(1)));
    mkdir("/tmp/.X11-unix", 01777);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0) {
        if (listener_ >= 0) close(listener_);
        throw e2e::Failure("cannot listen at " + path_ + ": " + std::strerror(errno));
    }
    thread_ = std::thread([this] { serve(); });
}

FakeServer::~FakeServer() {
    stopping_ = true;
    thread_.join();
    for (int fd : held_) close(fd);
    close(listener_);
    unlink(path_.c_str());
}

void FakeServer::serve() {
    while (!stopping_) {
        pollfd p = {listener_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) answer(connection);
    }
}

void FakeServer::answer(int connection) {
    char request[SETUP_REQUEST_SIZE];
    size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (got < sizeof request && std::chrono::steady_clock::now() < deadline) {
        pollfd p = {connection, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = recv(connection, request + got, sizeof request - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ++requests_;
    switch (answer_) {
        case Answer::Silent:
            held_.push_back(connection);
            return;
        case Answer::Close:
            break;
        case Answer::Garbage:
            sendAll(connection, std::string(64, '\xff'));
            break;
        case Answer::Refuse:
            sendAll(connection, refusal(reason_));
            break;
        case Answer::AcceptCutShort:
            sendAll(connection, acceptance(0).substr(0, SETUP_HEADER_SIZE / 2));
            break;
        case Answer::AcceptHuge:
            sendAll(connection, hugeAcceptance());
            break;
    }
    close(connection);
}

void writeAuthorityFile(const std::string& path) {
    // Each field is a 16-bit big-endian length and its bytes, after a 16-bit family; the server
    // takes every entry's cookie, whatever address and display number it names.
    const auto counted = [](const std::string& bytes) {
        return std::string{static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size())} +
               bytes;
    };
    const std::string wildFamily = "\xff\xff";
    const std::string cookie = "zarn-test-cookie";  // 16 bytes, as MIT-MAGIC-COOKIE-1 wants
    const std::string entry =
        wildFamily + counted("") + counted("") + counted("MIT-MAGIC-COOKIE-1") + counted(cookie);
    std::ofstream file(path, std::ios::binary);
    file << entry;
    if (!file) throw e2e::Failure("cannot write " + path);
}

void xdotoolOn(const std::string& display, const std::vector<std::string>& args) {
    std::vector<std::string> command{"DISPLAY=" + display, "xdotool"};
    command.insert(command.end(), args.begin(), args.end());
    e2e::Program p(nullptr, command, e2e::Input::Pipe, "env");
    p.closeInput();
    if (p.exitCode(5s) != 0) throw e2e::Failure("xdotool failed: " + p.output() + p.errors());
}

std::string deadDisplayName() {
    for (int n = 6000 + getpid() % 1000;; ++n) {
        if (access(lockFile(n).c_str(), F_OK) != 0 && access(socketFile(n).c_str(), F_OK) != 0) {
            return ":" + std::to_string(n);
        }
    }
}

unsigned keycodeOf(const e2e::XServer& server, const char* keysym) {
    return XKeysymToKeycode(server.display(), XStringToKeysym(keysym));
}

TemporaryHome::TemporaryHome() {
    char name[] = "/tmp/zarn-home-XXXXXX";
    if (mkdtemp(name) == nullptr)
        throw e2e::Failure(std::string("mkdtemp: ") + std::strerror(errno));
    path_ = name;
}

TemporaryHome::~TemporaryHome() {
    if (DIR* dir = opendir(path_.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") unlink((path_ + "/" + name).c_str());
        }
        closedir(dir);
    }
    rmdir(path_.c_str());
}

void TemporaryHome::write(const std::string& name, const std::string& bytes) const {
    std::ofstream file(path_ + "/" + name, std::ios::binary);
    file << bytes;
    if (!file) throw e2e::Failure("cannot write " + path_ + "/" + name);
}

std::string TemporaryHome::read(const std::string& name) const {
    std::ifstream file(path_ + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::optional<ProcessSample> sampleProcess(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    ProcessSample s;
    std::ifstream status(dir + "/status");
    std::string line;
    bool rss = false;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "State:") {
            std::string state;
            fields >> state;
            if (state == "Z" || state == "X") return std::nullopt;
        } else if (key == "VmRSS:") {
            rss = static_cast<bool>(fields >> s.rssKiB);
        } else if (key == "Threads:") {
            fields >> s.threads;
        }
    }
    if (!rss) return std::nullopt;

    // Fields 14 and 15 of stat (user and system time in clock ticks) follow the command name,
    // which is in parentheses and may itself hold blanks.
    std::ifstream statFile(dir + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    s.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));

    if (DIR* fds = opendir((dir + "/fd").c_str())) {
        while (const dirent* e = readdir(fds)) {
            if (e->d_name[0] != '.') ++s.openFiles;
        }
        closedir(fds);
    }
    return s;
}

bool waitForCpu(pid_t pid, double cpu, milliseconds timeout) {
    const std::optional<ProcessSample> first = sampleProcess(pid);
    if (!first) return false;
    return e2e::waitFor(
        [&] {
            const std::optional<ProcessSample> now = sampleProcess(pid);
            return now && now->cpuSeconds - first->cpuSeconds >= cpu;
        },
        timeout, 50ms);
}

}  // namespace robust
