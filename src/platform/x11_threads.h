#pragma once
// Process set-up for Xlib from several threads.

namespace platform {

// Makes Xlib safe for use from several threads (XInitThreads). It must come before any other
// Xlib call of the process, so main() calls it first, before the toolkit opens its display.
// The capture context, the input helpers and the keyboard hook call it too; later calls do nothing.
void init_threads();

}  // namespace platform
