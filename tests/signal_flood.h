// A flood of stop signals at a process, for the key wait's unit and end-to-end tests.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>

#include "process_state.h"

// Sends SIGTSTP again and again, each followed by SIGCONT when asked, until the flood is over or
// the process has ended. A handler that lets the next signal in before it has returned runs inside
// itself only when that signal comes within the few microseconds it takes, and signals sent back
// to back mostly find the last one still pending: so the flood goes in rounds, from back to back up
// to a few microseconds apart, each round far more signals than a stack holds signal frames (a few
// thousand). The spacing is kept by the clock; nothing here judges how long anything takes.
inline void floodWithStops(pid_t pid, bool withContinue) {
    using namespace std::chrono_literals;
    constexpr int SIGNALS_PER_ROUND = 30000;
    const std::chrono::nanoseconds spacings[] = {0ns, 100ns,  200ns, 400ns, 700ns,
                                                 1us, 1500ns, 2us,   3us};
    for (const std::chrono::nanoseconds spacing : spacings) {
        for (int i = 0; i < SIGNALS_PER_ROUND; ++i) {
            kill(pid, SIGTSTP);
            if (withContinue) kill(pid, SIGCONT);
            const auto next = std::chrono::steady_clock::now() + spacing;
            while (std::chrono::steady_clock::now() < next) {
            }
        }
        if (processState(pid) == 'Z') return;
    }
}
