// The frame-cost benchmark: every cost of a frame side by side at four sizes, outlines off and
// on, and the ratios that the performance goals are judged by.
//
// Usage: zarn_bench [--smoke] [--no-x11] [Google Benchmark flags]
//        zarn_bench --run NAME N   (N iterations of one benchmark outside Google Benchmark, for
//                                   callgrind: see instructions.sh)
//   --smoke   every benchmark briefly (a few iterations, a short sweep): checks that it runs,
//             judges nothing; also ZARN_BENCH_SMOKE=1 in the environment.
//   --no-x11  leaves out the benchmarks under X11 (makePalette).
//
// Each cost is its own benchmark (the table). Each ratio is a paired benchmark ("pair/..."):
// its iterations run the numerator and the denominator back to back and keep the ratio of the
// two times; the ratio line gives the median of those.
#include <allegro.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/frameconvert.h"
#include "results.h"
#include "run/app.h"
#include "scene.h"
#include "x11_bench.h"

// Runs `step` n times: the only function whose cost instructions.sh collects.
__attribute__((noinline)) void zarnBenchIterations(const Step& step, long n) {
    for (long i = 0; i < n; ++i) step();
}

namespace {

struct Options {
    bool smoke = false;
    bool x11 = true;
    int x11ChildFd = -1;
    std::string runName;  // --run: this benchmark alone, runCount times
    long runCount = 0;
    std::vector<std::string> flags;  // Google Benchmark's, defaults first
    // Of the paired benchmarks, whatever the flags: long enough repetitions for many pairs each.
    double pairMinTime = 0.05;
    int pairRepetitions = 20;
};

Options readOptions(int argc, char** argv) {
    Options o;
    const char* env = std::getenv("ZARN_BENCH_SMOKE");
    o.smoke = env != nullptr && *env != '\0' && std::strcmp(env, "0") != 0;
    std::vector<std::string> user;
    const std::string childPrefix = std::string(X11_CHILD_OPTION) + "=";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--smoke") {
            o.smoke = true;
        } else if (a == "--no-x11") {
            o.x11 = false;
        } else if (a == "--run" && i + 2 < argc) {
            o.runName = argv[i + 1];
            o.runCount = std::atol(argv[i + 2]);
            i += 2;
        } else if (a.rfind(childPrefix, 0) == 0) {
            o.x11ChildFd = std::atoi(a.c_str() + childPrefix.size());
        } else {
            user.push_back(a);
        }
    }
    // Many short repetitions in random order, so that no benchmark meets only one mood of the
    // machine.
    if (o.smoke) {
        o.flags = {"--benchmark_min_time=0.0001", "--benchmark_repetitions=1"};
        o.pairMinTime = 0.0001;
        o.pairRepetitions = 1;
    } else {
        o.flags = {"--benchmark_min_time=0.01", "--benchmark_repetitions=20",
                   "--benchmark_enable_random_interleaving=true"};
    }
    o.flags.insert(o.flags.end(), user.begin(), user.end());
    return o;
}

// argv for Google Benchmark: the program's name, then the flags.
std::vector<char*> benchmarkArgv(char* program, std::vector<std::string>& flags) {
    std::vector<char*> argv = {program};
    for (std::string& f : flags) argv.push_back(f.data());
    argv.push_back(nullptr);
    return argv;
}

const char* gridName(bool grid) {
    return grid ? "grid-on" : "grid-off";
}

std::string nameOf(const char* what, const Scene& s, const std::string& place, bool grid) {
    return std::string(what) + "/" + s.size.name + "/" + place + "/" + gridName(grid);
}

[[noreturn]] void stop(const std::string& what) {
    std::fprintf(stderr, "zarn_bench: %s\n", what.c_str());
    std::exit(1);
}

// A benchmark: prepare() sets it up and returns the work of one iteration.
struct Case {
    std::string name;
    std::function<Step()> prepare;
    std::string label;
};

// A ratio's benchmark: prepare() returns the numerator's and the denominator's iteration.
struct PairCase {
    std::string name;
    std::function<std::pair<Step, Step>()> prepare;
};

// One frame of the program's frame loop over a scene at a position, the pointer placed so that
// the picked point is the bitmap's centre; with `library`, the tiles drawn through the library's
// calls. Each iteration points the program's globals at its scene, so frames of different
// scenes can alternate.
Step frameStep(const Scene* s, bool grid, Position pos, bool library = false,
               void (*present)(BITMAP*, BITMAP*) = nullptr) {
    s->activate(grid, library);
    auto loop = std::make_shared<FrameLoop>();
    FrameWorld world = programWorld();
    if (present != nullptr) world.present = present;
    loop->start(world, s->out, clockUnits);
    loop->X = pos.X;
    loop->Y = pos.Y;
    return [s, grid, loop, library] {
        s->activate(grid, library);
        mouse_x = s->size.w / 2;
        mouse_y = s->size.h / 2 - 16;
        loop->frame();
    };
}

// The frame's pixels at the least cost: clear, the library calls listed beforehand, blit.
Step fillsStep(const Scene* s, std::shared_ptr<const std::vector<DrawOp>> ops) {
    return [s, ops] {
        clear_bitmap(s->buf);
        drawOps(s->buf, *ops);
        blit(s->buf, s->out, 0, 0, 0, 0, s->size.w, s->size.h);
    };
}

// The window's 32-bit pixels, as zarn's copy writes them into a shared image (page-aligned, a
// row of the frame's width), and a second such image for the memcpy that the copy is held to.
struct WindowBytes {
    static constexpr size_t PAGE = 4096;
    uint8_t* image = nullptr;
    uint8_t* other = nullptr;
    PixelTable table;
    size_t bytes = 0;
};
WindowBytes windowBytes;

void makeWindowBytes(int w, int h) {
    windowBytes.bytes = static_cast<size_t>(w) * h * 4;
    const size_t rounded =
        (windowBytes.bytes + WindowBytes::PAGE - 1) / WindowBytes::PAGE * WindowBytes::PAGE;
    windowBytes.image = static_cast<uint8_t*>(std::aligned_alloc(WindowBytes::PAGE, rounded));
    windowBytes.other = static_cast<uint8_t*>(std::aligned_alloc(WindowBytes::PAGE, rounded));
    std::memset(windowBytes.image, 0, rounded);
    std::memset(windowBytes.other, 1, rounded);
    PALETTE grey;
    for (int i = 0; i < PAL_SIZE; ++i)
        grey[i] = {static_cast<unsigned char>(i / 4), static_cast<unsigned char>(i / 4),
                   static_cast<unsigned char>(i / 4), 0};
    windowBytes.table = pixelTable(grey, PixelLayout());
}

void freeWindowBytes() {
    std::free(windowBytes.image);
    std::free(windowBytes.other);
    windowBytes = WindowBytes();
}

// The frame's copy to the window as zarn's own copy makes it, short of the server's part: the
// conversion into the image; and a frame shown nowhere.
void copyToWindowBytes(BITMAP* frame, BITMAP*) {
    convertFrame(frame, windowBytes.table, windowBytes.image, frame->w * 4);
}
void showNowhere(BITMAP*, BITMAP*) {}

// The copy of a finished frame, and a memcpy of as many bytes of the window's.
Step copyStep(const Scene* s) {
    return [s] { copyToWindowBytes(s->buf, nullptr); };
}
Step windowMemcpyStep(const Scene* s) {
    return [s] {
        const size_t n = static_cast<size_t>(s->size.w) * s->size.h * 4;
        std::memcpy(windowBytes.other, windowBytes.image, n);
        benchmark::ClobberMemory();
    };
}

// The palette index that the floor writes.
constexpr int FLOOR_COLOUR = 127;

// A frame's floor: clear, a memset of exactly the pixels its faces cover (listed beforehand),
// blit.
Step floorStep(const Scene* s, std::shared_ptr<const std::vector<PixelRun>> runs) {
    return [s, runs] {
        clear_bitmap(s->buf);
        for (const PixelRun& r : *runs) std::memset(s->buf->line[r.y] + r.x, FLOOR_COLOUR, r.n);
        blit(s->buf, s->out, 0, 0, 0, 0, s->size.w, s->size.h);
    };
}

// MapView::render alone, through the raster code or through the library's calls.
Step renderStep(const Scene* s, bool grid, Position pos, bool library = false) {
    return [s, grid, pos, library] {
        s->activate(grid, library);
        s->view->render(pos.X, pos.Y);
    };
}

// The picture that render draws at a position on a cleared buffer.
void renderPicture(const Scene& s, bool grid, Position pos, bool library) {
    s.activate(grid, library);
    clear_bitmap(s.buf);
    s.view->render(pos.X, pos.Y);
    s.activate(grid);
}

// The raster code must draw the library's picture, pixel for pixel, or no time means anything.
void checkExact(const Scene& s, bool grid, Position pos) {
    BITMAP* expected = create_bitmap(s.size.w, s.size.h);
    renderPicture(s, grid, pos, true);
    blit(s.buf, expected, 0, 0, 0, 0, s.size.w, s.size.h);
    renderPicture(s, grid, pos, false);
    const bool same = samePixels(s.buf, expected);
    destroy_bitmap(expected);
    if (!same) {
        stop("FAILED: " + std::string(s.size.name) + " at " + positionName(pos) + ", " +
             gridName(grid) +
             ": the raster code's frame differs from the library's; nothing was timed");
    }
}

// The pixels that the faces of the frame at a position cover.
std::vector<PixelRun> coveredRuns(const Scene& s, bool grid, Position pos) {
    renderPicture(s, grid, pos, false);
    return paintedRuns(s.buf);
}

// Goal of render / library-render: outlines cost the raster code relatively more than fills,
// and the largest size spends relatively more in memory.
double renderGoal(const Size& size, bool grid) {
    const bool largest = size.w >= 3840;
    if (grid) return largest ? 0.45 : 0.35;
    return largest ? 0.35 : 0.25;
}

// The reference lists must draw exactly the picture that render draws, or their costs would
// mean nothing.
void checkReference(const Scene& s, bool grid, Position pos, const std::vector<DrawOp>& ops,
                    const char* what) {
    s.activate(grid);
    BITMAP* expected = create_bitmap(s.size.w, s.size.h);
    clear_bitmap(s.buf);
    s.view->render(pos.X, pos.Y);
    blit(s.buf, expected, 0, 0, 0, 0, s.size.w, s.size.h);
    clear_bitmap(s.buf);
    drawOps(s.buf, ops);
    const bool same = samePixels(s.buf, expected);
    destroy_bitmap(expected);
    if (!same) {
        stop(std::string(s.size.name) + " at " + positionName(pos) + ", " + gridName(grid) +
             ": the " + what + " list does not draw render's picture");
    }
}

struct Candidate {
    Position pos;
    int64_t ns;
};

// Times one frame at each position (CPU time, the least of `tries`), costliest first.
void timeFrames(const Scene& s, bool grid, std::vector<Candidate>& cands, int tries) {
    for (Candidate& c : cands) {
        const Step frame = frameStep(&s, grid, c.pos);
        c.ns = INT64_MAX;
        for (int i = 0; i < tries; ++i) {
            const int64_t t0 = threadCpuNanos();
            frame();
            c.ns = std::min(c.ns, threadCpuNanos() - t0);
        }
    }
    std::sort(cands.begin(), cands.end(),
              [](const Candidate& a, const Candidate& b) { return a.ns > b.ns; });
}

// The costliest positions of the sweep: every position timed once (noise only adds time, so a
// costly position cannot hide), the costliest again with more tries, and the top few kept for
// the benchmark proper.
std::vector<Candidate> screenSweep(const Scene& s, bool grid, const std::vector<Position>& ps,
                                   size_t rescreen, size_t keep) {
    const Step warm = frameStep(&s, grid, s.covered);
    for (int i = 0; i < 3; ++i) warm();
    std::vector<Candidate> cands;
    for (Position p : ps) cands.push_back({p, 0});
    timeFrames(s, grid, cands, 1);
    const int64_t cheapest = cands.back().ns;
    cands.resize(std::min(cands.size(), rescreen));
    timeFrames(s, grid, cands, 5);
    cands.resize(std::min(cands.size(), keep));
    std::printf("sweep %s %s: %zu positions, one frame %.0f to %.0f us; costliest:", s.size.name,
                gridName(grid), ps.size(), cheapest / 1e3, cands.front().ns / 1e3);
    for (const Candidate& c : cands) {
        std::printf(" %s %.0f us", positionName(c.pos).c_str(), c.ns / 1e3);
    }
    std::printf("\n");
    return cands;
}

// NAME = the median ratio of a paired benchmark (the largest of several, when there are
// several); a goal of 0 or less: measured, not judged.
struct Ratio {
    std::string name;
    std::vector<std::string> pairs;
    double goal;
};

double valueOf(const Ratio& r, const Results& results) {
    double value = -1;
    for (const std::string& p : r.pairs) value = std::max(value, results.pairMedian(p));
    return value;
}

void printRatios(const std::vector<Ratio>& ratios, const std::vector<Ratio>& bounds,
                 const Results& results) {
    int met = 0, judged = 0;
    std::printf("\n");
    for (const Ratio& r : ratios) {
        const double value = valueOf(r, results);
        if (value < 0) continue;
        if (r.goal <= 0) {
            std::printf("ratio %s %.3f (measured, no goal)\n", r.name.c_str(), value);
            continue;
        }
        std::printf("ratio %s %.3f goal <= %g\n", r.name.c_str(), value, r.goal);
        ++judged;
        met += value <= r.goal;
    }
    std::printf("goals met: %d of %d\n", met, judged);
    for (const Ratio& b : bounds) {
        const double value = valueOf(b, results);
        if (value >= 0)
            std::printf("bound %s >= %.3f (%s)\n", b.name.c_str(), value, b.pairs[0].c_str());
    }
}

// Parses "frame/SIZE/(X,Y)/grid-on|off", a frame at any position (for --run).
bool parseFrameAt(const std::string& name, const std::vector<Scene>& scenes, Case& out) {
    char size[32], grid[16];
    Position p;
    if (std::sscanf(name.c_str(), "frame/%31[^/]/(%d,%d)/%15s", size, &p.X, &p.Y, grid) != 4) {
        return false;
    }
    for (const Scene& s : scenes) {
        if (std::strcmp(s.size.name, size) == 0) {
            const Scene* sp = &s;
            const bool on = std::strcmp(grid, "grid-on") == 0;
            out = {name, [sp, on, p] { return frameStep(sp, on, p); }, ""};
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = readOptions(argc, argv);
    std::vector<std::string> childFlags = options.flags;
    if (options.smoke) childFlags.push_back("--smoke");
    std::vector<char*> bmArgv = benchmarkArgv(argv[0], options.flags);
    int bmArgc = static_cast<int>(bmArgv.size()) - 1;
    if (options.x11ChildFd >= 0) {
        return x11ChildMain(bmArgc, bmArgv.data(), options.x11ChildFd, options.pairMinTime,
                            options.pairRepetitions);
    }
    const bool runOne = !options.runName.empty();

    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) stop("cannot start the library");
    set_color_depth(8);
    // The first map: the run's first tick count, 0, seeds the generator.
    generateMap();
    std::vector<int> firstMap;
    for (int i = 0; i < map.cornersX * map.cornersY; ++i) firstMap.push_back(map.elems[i].height);
    auto restoreFirstMap = [firstMap] {
        for (size_t i = 0; i < firstMap.size(); ++i) map.elems[i].height = firstMap[i];
    };
    initMouse();  // the cursor sprite; no mouse driver starts without a display

    std::vector<Scene> scenes;
    scenes.reserve(4);
    for (const Size& size : SIZES) scenes.push_back(makeScene(size));
    if (!runOne) {
        for (const Scene& s : scenes) {
            std::printf("%s: covered position %s, where the map covers %.1f%% of the bitmap\n",
                        s.size.name, positionName(s.covered).c_str(), 100 * s.coveredShare);
        }
    }
    // The sweep is screened only when its benchmarks are to run.
    const bool sweeping = !runOne || options.runName.rfind("sweep/", 0) == 0;
    const std::vector<Position> sweep = sweepPositions(options.smoke ? 40 : 1000);
    const size_t rescreen = options.smoke ? 4 : 30, keep = options.smoke ? 1 : 3;

    std::vector<Case> cases;
    std::vector<PairCase> pairs;
    std::vector<Ratio> ratios;
    std::vector<Ratio> bounds;  // the least a ratio can be on this library
    for (const Scene& sc : scenes) {
        const Scene* s = &sc;
        const struct {
            const char* name;
            Position pos;
        } places[] = {{"start", START_POSITION}, {"covered", s->covered}};
        for (const bool grid : {false, true}) {
            for (const auto& place : places) {
                const Position pos = place.pos;
                if (!runOne) checkExact(*s, grid, pos);
                auto fills = std::make_shared<const std::vector<DrawOp>>(
                    pictureOps(map, s->size.w, s->size.h, pos, grid, true));
                if (!runOne) checkReference(*s, grid, pos, *fills, "fills-only");
                auto covered =
                    std::make_shared<const std::vector<PixelRun>>(coveredRuns(*s, grid, pos));
                const std::string tail =
                    std::string(s->size.name) + ":" + place.name + ":" + gridName(grid);
                cases.push_back({nameOf("frame", *s, place.name, grid),
                                 [s, grid, pos] { return frameStep(s, grid, pos); }, ""});
                cases.push_back({nameOf("libframe", *s, place.name, grid),
                                 [s, grid, pos] { return frameStep(s, grid, pos, true); }, ""});
                cases.push_back({nameOf("fills", *s, place.name, grid),
                                 [s, fills] { return fillsStep(s, fills); },
                                 std::to_string(fills->size()) + " calls"});
                cases.push_back({nameOf("floor", *s, place.name, grid),
                                 [s, covered] { return floorStep(s, covered); },
                                 std::to_string(covered->size()) + " runs"});
                cases.push_back({nameOf("render", *s, place.name, grid),
                                 [s, grid, pos] { return renderStep(s, grid, pos); }, ""});
                cases.push_back({nameOf("librender", *s, place.name, grid),
                                 [s, grid, pos] { return renderStep(s, grid, pos, true); }, ""});
                const std::string render = nameOf("pair/render:librender", *s, place.name, grid);
                pairs.push_back({render, [s, grid, pos] {
                                     return std::make_pair(renderStep(s, grid, pos),
                                                           renderStep(s, grid, pos, true));
                                 }});
                ratios.push_back(
                    {"render/library-render:" + tail, {render}, renderGoal(s->size, grid)});
                const std::string floor = nameOf("pair/frame:floor", *s, place.name, grid);
                pairs.push_back({floor, [s, grid, pos, covered] {
                                     return std::make_pair(frameStep(s, grid, pos),
                                                           floorStep(s, covered));
                                 }});
                ratios.push_back({"frame/floor:" + tail, {floor}, 5});
            }
            if (!sweeping) continue;
            // The sweep's costliest positions, each against the covered one.
            Ratio worst{
                "sweep-worst/covered:" + std::string(s->size.name) + ":" + gridName(grid), {}, 1.1};
            int k = 0;
            for (const Candidate& c : screenSweep(*s, grid, sweep, rescreen, keep)) {
                const std::string tail =
                    std::string(s->size.name) + "/" + gridName(grid) + "/" + std::to_string(++k);
                const Position pos = c.pos, covered = s->covered;
                checkExact(*s, grid, pos);
                cases.push_back({"sweep/" + tail,
                                 [s, grid, pos] { return frameStep(s, grid, pos); },
                                 positionName(pos)});
                pairs.push_back({"pair/sweep:covered/" + tail, [s, grid, pos, covered] {
                                     return std::make_pair(frameStep(s, grid, pos),
                                                           frameStep(s, grid, covered));
                                 }});
                worst.pairs.push_back("pair/sweep:covered/" + tail);
            }
            ratios.push_back(worst);
        }
        for (const auto& place : places) {
            const Position pos = place.pos;
            const struct {
                const char* name;
                int x, y;
            } points[] = {{"centre", s->size.w / 2, s->size.h / 2},
                          {"bottom", s->size.w / 2, s->size.h - 1}};
            for (const auto& pt : points) {
                const int x = pt.x, y = pt.y;
                int col, row;
                s->view->getMapPos(pos.X, pos.Y, x, y, col, row);
                cases.push_back(
                    {std::string("getMapPos/") + s->size.name + "/" + place.name + "/" + pt.name,
                     [s, pos, x, y] {
                         return Step([s, pos, x, y] {
                             int c, r;
                             s->view->getMapPos(pos.X, pos.Y, x, y, c, r);
                             benchmark::DoNotOptimize(c);
                         });
                     },
                     "picks (" + std::to_string(col) + "," + std::to_string(row) + ")"});
            }
        }
    }

    // The copy to the window against a memcpy of the window's bytes, and the frame with the copy
    // against the frame shown nowhere, at the three sizes of the window that matter most.
    makeWindowBytes(SIZES[3].w, SIZES[3].h);
    for (const Scene& sc : scenes) {
        const Scene* s = &sc;
        if (s->size.w == 1280) continue;  // 1280 x 1024 lies between 640 x 480 and 1920 x 1080
        const Position pos = s->covered;
        const std::string copy = std::string("pair/copy:memcpy/") + s->size.name;
        pairs.push_back({copy, [s] { return std::make_pair(copyStep(s), windowMemcpyStep(s)); }});
        ratios.push_back({std::string("copy/window-memcpy:") + s->size.name,
                          {copy},
                          s->size.w >= 1920 ? 1.5 : 0});
        const std::string framed =
            std::string("pair/frame+copy:frame/") + s->size.name + "/covered";
        pairs.push_back({framed, [s, pos] {
                             return std::make_pair(
                                 frameStep(s, false, pos, false, copyToWindowBytes),
                                 frameStep(s, false, pos, false, showNowhere));
                         }});
        ratios.push_back(
            {std::string("frame+copy/frame:") + s->size.name + ":covered", {framed}, 0});
        cases.push_back({std::string("copy/") + s->size.name, [s] { return copyStep(s); },
                         wideConvertAvailable() ? "64 pixels a step" : "one pixel a step"});
        cases.push_back({std::string("window-memcpy/") + s->size.name,
                         [s] { return windowMemcpyStep(s); }, ""});
    }

    const Scene* small = &scenes[0];
    const Scene* large = &scenes[3];
    for (const bool grid : {false, true}) {
        const std::string pair = std::string("pair/covered:covered/") + large->size.name + ":" +
                                 small->size.name + "/" + gridName(grid);
        pairs.push_back({pair, [large, small, grid] {
                             return std::make_pair(frameStep(large, grid, large->covered),
                                                   frameStep(small, grid, small->covered));
                         }});
        ratios.push_back({std::string("covered-") + large->size.name + "/covered-" +
                              small->size.name + ":" + gridName(grid),
                          {pair},
                          1.1 * 27});
    }
    // A pick against the frame it belongs to, at 640 x 480 where the frame is cheapest: the pick
    // of the bitmap's centre at the covered position.
    {
        const Position pos = small->covered;
        const int x = small->size.w / 2, y = small->size.h / 2;
        const std::string pair =
            std::string("pair/getMapPos:frame/") + small->size.name + "/covered/centre";
        pairs.push_back({pair, [small, pos, x, y] {
                             const Step pick([small, pos, x, y] {
                                 int c, r;
                                 small->view->getMapPos(pos.X, pos.Y, x, y, c, r);
                                 benchmark::DoNotOptimize(c);
                             });
                             return std::make_pair(pick, frameStep(small, false, pos));
                         }});
        ratios.push_back(
            {std::string("getMapPos/frame:") + small->size.name + ":covered", {pair}, 0.05});
    }
    cases.push_back({"generateMap",
                     [restoreFirstMap] {
                         return Step([restoreFirstMap] {
                             generateMap();
                             restoreFirstMap();
                         });
                     },
                     "with the first map put back"});

    if (runOne) {
        Case one;
        auto it = std::find_if(cases.begin(), cases.end(),
                               [&](const Case& c) { return c.name == options.runName; });
        if (it != cases.end()) {
            one = *it;
        } else if (!parseFrameAt(options.runName, scenes, one)) {
            stop("no benchmark named " + options.runName);
        }
        {
            const Step step = one.prepare();
            zarnBenchIterations(step, options.runCount);
        }
        std::printf("%s: %ld iterations\n", one.name.c_str(), options.runCount);
        cases.clear();
        pairs.clear();
        for (Scene& s : scenes) releaseScene(s);
        freeWindowBytes();
        return 0;
    }

    Results results;
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark(c.name.c_str(),
                                     [c](benchmark::State& state) {
                                         if (!c.label.empty()) state.SetLabel(c.label);
                                         const Step step = c.prepare();
                                         step();  // untimed: whatever ran before, start warm
                                         for (auto _ : state) step();
                                     })
            ->Unit(benchmark::kMicrosecond)
            ->ComputeStatistics("min", leastOf);
    }
    for (const PairCase& p : pairs) {
        std::vector<double>* samples = &results.pairs[p.name];
        benchmark::RegisterBenchmark(p.name.c_str(),
                                     [p, samples](benchmark::State& state) {
                                         const auto [numerator, denominator] = p.prepare();
                                         runPairs(state, numerator, denominator, threadCpuNanos,
                                                  *samples);
                                     })
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(options.pairMinTime)
            ->Repetitions(options.pairRepetitions);
    }
    benchmark::Initialize(&bmArgc, bmArgv.data());
    RecordingReporter reporter(results);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    if (options.x11) runX11Benchmarks(childFlags, results);
    const std::string x11 = std::to_string(X11_W) + "x" + std::to_string(X11_H);
    for (const char* place : {"start", "covered"}) {
        ratios.push_back({"frame/blit:x11:" + x11 + ":" + place,
                          {"x11/library-copy/pair/frame:blit/" + x11 + "/" + place},
                          1.35});
        ratios.push_back({"frame+makePalette/frame:x11:" + x11 + ":" + place,
                          {"x11/pair/frame+makePalette:frame/" + x11 + "/" + place},
                          1.5});
    }

    benchmark::ClearRegisteredBenchmarks();
    cases.clear();
    pairs.clear();
    for (Scene& s : scenes) releaseScene(s);
    freeWindowBytes();
    destroy_bitmap(cursor);
    cursor = nullptr;

    printRatios(ratios, bounds, results);
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    std::printf("(%s%s; each ratio the median of its pairs, in CPU time; x11 in real time)\n", date,
                options.smoke ? ", smoke run: the times mean nothing" : "");
    return 0;
}
