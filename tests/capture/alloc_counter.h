#pragma once
// Counts the allocations made through operator new on this thread while a CountAllocations
// lives (the test binary replaces the global operator new for this).
#include <cstddef>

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

}  // namespace capturetest
