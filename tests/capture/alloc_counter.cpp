// The replacement of the global operator new and delete behind the counters: plain malloc
// and free, counted on the thread that asked for it (large ones on every thread).
#include "capture/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

// Only the thread that made a CountAllocations has this flag set, so allocations on other threads
// never reach its count.
thread_local bool counting = false;
thread_local std::size_t counted = 0;
std::atomic<std::thread::id> failing_thread{};
std::atomic<std::size_t> failing_from{std::numeric_limits<std::size_t>::max()};
std::atomic<std::size_t> large_from{std::numeric_limits<std::size_t>::max()};
std::atomic<std::size_t> large_counted{0};

// Counting comes before the failure check, so an allocation that is then made to throw still
// counts.
void count(std::size_t size) {
    if (counting) ++counted;
    // With large_from at 4096, a 4096-byte new counts and a 4095-byte one does not; at the maximum
    // size_t nothing realistic counts.
    if (size >= large_from.load(std::memory_order_relaxed))
        large_counted.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(std::size_t size) {
    count(size);
    if (size >= failing_from.load(std::memory_order_relaxed) &&
        failing_thread.load(std::memory_order_relaxed) == std::this_thread::get_id())
        throw std::bad_alloc();
    // malloc(0) may return null, so a zero-size request asks for one byte and new still hands back
    // a usable pointer.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

// The nothrow forms count the same way but skip the injected failure, returning null only when
// malloc does.
void* allocate_nothrow(std::size_t size) noexcept {
    count(size);
    return std::malloc(size ? size : 1);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_nothrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_nothrow(size);
}
// Every form of new above gets its memory from malloc, so every delete form simply frees it.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace capturetest {

// Resets this thread's count, so each CountAllocations starts from zero.
CountAllocations::CountAllocations() {
    counted = 0;
    counting = true;
}
CountAllocations::~CountAllocations() { counting = false; }
std::size_t CountAllocations::allocations() const { return counted; }

// Saves the flag and restores it, so an AllowAllocations nested in a CountAllocations resumes
// counting when it ends.
AllowAllocations::AllowAllocations() : was_counting_(counting) { counting = false; }
AllowAllocations::~AllowAllocations() { counting = was_counting_; }

CountLargeAllocations::CountLargeAllocations(std::size_t bytes) {
    large_counted = 0;
    large_from = bytes;
}
CountLargeAllocations::~CountLargeAllocations() {
    large_from = std::numeric_limits<std::size_t>::max();
}
std::size_t CountLargeAllocations::allocations() const { return large_counted; }

// With bytes at 1 MiB, a 2 MiB new on `thread` throws while the same request on any other thread
// succeeds.
FailLargeAllocations::FailLargeAllocations(std::thread::id thread, std::size_t bytes) {
    failing_thread = thread;
    failing_from = bytes;
}
FailLargeAllocations::~FailLargeAllocations() {
    failing_from = std::numeric_limits<std::size_t>::max();
    failing_thread = std::thread::id{};
}

}  // namespace capturetest
