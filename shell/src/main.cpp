// The executable's entry point: everything happens in the start-up routine,
// which ends the process itself (status 0 after the window is closed, 101
// after a fatal start-up failure).
#include "startup.hpp"

int main() {
    vorlane::start();
}
