#pragma once

// The clock the panel table reads in vorlane-service-test-clock, the tests'
// own build of the service: the system's, or, for tests of the silence bound
// and of opening hours, a file that names the time. The product's executable
// is built without it.

#include "keeping.hpp"
#include "vorlane/result.hpp"

namespace vorlane::service {

// Names a file holding seconds since the epoch. When it is set, the panel
// table and the status page take the time from that file, read again at
// every look, so a test moves time by writing it. Meant for tests only.
inline constexpr const char* kTestClockVariable = "VORLANE_TEST_CLOCK_FILE";

// The system clock, or the file's clock when the variable is set; fails
// when the file cannot be read at start.
Result<WallClock> panel_clock();

}  // namespace vorlane::service
