// End-to-end harness: a private Xvfb, the real zarn under it, window pixels and real input.
#include "harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

// Runs a program against a throwaway X server and lets a test act on it as a user would. An
// XServer starts Xvfb and holds one Xlib connection to it; a Program is forked with DISPLAY
// pointing there and with a pipe or pseudo-terminal as its input; an AppWindow then finds the
// mapped window, reads its pixels over that connection and sends input through xdotool. Waiting is
// done by polling against a deadline, and harness failures are mostly thrown as Failure. X errors
// land in one process-wide variable, so calls that may provoke one sync and clear it before
// returning. The server must outlive the programs and windows that use it.
extern char** environ;

namespace e2e {

// A variable that is set but empty counts as unset, so the built-in path is used.
const char* zarnPath() {
    const char* other = std::getenv("ZARN_E2E_PROGRAM");
    return other && *other ? other : ZARN_EXECUTABLE;
}

// The predicate is tested before the deadline, so it runs at least once even with a zero timeout;
// Program::running depends on that. The last sleep is not shortened, so a wait can overrun by
// about one poll interval.
bool waitFor(const std::function<bool()>& pred, milliseconds timeout, milliseconds poll) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(poll);
    }
}

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// Bits 0, 1 and 2 of type dim red, green and blue. With type 5 and index 200, full is 50 and dim
// is 6, so red and blue come from 6 and green from 50. Index 255 gives 63 and 7.
Rgb rampColour(int type, int index) {
    const int full = index / 4, dim = index / 32;
    return {expand6((type & 1) ? dim : full), expand6((type & 2) ? dim : full),
            expand6((type & 4) ? dim : full)};
}

// The image is written as binary PPM, three bytes a pixel in row order. A file that cannot be
// opened is passed over silently, so a test does not fail for want of a picture.
void Image::savePpm(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (const Rgb& p : pixels) {
        const unsigned char rgb[3] = {static_cast<unsigned char>(p.r),
                                      static_cast<unsigned char>(p.g),
                                      static_cast<unsigned char>(p.b)};
        std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
}

// Each 8 x 8 cell is turned into the same bit rows that glyph() makes, leftmost pixel in the top
// bit, and compared with the printable characters 32 to 126. Only pixels of exactly the ink colour
// count, so any background will do. A cell that matches nothing reads as '?', and trailing spaces
// are dropped.
std::string readText(const Image& image, int x, int y, int maxChars, Rgb ink) {
    static std::vector<std::vector<uint8_t>> glyphs;
    if (glyphs.empty()) {
        for (int c = 32; c < 127; ++c) glyphs.push_back(glyph(static_cast<char>(c)));
    }
    std::string text;
    for (int k = 0; k < maxChars; ++k) {
        const int x0 = x + 8 * k;
        // Reading stops at the first cell that is not wholly inside the image. With x = 0 in a 20
        // pixel wide image, cells at 0 and 8 are read and the one at 16, which needs column 23, is
        // not.
        if (!image.contains(x0, y) || !image.contains(x0 + 7, y + 7)) break;
        std::vector<uint8_t> cell(8, 0);
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                if (image.at(x0 + c, y + r) == ink) cell[r] |= 0x80 >> c;
            }
        }
        char found = '?';
        for (size_t g = 0; g < glyphs.size(); ++g) {
            if (glyphs[g] == cell) {
                found = static_cast<char>(32 + g);
                break;
            }
        }
        text += found;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::ostream& operator<<(std::ostream& os, const ExitStatus& s) {
    if (s.exited) return os << "exit code " << s.code;
    return os << "killed by signal " << s.signal << " (" << strsignal(s.signal) << ")";
}

namespace {

// A file in memory that a child writes its output into.
int memoryFile(const char* name) {
    // Close-on-exec keeps the descriptor itself out of the child; the copies that dup2 makes on
    // the standard streams do not carry the flag.
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) throw Failure(std::string("memfd_create: ") + std::strerror(errno));
    return fd;
}

std::string readAll(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return {};
    std::string s(static_cast<size_t>(st.st_size), '\0');
    // The child's stream shares this descriptor's file offset, so a plain read or a seek here
    // would move the place where a running child writes next. pread leaves the offset alone, which
    // lets output be read in mid-run.
    const ssize_t n = pread(fd, s.data(), s.size(), 0);
    s.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return s;
}

// waitpid is called without WUNTRACED, so a status is either a normal exit or a death by signal.
ExitStatus decode(int st) {
    if (WIFEXITED(st)) return ExitStatus::withCode(WEXITSTATUS(st));
    return {false, 0, WIFSIGNALED(st) ? WTERMSIG(st) : 0};
}

// The environment of this process with DISPLAY replaced (or removed when display is empty).
std::vector<std::string> environmentWith(const std::string& display) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // The comparison takes in the '=', so a variable whose name merely begins with DISPLAY is
        // kept.
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    }
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    return env;
}

// The result points into the given strings and ends with the null that exec requires. The strings
// must stay alive and unchanged until the child has called exec.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// What a child does between fork and exec: die with its parent, take its standard streams, keep
// keepFd open across exec and no other descriptor (the test runner's own, inherited by the test,
// would change what a program under a descriptor limit can open), then run the program.
[[noreturn]] void becomeChild(pid_t parent, char** argv, char** envp, int in, int out, int err,
                              int keepFd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal will ever come. The changed
    // parent id reveals that case.
    if (getppid() != parent) _exit(127);
    // An ignored signal stays ignored across exec, and the constructors here ignore SIGPIPE, so
    // the default is put back for the program.
    signal(SIGPIPE, SIG_DFL);
    if (in >= 0) dup2(in, STDIN_FILENO);
    if (out >= 0) dup2(out, STDOUT_FILENO);
    if (err >= 0) dup2(err, STDERR_FILENO);
    const unsigned firstOther = STDERR_FILENO + 1;
    if (keepFd >= 0) {
        fcntl(keepFd, F_SETFD, 0);
        // With keepFd 7 the ranges closed are 3 to 6 and 8 upwards. With keepFd 3 there is nothing
        // below it to close, and the range 3 to 2 would be invalid.
        if (static_cast<unsigned>(keepFd) > firstOther) close_range(firstOther, keepFd - 1, 0);
        close_range(keepFd + 1, ~0U, 0);
    } else {
        close_range(firstOther, ~0U, 0);
    }
    execvpe(argv[0], argv, envp);
    // Reached only when exec failed. _exit skips the exit handlers and stream buffers copied from
    // the test process, and the parent sees exit code 127.
    _exit(127);
}

// Argument and environment arrays are built before the fork, so the child need not allocate
// memory, which could deadlock if another thread held the heap lock. The parent id is also taken
// beforehand, for becomeChild to compare with.
pid_t spawn(std::vector<std::string> argv, const std::string& display, int in, int out, int err,
            int keepFd = -1) {
    std::vector<std::string> env = environmentWith(display);
    std::vector<char*> argp = pointers(argv), envp = pointers(env);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw Failure(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) becomeChild(parent, argp.data(), envp.data(), in, out, err, keepFd);
    return pid;
}

// Waits for pid to end within the timeout; nullopt if it is still running.
std::optional<ExitStatus> reap(pid_t pid, milliseconds timeout,
                               const std::function<void()>& meanwhile = nullptr) {
    std::optional<ExitStatus> status;
    waitFor(
        [&] {
            // Runs before every check, so a child that fills its terminal's buffer is relieved and
            // can go on to its end.
            if (meanwhile) meanwhile();
            int st = 0;
            const pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == pid) status = decode(st);
            // An error from waitpid also stops the polling, and then the status stays empty.
            return r == pid || r < 0;
        },
        timeout, 5ms);
    return status;
}

void killAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int st;
    // A signal handled by the test process can interrupt the wait, which is then simply resumed.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
}

int lastXError = 0;

// Replaces Xlib's default handler, which ends the process. Only the latest error code is kept, and
// it is shared by all displays. Errors arrive asynchronously, so a caller has to XSync before it
// looks at the code.
int recordXError(Display*, XErrorEvent* e) {
    lastXError = e->error_code;
    return 0;
}

// Keeps the end of a long log, where the reason for a failure is usually found.
std::string tail(const std::string& s, size_t n = 2000) {
    return s.size() <= n ? s : s.substr(s.size() - n);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

XServer::XServer(int width, int height, milliseconds timeout,
                 const std::vector<std::string>& serverArgs) {
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw Failure("pipe2 failed");
    const int log = memoryFile("xvfb-log");
    const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // -noreset: the server must not reset (and hang up on new connections) whenever its last
    // client leaves.
    std::vector<std::string> argv = {
        "Xvfb",      "-displayfd", std::to_string(fds[1]),
        "-screen",   "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
        "-nolisten", "tcp",        "-noreset"};
    argv.insert(argv.end(), serverArgs.begin(), serverArgs.end());
    pid_ = spawn(argv, "", devnull, log, log, fds[1]);
    close(fds[1]);
    close(devnull);

    // Xvfb writes its display number and a newline once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (number.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) break;
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        const std::string text = readAll(log);
        close(log);
        killAndReap(pid_);
        throw Failure("Xvfb did not start: " + tail(text));
    }
    close(log);
    name_ = ":" + std::to_string(std::stoi(number));

    static bool handlerSet = false;
    if (!handlerSet) {
        XSetErrorHandler(recordXError);
        handlerSet = true;
    }
    display_ = XOpenDisplay(name_.c_str());
    if (!display_) {
        killAndReap(pid_);
        throw Failure("cannot open the Xvfb display " + name_);
    }
}

// The connection is closed while the server still lives, because Xlib treats a lost connection as
// fatal to the process. SIGTERM lets Xvfb clean up after itself, and SIGKILL follows if it has not
// ended in 3 seconds.
XServer::~XServer() {
    if (display_) XCloseDisplay(display_);
    ::kill(pid_, SIGTERM);
    if (!reap(pid_, 3s)) killAndReap(pid_);
}

// Reading clears the code, so zero means no error has been recorded since the last call.
int XServer::takeError() {
    const int e = lastXError;
    lastXError = 0;
    return e;
}

// ---------------------------------------------------------------------------------------------

Program::Program(const XServer* server, const std::vector<std::string>& args, Input input,
                 const std::string& path) {
    // Writing to a program that has already ended then fails with EPIPE, which write() reports,
    // and does not kill the test process.
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string display = server ? server->name() : "";
    if (input == Input::Pipe) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw Failure("pipe2 failed");
        out_ = memoryFile("program-stdout");
        err_ = memoryFile("program-stderr");
        pid_ = spawn(argv, display, fds[0], out_, err_);
        // Only the child keeps the read end, so a write after its death fails and is not left in a
        // pipe that nobody reads.
        close(fds[0]);
        stdin_ = fds[1];
        return;
    }
    // The terminal is opened here, so that its settings before the run are known for certain.
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) {
        throw Failure(std::string("openpty: ") + std::strerror(errno));
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    // drainTerminal reads until nothing is left, and on a blocking descriptor that last read would
    // hang while the program is silent.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (tcgetattr(master_, &initialTerminal_) != 0) throw Failure("tcgetattr failed");
    std::vector<std::string> env = environmentWith(display);
    std::vector<char*> argp = pointers(argv), envp = pointers(env);
    // spawn is not used because login_tty has to run in the child first. The stream arguments of
    // -1 then tell becomeChild to leave the terminal on the standard streams.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw Failure(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        // login_tty makes the terminal the controlling one of a new session and the three
        // standard streams.
        if (login_tty(slave) != 0) _exit(127);
        becomeChild(parent, argp.data(), envp.data(), -1, -1, -1, -1);
    }
    close(slave);
}

Program::~Program() {
    // Without a recorded status the child has not been reaped, so it is killed here and leaves no
    // zombie.
    if (!status_) killAndReap(pid_);
    for (int fd : {stdin_, out_, err_, master_}) {
        if (fd >= 0) close(fd);
    }
}

void Program::write(const std::string& bytes) {
    // Terminal input goes in through the master side, just as typed keys would. A short write
    // counts as a failure too.
    const int fd = master_ >= 0 ? master_ : stdin_;
    if (fd < 0) throw Failure("the program's input is closed");
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw Failure(std::string("writing to the program failed: ") + std::strerror(errno));
    }
}

// The program sees end of file on its input. A second call does nothing, and the destructor will
// not close the descriptor again.
void Program::closeInput() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
}

void Program::drainTerminal() {
    if (master_ < 0) return;
    char buf[4096];
    ssize_t n;
    while ((n = read(master_, buf, sizeof buf)) > 0) terminalText_.append(buf, n);
}

// Once a status is known it is kept and waitpid is not called again, since the pid may by then
// belong to another process. The second drain picks up what was written between the last poll and
// the exit.
std::optional<ExitStatus> Program::wait(milliseconds timeout) {
    if (!status_) status_ = reap(pid_, timeout, [this] { drainTerminal(); });
    drainTerminal();
    return status_;
}

// Returns only for a normal exit. A timeout kills the program and throws, and so does death by a
// signal, with the end of the output in the message.
int Program::exitCode(milliseconds timeout) {
    const std::optional<ExitStatus> s = wait(timeout);
    if (!s) {
        kill();
        throw Failure("the program did not end in time; killed. Its output: " + tail(output()) +
                      " Its errors: " + tail(errors()));
    }
    if (!s->exited) {
        std::ostringstream os;
        os << "the program was " << *s << ". Its output: " << tail(output())
           << " Its errors: " << tail(errors());
        throw Failure(os.str());
    }
    return s->code;
}

void Program::kill() {
    if (status_) return;
    ::kill(pid_, SIGKILL);
    status_ = reap(pid_, 5s);
}

bool Program::running() {
    return !wait(0ms).has_value();
}

// May be called during the run and returns everything so far. Terminal text has passed through the
// line discipline, so line ends can carry a carriage return that piped output lacks.
std::string Program::output() {
    drainTerminal();
    return master_ >= 0 ? terminalText_ : readAll(out_);
}

std::string Program::errors() {
    return readAll(err_);
}

// Asking through the master gives the terminal's settings without opening the slave, and still
// works after the program has ended.
termios Program::terminalSettings() const {
    termios t{};
    if (master_ < 0 || tcgetattr(master_, &t) != 0) throw Failure("no terminal to read");
    return t;
}

// Both flags must be off: no echo, and input handed over key by key without waiting for Enter.
bool Program::inKeyWaitMode() const {
    return !(terminalSettings().c_lflag & (ECHO | ICANON));
}

// Runs xdotool to its end before returning, so successive calls take effect in order. Its two
// output streams share one file and one offset, so neither overwrites the other.
void xdotool(const XServer& server, const std::vector<std::string>& args, milliseconds timeout) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const int out = memoryFile("xdotool-output");
    const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = spawn(argv, server.name(), devnull, out, out);
    close(devnull);
    const std::optional<ExitStatus> s = reap(pid, timeout);
    std::string what;
    for (const std::string& a : args) what += " " + a;
    if (!s) {
        killAndReap(pid);
        close(out);
        throw Failure("xdotool" + what + " did not finish in time");
    }
    const std::string text = readAll(out);
    close(out);
    if (!(*s == ExitStatus::withCode(0))) {
        throw Failure("xdotool" + what + " failed: " + text);
    }
}

// ---------------------------------------------------------------------------------------------

std::optional<WindowId> viewableTopLevel(Display* d) {
    ::Window root, parent, *children = nullptr;
    unsigned n = 0;
    std::optional<WindowId> found;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return found;
    for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable) {
            found = children[i];
        }
    }
    if (children) XFree(children);
    // A window may vanish between the tree query and the attribute query. The sync brings in any
    // such error and the next call drops it, so it is not blamed on a later request.
    XSync(d, False);
    XServer::takeError();
    return found;
}

namespace {

// The shift of a colour mask's lowest bit and the width of the mask.
void maskShape(unsigned long mask, int& shift, int& bits) {
    shift = bits = 0;
    // Without this return a zero mask would keep the first loop shifting for ever.
    if (!mask) return;
    while (!(mask & 1)) mask >>= 1, ++shift;
    while (mask & 1) mask >>= 1, ++bits;
}

// Scales a channel to 8 bits. Mask 0xf800 has shift 11 and 5 bits, so its full value 31 becomes 31
// << 3 = 248; a channel of 8 bits is unchanged.
int component(unsigned long pixel, int shift, int bits) {
    const int v = static_cast<int>((pixel >> shift) & ((1ul << bits) - 1));
    return bits >= 8 ? v >> (bits - 8) : v << (8 - bits);
}

}  // namespace

// Copies the drawable into rows of width pixels, with pixel (x, y) at y * width + x. The requested
// area must lie within the drawable, or the server refuses and this throws.
Image readDrawable(Display* d, unsigned long drawable, int width, int height) {
    XImage* x = XGetImage(d, drawable, 0, 0, width, height, AllPlanes, ZPixmap);
    XSync(d, False);
    XServer::takeError();
    if (!x) throw Failure("XGetImage failed");
    // A pixmap has no visual of its own, so its image comes without colour masks: its pixels are
    // those of the screen's visual, which the library's windows use.
    const Visual* v = DefaultVisual(d, DefaultScreen(d));
    const bool masked = x->red_mask != 0;
    int rs, rb, gs, gb, bs, bb;
    maskShape(masked ? x->red_mask : v->red_mask, rs, rb);
    maskShape(masked ? x->green_mask : v->green_mask, gs, gb);
    maskShape(masked ? x->blue_mask : v->blue_mask, bs, bb);
    Image img;
    img.width = width;
    img.height = height;
    img.pixels.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int xx = 0; xx < width; ++xx) {
            const unsigned long p = XGetPixel(x, xx, y);
            img.pixels[static_cast<size_t>(y) * width + xx] = {
                component(p, rs, rb), component(p, gs, gb), component(p, bs, bb)};
        }
    }
    XDestroyImage(x);
    return img;
}

// The latest query result is kept in w by the polling predicate itself, so no second query is
// needed, which might find the window already gone.
AppWindow AppWindow::find(const XServer& server, milliseconds timeout) {
    std::optional<::Window> w;
    waitFor([&] { return (w = viewableTopLevel(server.display())).has_value(); }, timeout);
    if (!w) throw Failure("no window appeared on " + server.name() + " in time");
    return AppWindow(server, *w);
}

bool AppWindow::anyOn(const XServer& server) {
    return viewableTopLevel(server.display()).has_value();
}

int AppWindow::width() const {
    XWindowAttributes a;
    if (!XGetWindowAttributes(server_->display(), id_, &a)) throw Failure("the window is gone");
    return a.width;
}

int AppWindow::height() const {
    XWindowAttributes a;
    if (!XGetWindowAttributes(server_->display(), id_, &a)) throw Failure("the window is gone");
    return a.height;
}

// A window that no longer exists gives false here, whereas width(), height() and grab() throw. The
// X error it causes is cleared.
bool AppWindow::viewable() const {
    XWindowAttributes a;
    const bool ok = XGetWindowAttributes(server_->display(), id_, &a) && a.map_state == IsViewable;
    XSync(server_->display(), False);
    XServer::takeError();
    return ok;
}

Image AppWindow::grab() const {
    XWindowAttributes a;
    if (!XGetWindowAttributes(server_->display(), id_, &a)) throw Failure("the window is gone");
    return readDrawable(server_->display(), id_, a.width, a.height);
}

Image AppWindow::grabCorner(int width, int height) const {
    return readDrawable(server_->display(), id_, width, height);
}

// The last image is returned even when the predicate never accepted it, so a test can show what
// was there. accepted, if given, tells the two cases apart.
Image AppWindow::grabUntil(const std::function<bool(const Image&)>& pred, milliseconds timeout,
                           bool* accepted) const {
    Image img;
    const bool ok = waitFor(
        [&] {
            img = grab();
            return pred(img);
        },
        timeout, 30ms);
    if (accepted) *accepted = ok;
    return img;
}

// Only Xvfb is started, with no window manager to hand out the focus, and xdotool's keys go to the
// focused window. The sync matters because xdotool uses a connection of its own and its keys could
// otherwise overtake this request.
void AppWindow::focus() const {
    XSetInputFocus(server_->display(), id_, RevertToPointerRoot, CurrentTime);
    XSync(server_->display(), False);
}

std::string xdotoolSeconds(milliseconds ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", ms.count() / 1000.0);
    return buf;
}

void AppWindow::key(const std::string& keysym, milliseconds hold) const {
    xdotool(*server_, {"keydown", keysym, "sleep", xdotoolSeconds(hold), "keyup", keysym});
}

void AppWindow::keyDown(const std::string& keysym) const {
    xdotool(*server_, {"keydown", keysym});
}

void AppWindow::keyUp(const std::string& keysym) const {
    xdotool(*server_, {"keyup", keysym});
}

void AppWindow::moveMouse(int x, int y) const {
    ::Window root, child;
    int rx, ry, wx, wy;
    unsigned mask;
    // True only when the pointer is at exactly the requested place in window coordinates.
    auto pointerAt = [&] {
        return XQueryPointer(server_->display(), id_, &root, &child, &rx, &ry, &wx, &wy, &mask) &&
               wx == x && wy == y;
    };
    // The first time the pointer comes into the window the library warps it, some 200 ms later
    // (more on a loaded machine, or before the pointer is seen in place at all), to where its own
    // cursor is; from then on it follows the pointer. So the first move is made again after that
    // warp, and any move again if the server has not taken it in time.
    constexpr int MOVE_ATTEMPTS = 4;
    for (int attempt = 0; attempt < MOVE_ATTEMPTS; ++attempt) {
        xdotool(*server_, {"mousemove", "--window", std::to_string(id_), std::to_string(x),
                           std::to_string(y)});
        // Wait until the server has the pointer there (xdotool's own --sync can hang when the
        // pointer is already in place).
        const bool reached = waitFor(pointerAt, 2s, 5ms);
        // Later moves need only arrive. One that did not is made again, up to the attempt limit.
        if (pointerEntered_) {
            if (reached) return;
            continue;
        }
        pointerEntered_ = true;
        // On the first move the pointer is watched for 2 seconds. If it stays, the move is done;
        // if it leaves, the warp has come, and the next attempt takes the branch above.
        if (reached && !waitFor([&] { return !pointerAt(); }, 2s, 10ms)) return;  // no warp came
        std::this_thread::sleep_for(50ms);
    }
    throw Failure("the pointer did not reach the requested place");
}

// The press lands wherever the pointer is, so moveMouse has to come first.
void AppWindow::mouseDown(Button b) const {
    xdotool(*server_, {"mousedown", std::to_string(b)});
}

void AppWindow::mouseUp(Button b) const {
    xdotool(*server_, {"mouseup", std::to_string(b)});
}

void AppWindow::click(Button b, milliseconds hold) const {
    const std::string n = std::to_string(b);
    xdotool(*server_, {"mousedown", n, "sleep", xdotoolSeconds(hold), "mouseup", n});
}

// This only asks: the message goes to the client that created the window, which decides what to
// do. Nothing is destroyed from here, so the program's own shutdown path is run.
void AppWindow::close() const {
    Display* d = server_->display();
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = id_;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, id_, False, NoEventMask, &e);
    XSync(d, False);
}

MapWatch::MapWatch(const XServer& server) : server_(&server) {
    Display* d = server.display();
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    // The selection must have reached the server before the program starts, or an early map would
    // go unreported. Create the watch first.
    XSync(d, False);
}

MapWatch::~MapWatch() {
    Display* d = server_->display();
    XSelectInput(d, DefaultRootWindow(d), NoEventMask);
    // What was reported meanwhile is of no use to the harness's other questions.
    XSync(d, True);
}

AppWindow MapWatch::next(milliseconds timeout) {
    Display* d = server_->display();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Queued events are taken before polling the socket, because Xlib may already have read
        // them from it; poll would then sleep although an event was waiting.
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify && e.xmap.event == DefaultRootWindow(d)) {
                return AppWindow(*server_, e.xmap.window);
            }
        }
        const auto left =
            std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw Failure("no window was mapped on " + server_->name());
        pollfd p = {ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left.count()));
    }
}

// ---------------------------------------------------------------------------------------------

namespace {
// The key wait is passed first, since the program opens no window before it.
AppWindow startAndFind(Program& program, const XServer& server) {
    program.passKeyWait();
    AppWindow w = AppWindow::find(server);
    w.focus();
    return w;
}
}  // namespace

Session::Session(const std::vector<std::string>& args, const std::vector<std::string>& serverArgs)
    : server(1280, 1024, 10s, serverArgs),
      program(&server, args),
      window(startAndFind(program, server)) {}

}  // namespace e2e
