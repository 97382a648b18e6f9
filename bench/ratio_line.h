// The goal lines of a benchmark that is not Google Benchmark's: "ratio NAME VALUE goal <= GOAL"
// or "goal >= GOAL", as zarn_bench prints them, and a count of the goals met.
#pragma once

#include <cstdio>
#include <string>

class RatioLines {
  public:
    void atMost(const std::string& name, double value, double goal) {
        print(name, value, "<=", goal, value <= goal);
    }
    void atLeast(const std::string& name, double value, double goal) {
        print(name, value, ">=", goal, value >= goal);
    }
    void printSummary(const char* what) const {
        std::printf("%s: %d of %d\n", what, met_, judged_);
    }

  private:
    void print(const std::string& name, double value, const char* sense, double goal, bool met) {
        std::printf("ratio %s %.3f goal %s %g\n", name.c_str(), value, sense, goal);
        ++judged_;
        met_ += met;
    }
    int met_ = 0, judged_ = 0;
};
