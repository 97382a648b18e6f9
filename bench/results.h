// Benchmark results: the time per iteration of each benchmark, the paired measurements that the
// ratios are taken from, and the console report (only median and least when repeated).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// One iteration of a benchmark.
using Step = std::function<void()>;

struct Results {
    // Least CPU and real time per iteration, in nanoseconds, over the repetitions.
    std::map<std::string, double> cpu, real;
    // Of each paired benchmark: numerator time / denominator time, one value per pair.
    std::map<std::string, std::vector<double>> pairs;

    // The median of a paired benchmark's ratios, or a negative number when it did not run.
    double pairMedian(const std::string& name) const {
        const auto it = pairs.find(name);
        if (it == pairs.end() || it->second.empty()) return -1;
        std::vector<double> v = it->second;
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    }
};

// The least of the repetitions, as a statistic for Google Benchmark's report.
inline double leastOf(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// The body of a paired benchmark: each iteration runs the numerator and the denominator once,
// back to back (in alternating order, after one untimed run of each), and appends the ratio of
// their times to `samples`. Both sides of every ratio thus meet the same state of the machine,
// which on a shared, noisy machine moves from one moment to the next. `now` reads the clock in
// nanoseconds.
inline void runPairs(benchmark::State& state, const Step& numerator, const Step& denominator,
                     int64_t (*now)(), std::vector<double>& samples) {
    // Both sides once untimed first: whatever ran before, the pairs start warm.
    numerator();
    denominator();
    std::vector<double> mine;
    bool numeratorFirst = true;
    for (auto _ : state) {
        int64_t tn, td;
        const int64_t t0 = now();
        (numeratorFirst ? numerator : denominator)();
        const int64_t t1 = now();
        (numeratorFirst ? denominator : numerator)();
        const int64_t t2 = now();
        tn = numeratorFirst ? t1 - t0 : t2 - t1;
        td = numeratorFirst ? t2 - t1 : t1 - t0;
        if (td > 0) mine.push_back(static_cast<double>(tn) / td);
        numeratorFirst = !numeratorFirst;
    }
    samples.insert(samples.end(), mine.begin(), mine.end());
    if (!mine.empty()) {
        std::nth_element(mine.begin(), mine.begin() + mine.size() / 2, mine.end());
        state.counters["ratio"] = mine[mine.size() / 2];
    }
}

// Shows runs on the console and records every repetition's times into `results`. When a
// benchmark is repeated, only its median and least ("min", see leastOf) are shown.
class RecordingReporter : public benchmark::ConsoleReporter {
  public:
    explicit RecordingReporter(Results& results) : results_(results) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            const bool iteration = run.run_type == Run::RT_Iteration;
            if (iteration && !run.error_occurred) record(run);
            if (iteration ? run.repetitions <= 1 : shownAggregate(run.aggregate_name)) {
                shown.push_back(run);
            }
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

  private:
    static bool shownAggregate(const std::string& name) {
        return name == "median" || name == "min";
    }

    static double toNanos(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond:
                return 1;
            case benchmark::kMicrosecond:
                return 1e3;
            case benchmark::kMillisecond:
                return 1e6;
            case benchmark::kSecond:
                return 1e9;
        }
        return 1;
    }

    void record(const Run& run) {
        const std::string name = run.run_name.function_name;
        const double scale = toNanos(run.time_unit);
        keepLeast(results_.cpu, name, run.GetAdjustedCPUTime() * scale);
        keepLeast(results_.real, name, run.GetAdjustedRealTime() * scale);
    }

    static void keepLeast(std::map<std::string, double>& table, const std::string& name,
                          double value) {
        const auto it = table.find(name);
        if (it == table.end() || value < it->second) table[name] = value;
    }

    Results& results_;
};
