// The run log the host names in GRDV_LOG: one line appended for each run.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::posix {

// Appends `line` to the file that GRDV_LOG names (a Unix path, relative
// ones from the current directory), created when missing, in append mode
// under an exclusive flock that every door takes for its line. The line
// goes in whole or not at all: when the file takes only part of it (a
// full disk, a file-size limit), the file is cut back to the size it had.
// True when the line went in whole or GRDV_LOG is unset or empty; false
// with "NAME: reason" in `problem` when the log cannot be opened (a
// device, FIFO or directory is refused like any door file) or written.
bool RunLogAppend(std::string_view line, char* problem, std::size_t problem_size);

// Whether GRDV_LOG names a log (set and not empty).
bool RunLogNamed();

}  // namespace platform::posix
