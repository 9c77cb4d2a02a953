// The shell the page benchmarks and the soak run use: it starts exactly like
// the product (same builder, plugins, command handler, platform and embedded
// page) and adds the page scripts named in VORLANE_BENCH_SCRIPTS, a list of
// JavaScript files separated by ":", in that order and ahead of every other
// script of the page. A benchmark uses them to preset local storage, to place
// performance marks around the page's own work, or (the soak run) to make the
// page's clock and timers run faster; the page itself is unchanged. Being first
// matters for the last: every later script then sees the faster clock. Built
// only as `vorlane-page-bench`; the product reads no environment variable.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "run_shell.hpp"

namespace {

// Appends the text of each listed file to `sources`. A file that cannot be read
// stops the run with a message: a benchmark that silently lost its page
// scripts would report figures of something else.
bool read_bench_scripts(const char* list, std::vector<std::string>& sources) {
    if (list == nullptr) return true;
    std::stringstream paths(list);
    std::string path;
    while (std::getline(paths, path, ':')) {
        if (path.empty()) continue;
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            std::cerr << "vorlane-page-bench: cannot read the page script " << path << '\n';
            return false;
        }
        sources.emplace_back(std::istreambuf_iterator<char>(file),
                             std::istreambuf_iterator<char>());
    }
    return true;
}

}  // namespace

int main() {
    // The page scripts keep views of these texts for the whole run.
    static std::vector<std::string> bench_scripts;
    if (!read_bench_scripts(std::getenv("VORLANE_BENCH_SCRIPTS"), bench_scripts)) return 101;

    return vorlane::run_shell([](vorlane::AppContext& context) {
        auto position = context.page_scripts.begin();
        for (const std::string& source : bench_scripts)
            position = std::next(context.page_scripts.insert(position, {"bench", source}));
    });
}
