// The program `vorlane.exe`: only starts the shell (run_shell.hpp) and ends
// with its status.
#include "run_shell.hpp"

int main() {
    return vorlane::win32::run_shell();
}
