// The dashboard's JSON view (/api/state): the same data as its page, for scripts and tests.

#include <chrono>

#include "platform/base64.h"
#include "sandbox_state.h"
#include "service/json.h"

namespace kestrova::sandbox {

namespace {

std::string quoted(const std::string& text)
{
    return "\"" + escapeJsonString(text) + "\"";
}

// Pastes `rawValue` in unescaped, so callers must pass finished JSON text: a quoted string, a
// number, `true`/`false`, or a nested object or array.
std::string member(const std::string& name, const std::string& rawValue)
{
    return quoted(name) + ":" + rawValue;
}

// Timestamps go out as ISO strings from `isoTime`, not as numbers, so scripts read them the way
// the dashboard shows them.
std::string timeMember(const std::string& name, Clock::time_point time)
{
    return member(name, quoted(isoTime(time)));
}

std::string boolText(bool value)
{
    return value ? "true" : "false";
}

// Joins each `write(item)` result with commas and wraps them in brackets; an empty list gives
// `[]`. For example, `{"a","b"}` written with `quoted` gives `["a","b"]`.
template <typename List, typename Write>
std::string array(const List& list, Write write)
{
    std::string out = "[";
    bool first = true;
    for (const auto& item : list) {
        if (!first) out += ",";
        first = false;
        out += write(item);
    }
    return out + "]";
}

std::string stringArray(const std::vector<std::string>& list)
{
    return array(list, [](const std::string& text) { return quoted(text); });
}

// Copies the values of "status" and "error" events into their own arrays. Other kinds, such as
// "published" or "fetched", appear only in the full `events` list. For example, the events status
// "printed", fetched and error "jam" give statuses `["printed"]` and errors `["jam"]`, with all
// three under `events`.
std::string jobJson(const JobRecord& job)
{
    std::vector<std::string> statuses;
    std::vector<std::string> errors;
    for (const JobEvent& event : job.events) {
        if (event.kind == "status") statuses.push_back(event.value);
        if (event.kind == "error") errors.push_back(event.value);
    }
    std::string out = "{";
    out += member("job_id", quoted(job.jobId)) + ",";
    out += member("order_id", quoted(job.orderId)) + ",";
    out += member("printer_id", quoted(job.printerId)) + ",";
    out += member("device_token", quoted(job.deviceToken)) + ",";
    out += timeMember("raised_at", job.raised) + ",";
    out += member("raised_here", boolText(job.raisedHere)) + ",";
    out += member("acknowledged", boolText(job.acknowledged)) + ",";
    out += member("expired", boolText(job.expired)) + ",";
    out += member("statuses", stringArray(statuses)) + ",";
    out += member("errors", stringArray(errors)) + ",";
    out += member("events", array(job.events, [](const JobEvent& event) {
                      return "{" + timeMember("time", event.time) + "," + member("kind", quoted(event.kind)) + "," +
                             member("value", quoted(event.value)) + "}";
                  })) +
           ",";
    out += member("receipts", array(job.receipts, [](std::size_t id) { return std::to_string(id); })) + ",";
    // The receipt bytes can hold any byte value, so they go out as base64 rather than as a JSON
    // string. As the last member, this one takes no trailing comma.
    out += member("receipt_base64", quoted(base64Encode(job.receipt)));
    return out + "}";
}

std::string receiptJson(const ReceiptRecord& receipt)
{
    std::string out = "{";
    out += member("id", std::to_string(receipt.id)) + ",";
    out += member("printer_id", quoted(receipt.printerId)) + ",";
    out += member("via", quoted(receipt.via)) + ",";
    out += timeMember("received_at", receipt.received) + ",";
    // Reports the raw byte count, not the length of the base64 text below.
    out += member("size", std::to_string(receipt.bytes.size())) + ",";
    out += member("base64", quoted(base64Encode(receipt.bytes))) + ",";
    out += member("job_id", quoted(receipt.jobId)) + ",";
    // Derived rather than stored: `jobId` stays empty unless the bytes equal a job's receipt
    // exactly, so a non-empty id means a byte-for-byte match.
    out += member("byte_exact", boolText(!receipt.jobId.empty())) + ",";
    out += member("text", quoted(receipt.text)) + ",";
    out += member("markers", stringArray(receipt.markers)) + ",";
    // Built from the receipt id alone. Nothing here checks whether `receiptSvg` has an SVG for
    // that id.
    out += member("svg_url", quoted("/receipts/" + std::to_string(receipt.id) + ".svg"));
    return out + "}";
}

}  // namespace

std::string snapshotJson(const SandboxSnapshot& s)
{
    std::string out = "{";
    out += timeMember("started_at", s.started) + ",";
    out += member("auto_orders", "{" + member("enabled", boolText(s.autoOrders)) + "," +
                                     member("interval_seconds", std::to_string(s.autoIntervalSeconds)) + "}") +
           ",";
    // Endpoints go out as an object keyed by name rather than as an array. `size() > 1` tells
    // whether anything follows the opening brace yet, so no comma comes before the first member.
    // The map keeps names sorted, so keys appear in name order.
    std::string endpoints = "{";
    for (const auto& [name, address] : s.endpoints) {
        if (endpoints.size() > 1) endpoints += ",";
        endpoints += member(name, quoted(address));
    }
    out += member("endpoints", endpoints + "}") + ",";
    out += member("printers", array(s.printers, [](const VirtualPrinterInfo& p) {
                      return "{" + member("id", quoted(p.id)) + "," + member("name", quoted(p.name)) + "," +
                             member("api_key", quoted(p.apiKey)) + "," + member("connection", quoted(p.connection)) +
                             "}";
                  })) +
           ",";
    out += member("devices", array(s.devices, [](const DeviceRecord& d) {
                      return "{" + member("token", quoted(d.token)) + "," + member("app_id", quoted(d.appId)) + "," +
                             member("platform", quoted(d.platform)) + "," + timeMember("registered_at", d.registered) +
                             "," + member("from_earlier_run", boolText(d.fromEarlierRun)) + "}";
                  })) +
           ",";
    out += member("registrations", array(s.registrations, [](const RegistrationRecord& r) {
                      return "{" + member("printer_id", quoted(r.printerId)) + "," +
                             member("api_key", quoted(r.apiKey)) + "," + member("device_token", quoted(r.deviceToken)) +
                             "," + timeMember("first_at", r.first) + "," + timeMember("last_at", r.last) + "," +
                             member("count", std::to_string(r.count)) + "}";
                  })) +
           ",";
    // Jobs and receipts keep the snapshot's vector order; for jobs, that is the order they were
    // raised or first reported.
    out += member("jobs", array(s.jobs, jobJson)) + ",";
    out += member("receipts", array(s.receipts, receiptJson)) + ",";
    out += member("admin_sign_ins", array(s.signIns, [](const AdminSignIn& a) {
                      return "{" + member("user", quoted(a.user)) + "," + timeMember("time", a.time) + "}";
                  }));
    // The result is compact, with no whitespace and a fixed member order.
    return out + "}";
}

}  // namespace kestrova::sandbox
