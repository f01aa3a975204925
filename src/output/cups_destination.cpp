#include "output/cups_destination.h"

namespace kestrova {

namespace {

// A request about the queue, with its printer-uri operation attribute.
ipp_t* queueRequest(ipp_op_t operation, const std::string& queue)
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     queue.c_str());
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    return request;
}

}  // namespace

bool cupsQueueExists(http_t* http, const std::string& queue)
{
    ipp_t* request = queueRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, queue);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    ippDelete(cupsDoRequest(http, request, "/"));  // takes the request
    return cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

// libcups' own job creation first looks the queue up again on the thread's default connection,
// which has no time-out; this sends the one Create-Job request on the caller's connection.
int cupsCreateQueueJob(http_t* http, const std::string& queue, const char* title)
{
    ipp_t* request = queueRequest(IPP_OP_CREATE_JOB, queue);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title);
    ipp_t* response = cupsDoRequest(http, request, "/");  // takes the request
    int job = 0;
    if (cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER);
        if (id != nullptr) job = ippGetInteger(id, 0);
    }
    ippDelete(response);
    return job;
}

}  // namespace kestrova
