#pragma once

#include <string>
#include <string_view>

namespace vorlane {

// A script the shell adds at document start to the main frame of every page of
// its own origin, before the page's own scripts. The source is static text
// embedded in the program when it was built.
struct PageScript {
    std::string name;
    std::string_view source;
};

}  // namespace vorlane
