// The run log the host names in GRDV_LOG: one line appended for each run.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::posix {

// Appends `line` to the file that GRDV_LOG names (a Unix path, relative
// ones from the current directory), created when missing, with one write
// in append mode. True when the line went in whole or GRDV_LOG is unset or
// empty; false with "NAME: reason" in `problem` when the log cannot be
// opened (a device, FIFO or directory is refused like any door file) or
// written.
bool RunLogAppend(std::string_view line, char* problem, std::size_t problem_size);

}  // namespace platform::posix
