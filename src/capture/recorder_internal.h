#pragma once
// Helpers shared by the engine's source files; not part of its interface.
#include <string>

namespace recorder {

// The wall clock in seconds: the clock of start_time and of every caption and badge deadline.
double wall_seconds();

}  // namespace recorder
