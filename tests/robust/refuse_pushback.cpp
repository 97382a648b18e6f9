// Runs a program on a system that refuses to push bytes into a terminal's input:
// `refuse_pushback EIO|EPERM program [argument...]`, the program in this process's place.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../refuse_pushback.h"

int main(int argc, char** argv) {
    constexpr int USAGE = 2, NO_FILTER = 126, NO_PROGRAM = 127;
    if (argc < 3) {
        std::fprintf(stderr, "usage: refuse_pushback EIO|EPERM program [argument...]\n");
        return USAGE;
    }
    const int error = std::strcmp(argv[1], "EPERM") == 0 ? EPERM : EIO;
    if (!refuseTerminalPushBack(error)) {
        std::perror("refuse_pushback: seccomp");
        return NO_FILTER;
    }
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    return NO_PROGRAM;
}
