#pragma once
// The peer host's printer peers: virtual printers, private CUPS schedulers and hung listeners,
// each living as long as the connection that asked for it (protocol in printer_peer_wire.h).

#include "peer_connection.h"

namespace kestrova::test {

// Serves the question when it names a printer peer ("printer", "cups", "hung") and returns
// true once the connection is done; false for any other question, which is left untouched.
bool answerPrinterPeer(PeerConnection& connection, const wire::Message& question);

}  // namespace kestrova::test
