// The benchmarks that need an X display (a frame with and without makePalette, which repaints
// the window): run in a child process of the benchmark under an Xvfb of its own.
#include "x11_bench.h"

#include <allegro.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/clock.h"
#include "platform/inputrecord.h"
#include "platform/windowcopy.h"
#include "platform/xkeys.h"
#include "run/app.h"
#include "scene.h"

namespace {

// Set for the child whose copy to the window is the library's.
constexpr const char* LIBRARY_COPY_VARIABLE = "ZARN_BENCH_LIBRARY_COPY";

// Wall time from a clock that never steps back, so only differences between two readings mean
// anything. runPairs gets it as `now` here in place of threadCpuNanos, because work done for a
// frame in the X server's process would not show in this thread's CPU time.
int64_t realNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Splits PATH at the colons and tests each directory for a file that may be executed. Empty
// entries are skipped, and an unset PATH counts as /usr/bin:/bin.
bool inPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Starts an Xvfb on the first free display; sets `display` to ":N".
bool startXvfb(pid_t& pid, std::string& display) {
    int ready[2];
    if (pipe(ready) != 0) return false;
    char screen[32], fd[16];
    std::snprintf(screen, sizeof screen, "%dx%dx24", X11_W, X11_H);
    // The write end keeps its number across the exec, so it can be passed as text on the command
    // line.
    std::snprintf(fd, sizeof fd, "%d", ready[1]);
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(ready[0]);
        const int devnull = open("/dev/null", O_RDWR);
        // Only descriptors 0 to 2 are redirected, which silences the server; the pipe's write end
        // must stay open for its answer.
        dup2(devnull, 0), dup2(devnull, 1), dup2(devnull, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        // Reached only if the exec failed. _exit skips the exit handlers and stdio buffers that
        // the fork copied from the parent.
        _exit(127);
    }
    // While the parent held this end open, a server that died early would give no end of file, and
    // the wait below would last its full 10 seconds.
    close(ready[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    // The loop takes one byte at a time, waiting up to 10 seconds for each, and ends at the
    // newline, end of file, a timeout or an error. An answer of "42" and a newline makes the
    // display ":42".
    struct pollfd wait = {ready[0], POLLIN, 0};
    char c;
    while (poll(&wait, 1, 10000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    if (number.empty()) {
        // No number means no usable server: it is ended and reaped here, and pid goes back to -1,
        // the value that stopXvfb ignores.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
        return false;
    }
    display = ":" + number;
    return true;
}

void stopXvfb(pid_t pid) {
    // The guard covers a run on an existing DISPLAY, where pid is still -1; kill(-1, ...) would
    // signal every process this user may signal.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Runs this executable as the X11 child on `display`; returns its result lines, or false.
bool runChild(const std::string& display, const std::vector<std::string>& flags, bool libraryCopy,
              std::string& output) {
    int res[2];
    if (pipe(res) != 0) return false;
    const std::string childOption = std::string(X11_CHILD_OPTION) + "=" + std::to_string(res[1]);
    std::vector<std::string> args = {"zarn_bench", childOption};
    args.insert(args.end(), flags.begin(), flags.end());
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(res[0]);
        setenv("DISPLAY", display.c_str(), 1);
        if (libraryCopy) setenv(LIBRARY_COPY_VARIABLE, "1", 1);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());  // this very executable, even if since rebuilt
        _exit(127);
    }
    close(res[1]);
    char buf[4096];
    ssize_t got;
    while ((got = read(res[0], buf, sizeof buf)) > 0) output.append(buf, got);
    close(res[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("x11 benchmarks failed: the child ended with status %d\n",
                    WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        return false;
    }
    return true;
}

}  // namespace

bool runX11Benchmarks(const std::vector<std::string>& flags, Results& results) {
    pid_t xvfb = -1;
    std::string display;
    const char* env = std::getenv("DISPLAY");
    if (inPath("Xvfb")) {
        if (!startXvfb(xvfb, display)) {
            std::printf("x11 benchmarks skipped: Xvfb did not start\n");
            return false;
        }
        std::printf("x11 benchmarks: on an Xvfb of their own at %s, screen %dx%dx24\n",
                    display.c_str(), X11_W, X11_H);
    } else if (env != nullptr && *env != '\0') {
        display = env;
        std::printf("x11 benchmarks: no Xvfb found, on DISPLAY=%s\n", display.c_str());
    } else {
        std::printf("x11 benchmarks skipped: no Xvfb found and DISPLAY is not set\n");
        return false;
    }
    // One child with zarn's own copy to the window, one with the library's.
    std::string output;
    bool ok = true;
    for (const bool libraryCopy : {false, true}) {
        if (ok) ok = runChild(display, flags, libraryCopy, output);
    }
    stopXvfb(xvfb);
    if (!ok) return false;
    // Lines "time NAME REAL_NS CPU_NS" and "pair NAME MEDIAN".
    std::istringstream lines(output);
    std::string kind, name;
    while (lines >> kind >> name) {
        if (kind == "time") {
            lines >> results.real[name] >> results.cpu[name];
        } else {
            double median;
            lines >> median;
            results.pairs[name] = {median};
        }
    }
    return true;
}

int x11ChildMain(int argc, char** argv, int resultFd, double pairMinTime, int pairRepetitions) {
    // The program's own start-up, as far as the frame loop: window, buffer, view, grey ramp,
    // keyboard and mouse drivers, cursor, the first map.
    RESX = X11_W;
    RESY = X11_H;
    const char* library = std::getenv(LIBRARY_COPY_VARIABLE);
    const bool libraryCopy = library != nullptr && *library != '\0';
    if (libraryCopy) keepLibraryCopy();
    initGraph();
    install_keyboard();
    if (!recordXKeys(libraryInput())) recordKeyboard();
    initMouse();
    generateMap();
    static FrameLoop loop;
    loop.start(programWorld(), screen, clockUnits);
    position_mouse(X11_W / 2, X11_H / 2 - 16);

    const std::string size = std::to_string(X11_W) + "x" + std::to_string(X11_H);
    const struct {
        const char* name;
        Position pos;
    } places[] = {{"start", START_POSITION}, {"covered", centredPosition(X11_W, X11_H)}};
    // One frame of the loop at a position, with a press of C (the next ramp) before it or not,
    // the tiles drawn by the raster code or through the library's calls.
    auto frame = [](Position pos, bool palette, bool library = false) {
        return Step([pos, palette, library] {
            loop.X = pos.X;
            loop.Y = pos.Y;
            if (palette) {
                libraryInput().onKey(KEY_C, clockUnits());
                libraryInput().onKey(KEY_C | SCANCODE_RELEASED, clockUnits());
            }
            view->throughLibrary = library;
            loop.frame();
            view->throughLibrary = false;
        });
    };
    // The library's bare copy of a finished buffer to the window: what every frame pays to be
    // seen through it, whatever it draws.
    const Step bareBlit = [] { blit(bufscr, screen, 0, 0, 0, 0, X11_W, X11_H); };
    frame(places[0].pos, false)();  // a finished frame in the buffer
    // With the library's copy: the frame against its bare blit. With zarn's own: the frames,
    // through the raster code and through the library's calls, and the cost of a palette.
    const std::string prefix = libraryCopy ? "x11/library-copy/" : "x11/";
    auto registerTimed = [](const std::string& name, const Step& step) {
        benchmark::RegisterBenchmark(name.c_str(),
                                     [step](benchmark::State& state) {
                                         step();  // untimed: start warm
                                         for (auto _ : state) step();
                                     })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->ComputeStatistics("min", leastOf);
    };
    if (libraryCopy) registerTimed(prefix + "blit/" + size, bareBlit);
    Results results;
    auto registerPair = [&](const std::string& name, const Step& numerator,
                            const Step& denominator) {
        std::vector<double>* samples = &results.pairs[name];
        benchmark::RegisterBenchmark(name.c_str(),
                                     [numerator, denominator, samples](benchmark::State& state) {
                                         runPairs(state, numerator, denominator, realNanos,
                                                  *samples);
                                     })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->MinTime(pairMinTime)
            ->Repetitions(pairRepetitions);
    };
    for (const auto& place : places) {
        const char* what[] = {"frame/", "frame+makePalette/", "libframe/"};
        for (const int kind : {0, 1, 2}) {  // frame, frame+makePalette, libframe
            if (libraryCopy && kind != 0) continue;
            registerTimed(prefix + what[kind] + size + "/" + place.name,
                          frame(place.pos, kind == 1, kind == 2));
        }
        const Step with = frame(place.pos, true), without = frame(place.pos, false);
        if (libraryCopy) {
            registerPair(prefix + "pair/frame:blit/" + size + "/" + place.name, without, bareBlit);
        } else {
            registerPair(prefix + "pair/frame+makePalette:frame/" + size + "/" + place.name, with,
                         without);
        }
    }
    if (!libraryCopy) {
        registerTimed(prefix + "makePalette/" + size, [] { makePalette(); });
    }

    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter(results);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::string lines;
    for (const auto& [name, realNs] : results.real) {
        char line[512];
        std::snprintf(line, sizeof line, "time %s %.1f %.1f\n", name.c_str(), realNs,
                      results.cpu[name]);
        lines += line;
    }
    for (const auto& entry : results.pairs) {
        const double median = results.pairMedian(entry.first);
        if (median < 0) continue;
        char line[512];
        std::snprintf(line, sizeof line, "pair %s %.6f\n", entry.first.c_str(), median);
        lines += line;
    }
    const char* p = lines.data();
    size_t left = lines.size();
    while (left > 0) {
        const ssize_t n = write(resultFd, p, left);
        if (n <= 0) break;
        p += n;
        left -= n;
    }
    close(resultFd);

    stopRecordingInput();
    stopXKeys();
    closeMouse();
    remove_keyboard();
    closeGraph();
    return 0;
}
