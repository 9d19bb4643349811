// grdv-record setup: the door's home for a BBS host, made in one step, and
// the host's door entry printed ready to paste.
#pragma once

#include <string>
#include <vector>

// The setup command's part of grdv-record --help: its usage and the hosts.
std::string SetupHelp();

// `args` as grdv-record got them ("grdv-record", "setup", HOST, DIR, ...).
// Returns the exit status; a refusal ends the tool with its message.
int RunSetup(const std::vector<std::string>& args);
