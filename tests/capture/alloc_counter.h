#pragma once
// Counts the allocations made through operator new on this thread while a CountAllocations
// lives (the test binary replaces the global operator new for this).
#include <cstddef>
#include <thread>

namespace capturetest {

class CountAllocations {
  public:
    CountAllocations();
    ~CountAllocations();
    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;
    std::size_t allocations() const;
};

// Inside a CountAllocations: what runs while this lives is not counted.
class AllowAllocations {
  public:
    AllowAllocations();
    ~AllowAllocations();
    AllowAllocations(const AllowAllocations&) = delete;
    AllowAllocations& operator=(const AllowAllocations&) = delete;

  private:
    bool was_counting_;
};

// While it lives, counts the allocations of at least `bytes` made through operator new on every
// thread: memory a worker thread asks for anew while it goes on.
class CountLargeAllocations {
  public:
    explicit CountLargeAllocations(std::size_t bytes);
    ~CountLargeAllocations();
    CountLargeAllocations(const CountLargeAllocations&) = delete;
    CountLargeAllocations& operator=(const CountLargeAllocations&) = delete;
    std::size_t allocations() const;
};

// While it lives, every allocation of at least `bytes` that `thread` makes through operator new
// throws std::bad_alloc, as when memory runs out; smaller ones still succeed.
class FailLargeAllocations {
  public:
    FailLargeAllocations(std::thread::id thread, std::size_t bytes);
    ~FailLargeAllocations();
    FailLargeAllocations(const FailLargeAllocations&) = delete;
    FailLargeAllocations& operator=(const FailLargeAllocations&) = delete;
};

}  // namespace capturetest
