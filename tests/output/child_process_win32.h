#pragma once
// Runs a program of this build under Wine in a process of its own whose Unix environment holds
// extra variables, and collects what it prints. Wine takes some settings (CUPS_SERVER, which
// its spooler passes to CUPS) from a process's Unix environment when the process starts, and
// a Windows program cannot change the Unix environment of the programs it starts; so the
// native peer host starts the program through the build's Wine launcher.

#include <chrono>
#include <string>
#include <vector>

namespace kestrova::test {

struct ChildRun {
    bool finished = false;  // ended within the deadline (otherwise it was killed)
    int exitCode = 0;
    std::vector<std::string> lines;  // its standard output, line by line
    std::string error;               // why it could not be started
};

// program: the Unix path of a Windows program of this build; variables: NAME=VALUE entries.
ChildRun runUnderWine(const std::string& program, const std::vector<std::string>& variables,
                      const std::vector<std::string>& arguments, std::chrono::milliseconds deadline);

}  // namespace kestrova::test
