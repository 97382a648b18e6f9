// Swaps two paths in one step (renameat2 with RENAME_EXCHANGE), once or over and over, as someone
// who may write the folder holding them would swap a folder for a link while make uninstall runs.
// Usage: exchange A B          swaps them once
//        exchange --loop A B   swaps them until it is sent SIGTERM, leaving them swapped an even
//                              number of times (as they were), or until one of them is gone
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <cerrno>

namespace {

volatile sig_atomic_t stopAsked = 0;

void askStop(int) {
    stopAsked = 1;
}

// Swaps the paths: 0, or the errno of the failure, said in a line unless one of them is gone.
int swapPaths(const char* a, const char* b) {
    if (renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0) return 0;
    const int error = errno;
    if (error != ENOENT) fprintf(stderr, "exchange %s %s: %s\n", a, b, strerror(error));
    return error;
}

}  // namespace

int main(int argc, char** argv) {
    const bool loop = argc == 4 && strcmp(argv[1], "--loop") == 0;
    if (argc != 3 && !loop) {
        fprintf(stderr, "usage: exchange [--loop] A B\n");
        return 2;
    }
    const char* a = argv[argc - 2];
    const char* b = argv[argc - 1];
    if (!loop) return swapPaths(a, b) == 0 ? 0 : 1;

    struct sigaction action = {};
    action.sa_handler = askStop;
    sigaction(SIGTERM, &action, nullptr);
    // Stops only after an even number of swaps, so that the paths end as they began. make
    // uninstall removing the folder ends the loop too, and is no failure of it.
    for (unsigned long swaps = 0; !stopAsked || swaps % 2 != 0; ++swaps) {
        const int error = swapPaths(a, b);
        if (error != 0) return error == ENOENT ? 0 : 1;
    }
    return 0;
}
