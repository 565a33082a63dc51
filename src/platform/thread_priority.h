#pragma once
// The scheduling priority of the calling thread, changed only as far as the system lets this user:
// a refusal is no error, the thread keeps the priority it had.

namespace platform {

// The calling thread's nice value (0 when it cannot be read).
int thread_nice();

// Makes the calling thread up to `steps` nice levels less nice than it is (as far as RLIMIT_NICE
// or the process's privileges allow). Returns the nice value it runs at afterwards.
int raise_thread_priority(int steps);

// Makes the calling thread `steps` nice levels nicer (never refused, up to 19).
void lower_thread_priority(int steps);

}  // namespace platform
