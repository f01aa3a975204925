#pragma once
// The peer host's push broker: the real Mosquitto broker with our delivery plugin, living as
// long as the connection that asked for it. On the peer host's control protocol (peer_wire.h):
//
//   test program -> peer host                     peer host -> test program
//   "broker" certFile keyFile credentialsFile workDirectory
//                                                 "listening" 0 (ports come with the start)
//     "start" tlsPort                             "started" tlsPort plainPort | "failed" reason
//     "stop"                                      "done" 1  (SIGTERM: an orderly stop)
//     "kill"                                      "done" 1  (SIGKILL: an abrupt loss)
//     "publish" topic payload                     "done" 1 | "failed" reason
//
// Paths are the peer host's (Unix) paths; a tlsPort of 0 lets the broker pick one.

#include "peer_connection.h"

namespace kestrova::test {

// Serves the question when it is "broker" and returns true once the connection is done; false
// for any other question, which is left untouched.
bool answerBrokerPeer(PeerConnection& connection, const wire::Message& question);

}  // namespace kestrova::test
