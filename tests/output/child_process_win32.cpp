/*
 * Asks the native peer host to run a program and turns its answer into a ChildRun. The question
 * holds "run", the deadline in milliseconds, the number of variables, the variables, the Wine
 * launcher, the program and its arguments. A good answer has exactly four fields: "ran", a
 * finished flag, an exit code and the output. A two-field answer carries its second field as the
 * error.
 */
#include "child_process_win32.h"

#include "peer_connection.h"

namespace kestrova::test {

ChildRun runUnderWine(const std::string& program, const std::vector<std::string>& variables,
                      const std::vector<std::string>& arguments, std::chrono::milliseconds deadline)
{
    ChildRun run;
    wire::Message question{"run", std::to_string(deadline.count()), std::to_string(variables.size())};
    question.insert(question.end(), variables.begin(), variables.end());
    question.push_back(KESTROVA_WINE_RUN);
    question.push_back(program);
    question.insert(question.end(), arguments.begin(), arguments.end());
    wire::Message reply;
    if (!askPeerHost(question, reply, run.error)) return run;
    if (reply.size() != 4 || reply[0] != "ran") {
        run.error = reply.size() == 2 ? reply[1] : "the peer host did not run " + program;
        return run;
    }
    run.finished = reply[1] == "1";
    run.exitCode = std::stoi(reply[2]);
    const std::string& output = reply[3];
    std::size_t start = 0;
    // Output "a\r\nb\n" gives the lines "a" and "b": a trailing newline adds no empty line, and
    // each line loses one trailing '\r'.
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        run.lines.push_back(line);
        start = end + 1;
    }
    return run;
}

}  // namespace kestrova::test
