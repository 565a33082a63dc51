#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

// Linux takes a thread id for PRIO_PROCESS and changes that one thread only.
id_t this_thread_id() { return static_cast<id_t>(::syscall(SYS_gettid)); }

// -1 is a valid nice value, so only errno tells a failed reading.
bool current_nice(id_t tid, int& nice) {
    errno = 0;
    nice = ::getpriority(PRIO_PROCESS, tid);
    return errno == 0;
}

}  // namespace

int thread_nice() {
    int nice = 0;
    return current_nice(this_thread_id(), nice) ? nice : 0;
}

int raise_thread_priority(int steps) {
    const id_t tid = this_thread_id();
    int now = 0;
    if (!current_nice(tid, now)) return 0;
    const int wanted = std::max(now - steps, -20);
    if (wanted >= now) return now;
    if (::setpriority(PRIO_PROCESS, tid, wanted) == 0) return wanted;
    // An ordinary user may go down to 20 - RLIMIT_NICE, when that is set at all.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NICE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return now;
    const int floor = 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
    const int allowed = std::max(wanted, floor);
    if (allowed < now && ::setpriority(PRIO_PROCESS, tid, allowed) == 0) return allowed;
    return now;
}

void lower_thread_priority(int steps) {
    const id_t tid = this_thread_id();
    int now = 0;
    if (current_nice(tid, now)) ::setpriority(PRIO_PROCESS, tid, std::min(now + steps, 19));
}

}  // namespace platform
