// The door's run: start-up in its fixed order, the screening steps, the
// closing lines and ExitHandler, through which every end passes.
#pragma once

// One whole run of the door; ends through platform::Halt().
void RunMainSequence();

// Registered at start-up; reports a run-time failure.
void ExitHandler();

// The banner line on the local screen.
inline constexpr const char* kBanner = "\xFE Grendavo 1.00c";
