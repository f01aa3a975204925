#pragma once
// The peer host's control protocol, as bytes. A message is a list of fields (any bytes): the
// field count in decimal and "\n", then per field its length in decimal, "\n" and the bytes.
// The first field names the message. Both ends speak it over one loopback TCP connection
// each: the peer host (native) and the test programs under Wine.
//
//   test program -> peer host                    peer host -> test program
//   "listen" https|http serverPem serverKey port "listening" port | "failed" reason
//                                                then per request: "request" N <request fields>
//   "response" N <response fields>               (the answer to request N, in any order)
//   "certificates" shared|untrusted              "certificates" <paths>
//   "issue" caPem caKey subjectAltNames          "certificates" <paths>
//   "stop"                                       "stopping", then the peer host exits
//   anything else                                "failed" reason
//
// A "listen" connection stays open for the life of the stand-in; closing it stops the server.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "https_stand_in.h"

namespace kestrova::test::wire {

using Message = std::vector<std::string>;

std::string encode(const Message& message);

// Reads messages from a byte source: receive(buffer, size) returns the count read, 0 at the
// end of the stream and a negative number on failure.
class Reader {
public:
    using Receive = std::function<long(char* buffer, std::size_t size)>;
    explicit Reader(Receive receive) : receive(std::move(receive)) {}
    // False at the end of the stream, on a failure or on a malformed message.
    bool read(Message& message);

private:
    bool fill();
    bool readLine(std::size_t& value);
    bool readBytes(std::size_t count, std::string& out);

    Receive receive;
    std::string buffer;
    std::size_t position = 0;
};

// Fields of a request; time in nanoseconds of the sender's steady clock.
void appendRequest(Message& message, const RecordedRequest& request, std::int64_t timeNanoseconds);
bool parseRequest(const Message& message, std::size_t first, RecordedRequest& request, std::int64_t& timeNanoseconds);
void appendResponse(Message& message, const ScriptedResponse& response);
bool parseResponse(const Message& message, std::size_t first, ScriptedResponse& response);
void appendCertificates(Message& message, const TestCertificatePaths& paths);
bool parseCertificates(const Message& message, std::size_t first, TestCertificatePaths& paths);

}  // namespace kestrova::test::wire
