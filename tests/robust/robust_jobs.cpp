// The key wait under job control: the real zarn (without a display, so that after the key it ends
// with its one-line message) started by an interactive bash in a pseudo-terminal, in the
// background, under wrappers, stopped and continued by the shell's own fg, bg and kill.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../process_state.h"
#include "harness.h"
#include "support.h"

using namespace e2e;

namespace {

// Every step waits for what it needs with this deadline: generous, for a loaded machine.
constexpr milliseconds STEP = 20s;

const char* const NO_DISPLAY_LINE =
    "ALLEGRO: cannot start: no X display (the DISPLAY variable is not set)";

// A process of /proc, by the fields of its stat line that matter here.
struct ProcessEntry {
    pid_t pid = -1;
    std::string name;
    char state = '?';
    pid_t session = -1;
};

std::optional<ProcessEntry> readProcess(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);  // a process gone meanwhile reads as no text
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    ProcessEntry e;
    e.pid = pid;
    e.name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    pid_t parent = 0, group = 0;
    if (!(rest >> e.state >> parent >> group >> e.session)) return {};
    return e;
}

// The processes of a session, ended ones (zombies) left out.
std::vector<ProcessEntry> sessionProcesses(pid_t session) {
    std::vector<ProcessEntry> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') continue;
        const std::optional<ProcessEntry> e = readProcess(static_cast<pid_t>(pid));
        if (e && e->session == session && e->state != 'Z') found.push_back(*e);
    }
    closedir(proc);
    return found;
}

// An interactive bash, with job control, leading the session of a pseudo-terminal of its own, in
// a temporary folder that is its home and working folder. $ZARN names the program under test;
// DISPLAY is unset. What the terminal shows is read all along by a thread of its own, so that the
// shell never waits to write. On one processor the shell and every process it starts share one
// processor, as on a busy machine: a process that a signal wakes then waits its turn behind the
// others.
class JobShell {
  public:
    explicit JobShell(bool oneProcessor = false) : oneProcessor_(oneProcessor) {
        home_.write("inputrc", "set enable-bracketed-paste off\n");
        const winsize size = {50, 200, 0, 0};
        int slave = -1;
        if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
            throw Failure(std::string("openpty: ") + std::strerror(errno));
        }
        shell_ = fork();
        if (shell_ < 0) throw Failure("fork");
        if (shell_ == 0) runShell(slave);
        close(slave);
        reader_ = std::thread([this] { readTerminal(); });
        line("printf '<%s>\\n' ready");
        if (!expect("<ready>")) {
            const std::string shown = recent();
            end();
            throw Failure("the shell did not start: " + shown);
        }
    }

    ~JobShell() { end(); }
    JobShell(const JobShell&) = delete;
    JobShell& operator=(const JobShell&) = delete;

    const robust::TemporaryHome& home() const { return home_; }

    void type(const std::string& bytes) {
        if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw Failure("cannot type at the shell");
        }
    }
    void line(const std::string& command) { type(command + "\n"); }
    // The terminal's own key for that control character (VSUSP: Ctrl+Z).
    void typeControl(cc_t key) { type(std::string(1, static_cast<char>(settings().c_cc[key]))); }

    // Waits until the terminal shows text after what earlier calls found; true once it has.
    bool expect(const std::string& text, milliseconds timeout = STEP) {
        return waitFor(
            [&] {
                const std::lock_guard<std::mutex> lock(mutex_);
                const size_t at = shown_.find(text, mark_);
                if (at == std::string::npos) return false;
                taken_ = shown_.substr(mark_, at + text.size() - mark_);
                mark_ = at + text.size();
                return true;
            },
            timeout, 5ms);
    }
    // Where expect() goes on from, to look back from there later.
    size_t position() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return mark_;
    }
    // Whether the terminal has shown text since that position, up to where expect() goes on from.
    bool shownSince(size_t from, const std::string& text) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        const size_t at = shown_.find(text, from);
        return at != std::string::npos && at + text.size() <= mark_;
    }
    // What the last expect() went past, up to and with the text it found.
    std::string taken() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return taken_;
    }
    // The end of what the terminal has shown, for a failure's message.
    std::string recent() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        constexpr size_t SHOWN = 1500;
        return shown_.size() > SHOWN ? shown_.substr(shown_.size() - SHOWN) : shown_;
    }

    // Waits until the shell's `jobs` tells of job 1 as stopped: a stop the shell has seen, so that
    // its kill continues the job too. Its own word of a background job's stop waits for a prompt.
    bool jobStopped() {
        return waitFor(
            [&] {
                const std::string tag = "jobs-" + std::to_string(++questions_);
                line("jobs %1; printf '<%s>\\n' " + tag);
                return expect("<" + tag + ">") && taken().find("Stopped") != std::string::npos;
            },
            STEP, 10ms);
    }

    // The value a command's output gave as "<tag value>", once it shows; nullopt if it does not.
    std::optional<std::string> valueOf(const std::string& tag) {
        if (!expect("<" + tag + " ")) return {};
        if (!expect(">")) return {};
        const std::string t = taken();
        return t.substr(0, t.size() - 1);
    }

    termios settings() const {
        termios t{};
        tcgetattr(master_, &t);
        return t;
    }

    // The one running process of that name in the shell's session that is not in `seen`.
    std::optional<pid_t> newProcess(const std::string& name, const std::set<pid_t>& seen) {
        std::optional<pid_t> found;
        waitFor(
            [&] {
                for (const ProcessEntry& e : sessionProcesses(shell_)) {
                    if (e.name == name && seen.count(e.pid) == 0) found = e.pid;
                }
                return found.has_value();
            },
            STEP);
        return found;
    }

  private:
    [[noreturn]] void runShell(int slave) {
        close(master_);
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // no shell outlives a test that dies
        if (login_tty(slave) != 0 || chdir(home_.path().c_str()) != 0) _exit(126);
        // As a terminal's shell starts: no signal ignored or held, whatever this test inherited
        // (under nohup, or from a shell's `&`, which ignore SIGHUP, SIGINT and SIGQUIT).
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        unsetenv("DISPLAY");
        for (const char* name : {"BASH_ENV", "ENV", "PROMPT_COMMAND", "HISTFILE"}) unsetenv(name);
        setenv("HOME", home_.path().c_str(), 1);
        setenv("INPUTRC", (home_.path() + "/inputrc").c_str(), 1);
        setenv("TERM", "dumb", 1);
        setenv("PS1", "$ ", 1);
        setenv("ZARN", zarnPath(), 1);
        if (oneProcessor_) keepToOneProcessor();
        execlp("bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
        _exit(127);
    }

    // Kills the shell and every process of its session, and stops reading the terminal.
    void end() {
        for (const ProcessEntry& e : sessionProcesses(shell_)) kill(e.pid, SIGKILL);
        kill(shell_, SIGKILL);
        waitpid(shell_, nullptr, 0);
        stopping_ = true;
        reader_.join();
        close(master_);
    }

    // The last of the processors this process may run on, for it and what it starts.
    static void keepToOneProcessor() {
        cpu_set_t allowed, one;
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
        CPU_ZERO(&one);
        for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &one);
                sched_setaffinity(0, sizeof one, &one);
                return;
            }
        }
    }

    void readTerminal() {
        while (!stopping_) {
            pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                std::this_thread::sleep_for(5ms);  // the shell is gone: nothing more will come
                continue;
            }
            const std::lock_guard<std::mutex> lock(mutex_);
            shown_.append(buf, static_cast<size_t>(n));
        }
    }

    bool oneProcessor_;
    robust::TemporaryHome home_;
    int master_ = -1;
    pid_t shell_ = -1;
    std::thread reader_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::string shown_, taken_;
    size_t mark_ = 0;
    int questions_ = 0;  // jobStopped()'s, each tagged apart
};

// Whether zarn is in its key wait: running, in its read of the terminal, with the wait's settings
// (no echo, no lines) on it.
bool inKeyWait(const JobShell& shell, pid_t zarn) {
    const termios t = shell.settings();
    return processState(zarn) != 'T' && waitingForInput(zarn) && !(t.c_lflag & (ECHO | ICANON));
}

// Whether the process has ended (reaped, or a zombie).
bool ended(pid_t pid) {
    const char state = processState(pid);
    return state == '?' || state == 'Z';
}

std::string stateOf(pid_t pid) {
    return std::string("state ") + processState(pid);
}

// The terminal's settings as a command of the shell finds them (`stty -g`), tagged.
std::string printSettings(const std::string& tag) {
    return "printf '<%s %s>\\n' " + tag + " \"$(stty -g)\"";
}

// ---------------------------------------------------------------------------------------------
// Put in the background during the key wait (started with &, or Ctrl+Z then bg), zarn ends by the
// signal the shell's kill sends, and the terminal is as it was. The fatal-signal handler set the
// terminal from the background, and SIGTTOU stopped it with the fatal signals held: the job stayed
// "Stopped" whatever was sent to it, but SIGKILL.

struct KillCase {
    const char* name;
    bool stoppedFirst;  // started in the foreground, then Ctrl+Z and bg; else started with &
    const char* kill;   // the shell's command; %1 is zarn's job
    const char* ended;  // how the shell tells of a job that signal ended
    friend void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }
};

class KilledInTheBackground : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledInTheBackground, EndsByTheSignalWithTheTerminalAsItWas) {
    const KillCase& c = GetParam();
    JobShell shell;
    shell.line(printSettings("before"));
    const std::optional<std::string> before = shell.valueOf("before");
    ASSERT_TRUE(before) << shell.recent();

    std::optional<pid_t> zarn;
    if (c.stoppedFirst) {
        shell.line("\"$ZARN\"");
        ASSERT_TRUE(zarn = shell.newProcess("zarn", {})) << shell.recent();
        ASSERT_TRUE(waitFor([&] { return inKeyWait(shell, *zarn); }, STEP)) << stateOf(*zarn);
        shell.typeControl(VSUSP);
        ASSERT_TRUE(shell.expect("Stopped")) << shell.recent();
        shell.line("bg");
        ASSERT_TRUE(shell.expect("\"$ZARN\" &")) << shell.recent();
    } else {
        shell.line("\"$ZARN\" &");
        ASSERT_TRUE(zarn = shell.newProcess("zarn", {})) << shell.recent();
    }
    // In the background the wait stops, as a read of the terminal does there.
    ASSERT_TRUE(shell.jobStopped()) << "no stop in the background: " << stateOf(*zarn) << "\n"
                                    << shell.recent();

    const size_t killed = shell.position();
    shell.line(c.kill);
    ASSERT_TRUE(waitFor([&] { return ended(*zarn); }, STEP))
        << "not ended by " << c.kill << ": " << stateOf(*zarn);
    shell.line(printSettings("after"));
    const std::optional<std::string> after = shell.valueOf("after");
    ASSERT_TRUE(after) << shell.recent();
    EXPECT_EQ(*after, *before) << "the terminal's settings changed";
    // The shell tells of the job's end, naming the signal that ended it, by the prompt after the
    // next command at the latest.
    shell.line("printf '<%s>\\n' told");
    ASSERT_TRUE(shell.expect("<told>")) << shell.recent();
    EXPECT_TRUE(shell.shownSince(killed, c.ended)) << "not ended as by that signal\n"
                                                   << shell.recent();
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, KilledInTheBackground,
    ::testing::Values(KillCase{"Term", false, "kill %1", "Terminated"},
                      KillCase{"Hup", false, "kill -HUP %1", "Hangup"},
                      KillCase{"Int", false, "kill -INT %1; kill -CONT %1", "Interrupt"},
                      KillCase{"TermAfterStopAndBg", true, "kill %1", "Terminated"},
                      KillCase{"HupAfterStopAndBg", true, "kill -HUP %1", "Hangup"},
                      KillCase{"IntAfterStopAndBg", true, "kill -INT %1; kill -CONT %1",
                               "Interrupt"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Ctrl+Z, then fg, under a wrapper: the wrapper stops at once, and the shell takes the terminal
// back while zarn's stop handler is still putting the user's settings back. That call came from
// the background and SIGTTOU stopped zarn inside the handler; on fg the handler went on to stop it
// a second time, and the session hung with the shell waiting for the wrapper. Which comes first
// is the scheduler's choice: with the session on one processor the shell mostly wins (the old
// handler hung in the first of the twenty runs), on every processor zarn mostly does. With bg
// first, zarn stops again in the background, by its read, until fg.

struct WrapperCase {
    const char* name;
    const char* command;
    bool bgFirst;       // bg before fg
    bool oneProcessor;  // the shell's session on one processor: the shell then mostly takes the
                        // terminal back before zarn's stop handler runs
    friend void PrintTo(const WrapperCase& c, std::ostream* os) { *os << c.name; }
};

class StoppedUnderAWrapper : public ::testing::TestWithParam<WrapperCase> {};

TEST_P(StoppedUnderAWrapper, FgComesBackToTheWaitAndAKeyGoesOn) {
    constexpr int RUNS = 20;
    JobShell shell(GetParam().oneProcessor);
    shell.home().write("wrapper", "#!/bin/sh\n\"$ZARN\"\necho wrapped\n");
    chmod((shell.home().path() + "/wrapper").c_str(), 0755);
    shell.home().write("run.mk", "run:\n\t$(ZARN)\n");
    std::set<pid_t> seen;
    for (int run = 1; run <= RUNS; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        shell.line(GetParam().command);
        const std::optional<pid_t> zarn = shell.newProcess("zarn", seen);
        ASSERT_TRUE(zarn) << shell.recent();
        seen.insert(*zarn);
        ASSERT_TRUE(waitFor([&] { return inKeyWait(shell, *zarn); }, STEP)) << stateOf(*zarn);

        shell.typeControl(VSUSP);
        ASSERT_TRUE(shell.expect("Stopped")) << shell.recent();
        ASSERT_TRUE(waitFor([&] { return processState(*zarn) == 'T'; }, STEP)) << stateOf(*zarn);
        if (GetParam().bgFirst) {
            shell.line("bg");
            ASSERT_TRUE(shell.jobStopped())
                << "no stop in the background: " << stateOf(*zarn) << "\n"
                << shell.recent();
        }
        shell.line("fg");
        ASSERT_TRUE(waitFor([&] { return inKeyWait(shell, *zarn); }, STEP))
            << "not back in the wait after fg: " << stateOf(*zarn) << "\n"
            << shell.recent();

        shell.type("k");
        ASSERT_TRUE(shell.expect(NO_DISPLAY_LINE)) << "no window stage\n" << shell.recent();
        // Typed once zarn has read its key: the shell reads it once the wrapper has ended (a
        // marker in the command line itself would run as soon as the job stopped).
        const std::string end = "end-" + std::to_string(run);
        shell.line("printf '<%s>\\n' " + end);
        ASSERT_TRUE(shell.expect("<" + end + ">")) << "the shell did not come back\n"
                                                   << shell.recent();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, StoppedUnderAWrapper,
    ::testing::Values(WrapperCase{"ShCommand", "sh -c '\"$ZARN\"; true'", false, true},
                      WrapperCase{"Script", "./wrapper", false, true},
                      WrapperCase{"Make", "make -s -f run.mk", false, true},
                      WrapperCase{"ShCommandBgThenFg", "sh -c '\"$ZARN\"; true'", true, true},
                      WrapperCase{"ShCommandOnEveryProcessor", "sh -c '\"$ZARN\"; true'", false,
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Started in the background while the shell's line editor holds the terminal, then brought to the
// foreground: the settings left are those the job had before, exactly. zarn saved the line
// editor's raw settings at its start and "restored" them: the next command of the job got Enter as
// ^M, without echo and with no end of input.
TEST(StartedInTheBackground, ThenFgLeavesTheSettingsTheJobHad) {
    constexpr int RUNS = 3;
    JobShell shell;
    shell.line("mkfifo go");
    std::set<pid_t> seen;
    for (int run = 1; run <= RUNS; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        shell.line(printSettings("before"));
        const std::optional<std::string> before = shell.valueOf("before");
        ASSERT_TRUE(before) << shell.recent();
        // The job waits on the fifo until the line editor holds the terminal, then starts zarn.
        const std::string started = "started-" + std::to_string(run);
        shell.line("(read -r _ < go; \"$ZARN\"; " + printSettings("after") +
                   ") & printf '<%s>\\n' " + started);
        ASSERT_TRUE(shell.expect("<" + started + ">")) << shell.recent();
        ASSERT_TRUE(waitFor([&] { return !(shell.settings().c_lflag & (ICANON | ECHO)); }, STEP))
            << "the line editor does not hold the terminal";
        int go = -1;
        ASSERT_TRUE(waitFor(
            [&] {
                return (go = open((shell.home().path() + "/go").c_str(),
                                  O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0;
            },
            STEP))
            << "the job does not read the fifo";
        ASSERT_EQ(write(go, "\n", 1), 1);
        close(go);
        const std::optional<pid_t> zarn = shell.newProcess("zarn", seen);
        ASSERT_TRUE(zarn) << shell.recent();
        seen.insert(*zarn);
        ASSERT_TRUE(waitFor([&] { return processState(*zarn) == 'T'; }, STEP)) << stateOf(*zarn);

        shell.line("fg");
        ASSERT_TRUE(waitFor([&] { return inKeyWait(shell, *zarn); }, STEP)) << stateOf(*zarn);
        shell.type("k");
        ASSERT_TRUE(shell.expect(NO_DISPLAY_LINE)) << "no window stage\n" << shell.recent();
        const std::optional<std::string> after = shell.valueOf("after");
        ASSERT_TRUE(after) << shell.recent();
        EXPECT_EQ(*after, *before) << "the settings the job had were not put back";
    }
}

}  // namespace
