// The program `vorlane`: only starts the shell (run_shell.hpp) and ends with
// its status.
#include "run_shell.hpp"

int main() {
    return vorlane::run_shell();
}
