// A system that refuses to push bytes into a terminal's input (TIOCSTI), as kernels that forbid it
// to unprivileged processes do: a seccomp filter on the calling process and every program it runs.
#pragma once

#include <endian.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>

// From now on ioctl(fd, TIOCSTI, ...) fails with `error` and pushes nothing, in this process and in
// whatever it starts (EIO is what a kernel that forbids it answers, EPERM what it answers for a
// terminal that is not the caller's own); every other call goes through. False when the system
// takes no such filter.
inline bool refuseTerminalPushBack(int error) {
    // The kernel reads the request as a 32-bit number: only that half of the argument counts.
    constexpr unsigned REQUEST =
        offsetof(seccomp_data, args[1]) + (__BYTE_ORDER == __BIG_ENDIAN ? sizeof(__u32) : 0);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, REQUEST),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCSTI, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without privileges a filter is taken only from a process that can gain none by exec.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
