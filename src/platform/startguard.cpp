// The terminal's signals and SIGTERM while the graphics library starts: taken by a thread of
// zarn's own, so that the library's handlers of them never run.
#include "platform/startguard.h"

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace {

const int GUARDED[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// The guard's thread runs a few system calls only.
constexpr size_t GUARD_STACK_SIZE = 64 * 1024;
// How long the guard waits for the main thread to be held before it ends the process all the same.
constexpr int HOLD_WAIT_SECONDS = 1;

// Sent by the guard to the main thread, to hold it still while the guard ends the process, and by
// the main thread to the guard, to end the guard. A real-time signal: the library leaves those
// alone.
int holdSignal() {
    return SIGRTMIN + 1;
}

pthread_t mainThread;
pthread_t guardThread;
bool guarding = false;
sigset_t maskBefore;
struct sigaction before[NSIG];  // the dispositions from before the guard, by signal number
sem_t held;

sigset_t guardedSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : GUARDED) sigaddset(&set, sig);
    return set;
}

// Whether one of this process's threads sent the signal (pthread_kill): SI_TKILL in a handler,
// SI_USER from glibc's sigwaitinfo, which folds the one into the other.
bool sentByThisProcess(const siginfo_t& info) {
    return (info.si_code == SI_TKILL || info.si_code == SI_USER) && info.si_pid == getpid();
}

// The main thread, held by the guard, stays here until the process ends: so nothing it runs (the
// library putting in its handlers) can come between the guard and the end. Sent from elsewhere,
// the signal has its default action.
void onHold(int sig, siginfo_t* info, void*) {
    if (!sentByThisProcess(*info)) {
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    sem_post(&held);
    sigset_t all;
    sigfillset(&all);
    for (;;) sigsuspend(&all);
}

// Ends the process by sig, its default action, with the main thread held first: the disposition
// set here must still be the one in place when the signal is delivered.
[[noreturn]] void endBySignal(int sig) {
    pthread_kill(mainThread, holdSignal());
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += HOLD_WAIT_SECONDS;
    while (sem_timedwait(&held, &deadline) != 0 && errno == EINTR) {
    }
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 +
          sig);  // not reached: the default action of every signal taken here ends the process
}

void* guard(void*) {
    sigset_t waited = guardedSet();
    sigaddset(&waited, holdSignal());
    for (;;) {
        siginfo_t info;
        const int sig = sigwaitinfo(&waited, &info);
        if (sig < 0) continue;
        if (sig == holdSignal() && sentByThisProcess(info)) return nullptr;  // released
        if (sig != holdSignal() && before[sig].sa_handler == SIG_IGN) continue;
        endBySignal(sig);
    }
}

bool startGuardThread() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, GUARD_STACK_SIZE);
    const bool started = pthread_create(&guardThread, &attributes, guard, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

}  // namespace

void guardStartSignals() {
    if (guarding) return;
    mainThread = pthread_self();
    sem_init(&held, 0, 0);
    // Blocked before the guard's thread starts, so that it and every later thread inherit the mask;
    // the main thread takes the hold signal again once the guard runs.
    sigset_t blocked = guardedSet();
    sigaddset(&blocked, holdSignal());
    pthread_sigmask(SIG_BLOCK, &blocked, &maskBefore);
    for (int sig : GUARDED) sigaction(sig, nullptr, &before[sig]);
    struct sigaction hold = {};
    hold.sa_sigaction = onHold;
    hold.sa_flags = SA_SIGINFO;
    sigemptyset(&hold.sa_mask);
    sigaction(holdSignal(), &hold, &before[holdSignal()]);
    if (!startGuardThread()) {
        // Without a thread to take them the signals must not stay blocked: as without a guard.
        sigaction(holdSignal(), &before[holdSignal()], nullptr);
        pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
        sem_destroy(&held);
        return;
    }
    sigset_t holdOnly;
    sigemptyset(&holdOnly);
    sigaddset(&holdOnly, holdSignal());
    pthread_sigmask(SIG_UNBLOCK, &holdOnly, nullptr);
    guarding = true;
}

void releaseStartSignals() {
    if (!guarding) return;
    guarding = false;
    // First the dispositions, so that a signal taken neither by the guard nor by them waits,
    // blocked, for the mask below.
    for (int sig : GUARDED) sigaction(sig, &before[sig], nullptr);
    pthread_kill(guardThread, holdSignal());
    pthread_join(guardThread, nullptr);
    sigaction(holdSignal(), &before[holdSignal()], nullptr);
    sem_destroy(&held);
    pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
}
