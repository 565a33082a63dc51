// Castwick entry point.
#include "app/castwick.h"
#include "platform/x11_threads.h"

int main() {
    // Before any other Xlib call of the process: several threads talk to the X server.
    platform::init_threads();
    castwick::_bind_standard_streams();
    return castwick::run();
}
