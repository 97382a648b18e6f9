// What /proc says about a waiting process: its state letter, and whether it sits in a read of its
// input with every signal sent to it taken. Shared by the key wait's unit and end-to-end tests.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>

// The process state letter of /proc/PID/stat: 'T' while stopped, 'Z' once ended; '?' when gone.
// Read by getline, which takes a process gone between the open and the read (ESRCH) as no text:
// a stream buffer's iterator throws there.
inline char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t end = text.rfind(')');
    return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

// Whether the process is blocked in a read of its standard input, or in a poll (which the key
// wait uses between the bytes of one key and on input that does not block), with no signal
// pending: it has taken every signal sent to it so far and waits for input again. A signal sent
// while a process is not yet in its read, or one it has not yet taken, makes this false, so a test
// that signals a wait can first make sure the wait is there, and afterwards that it is there again.
inline bool waitingForInput(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream call(dir + "/syscall");  // the system call's number and arguments, in hex
    long number = -1;
    std::string firstArgument;
    if (!(call >> number >> firstArgument)) return false;
    bool polling = number == SYS_ppoll;
#ifdef SYS_poll
    polling = polling || number == SYS_poll;
#endif
    if (!polling && !(number == SYS_read && firstArgument == "0x0")) return false;
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string key, mask;
        fields >> key >> mask;
        // SigPnd: pending for the thread; ShdPnd: for the process, where kill() puts a signal.
        if ((key == "SigPnd:" || key == "ShdPnd:") && std::stoull(mask, nullptr, 16) != 0) {
            return false;
        }
    }
    return true;
}
