#pragma once
// The printer peers' messages on the peer host's control protocol (peer_wire.h). Each peer is
// made by the first message of a connection and lives until that connection closes.
//
//   test program -> peer host                   peer host -> test program
//   "printer" <virtual printer options>         "listening" port | "failed" reason
//     "connections"                             "connections" then 5 fields per connection:
//                                               bytes closedBySender reset resetBySender ended
//     "refusing" 0|1                            "done" 0|1
//     "behaviour" behaviour resetAfterBytes     "done" 1
//     "wait" connections|bytes|ended count ms   "done" 0|1
//   "cups" extraDirectives                      "listening" port | "failed" reason
//     "queue" name printerPort                  "done" 1 | "failed" reason
//     "device" name deviceUri                   "done" 1 | "failed" reason
//     "accepting" name 0|1                      "done" 1 | "failed" reason
//     "frozen" 0|1                              "done" 0|1
//     "jobs" queue activeOnly                   "jobs" ok then 4 fields per job: id queue state title
//     "idle" queue ms                           "done" 0|1
//   "hung"                                      "listening" port | "failed" reason
//   "run" deadlineMs n NAME=VALUE*n argv...     "ran" finished exitCode standardOutput
//     (a program started with n more environment variables, stopped at the deadline)
//
// Numbers and flags travel in decimal; behaviours as their enumerator's index.

#include <string>

namespace kestrova::test::wire {

inline std::string flag(bool value) { return value ? "1" : "0"; }

}  // namespace kestrova::test::wire
