#pragma once
// Seams around libcups for the spooler tests, by symbol interposition: this test binary
// defines cupsStartDocument(), cupsWriteRequestData() and cupsDoRequest() itself and forwards
// to libcups.
//
// - failNextDocumentStart(port): the next document start is sent to a loopback port where no
//   scheduler listens, so libcups fails it the way it fails when the scheduler goes away
//   between creating the job and starting its document.
// - writeLengths(): the length of every cupsWriteRequestData() call.
// - beforeCreateJob / afterDocumentStarted: run just before a Create-Job request is sent
//   (cupsDoRequest()) and just after a successful cupsStartDocument(), for example to freeze
//   the scheduler at that point.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kestrova::test::seams {

void failNextDocumentStart(std::uint16_t deadPort);
std::vector<std::size_t> writeLengths();
void setBeforeCreateJob(std::function<void()> hook);
void setAfterDocumentStarted(std::function<void()> hook);
void resetSpoolerSeams();

}  // namespace kestrova::test::seams
