/*
 * Builds the dashboard's HTML page as one string from a SandboxSnapshot and an optional note, with
 * no templates. dashboardPage writes the head, which holds the inline style and a four-second meta
 * refresh back to /, and then a header listing the snapshot's endpoints. After the note it appends
 * one section per helper in a fixed order: controls, receipts, jobs, printers, devices and
 * sign-ins. Each helper reads only the snapshot it is given and returns a closed section, so the
 * page depends on nothing but its two arguments. Strings taken from the snapshot pass through e()
 * before they join the markup.
 */
#include "dashboard_page.h"

#include <algorithm>

#include "escpos_svg.h"

namespace kestrova::sandbox {

namespace {

// Only the newest 30 jobs and 24 receipts are drawn, while the section headings still count the
// whole lists. A long run therefore keeps the page small but its totals stay visible.
constexpr std::size_t kJobsShown = 30;
constexpr std::size_t kReceiptsShown = 24;

// jobsSection writes a status event's value, or any other event's kind, as a second class on each
// chip. The rules named after such words colour those chips, and any other word keeps the grey
// .chip background.
const char* const kStyle =
    "<style>body{font-family:DejaVu Sans,sans-serif;margin:0;background:#eef0f3;color:#1d2329;font-size:14px}"
    "header{background:#1d3557;color:#fff;padding:12px 24px}header h1{margin:0;font-size:22px}"
    "header p{margin:4px 0 0;opacity:.85}main{padding:8px 24px 40px}"
    "section{background:#fff;border-radius:8px;padding:12px 18px;margin:16px 0;box-shadow:0 1px 3px #0002}"
    "h2{font-size:16px;margin:4px 0 10px}table{border-collapse:collapse;width:100%}"
    "td,th{border-bottom:1px solid #e3e6ea;padding:5px 8px;text-align:left;vertical-align:top}"
    "th{color:#56606b;font-weight:normal}code{font-size:12px}.muted{color:#6c757d}"
    ".chip{display:inline-block;border-radius:10px;padding:1px 8px;margin:1px 4px 1px 0;font-size:12px;"
    "background:#dee2e6}.received{background:#cfe2ff}.data_fetched{background:#e2d9f3}"
    ".printed{background:#c7eed8}.error,.expired,.publish-failed{background:#f8d7da}"
    ".receipts{display:flex;flex-wrap:wrap;gap:16px}.receipt{background:#f8f9fa;border-radius:6px;padding:8px;width:306px;font-size:13px}"
    ".receipt img{width:304px;display:block;border:1px solid #ccc}.ok{color:#198754}.bad{color:#b02a37}"
    "form{display:inline-block;margin:0 8px 6px 0}button{padding:6px 14px;font-size:14px;cursor:pointer}"
    ".note{background:#fff3cd;padding:8px 12px;border-radius:6px}</style>";

// A short alias because nearly every concatenation below needs it. It is used for text inside
// elements and inside double-quoted attributes alike.
std::string e(const std::string& text)
{
    return escapeXml(text);
}

// Keeps the first 12 bytes and adds an ellipsis, so a 64-byte token shows as 12 characters and
// '…'. Tokens of 12 bytes or fewer are shown whole, and the cut counts bytes, not characters.
std::string shortToken(const std::string& token)
{
    return token.size() > 12 ? token.substr(0, 12) + "…" : token;
}

std::string timeCell(Clock::time_point time)
{
    // std::string::substr throws std::out_of_range if isoTime's text is shorter than 11
    // characters. A text shorter than 23 characters yields only what lies after position 11.
    const std::string iso = isoTime(time);
    // The time of day is what a person compares; the date is in the tooltip.
    return "<span title=\"" + e(iso) + "\">" + e(iso.substr(11, 12)) + "</span>";
}

// The all-printers form posts no printer_id, which raise() in the dashboard server turns into
// raiseForEveryPrinter. One form then follows per distinct registered printer id, and the
// automatic-orders toggle comes last.
std::string controls(const SandboxSnapshot& s)
{
    std::string html = "<section><h2>Orders</h2>";
    html += "<form method=\"post\" action=\"/orders\"><button type=\"submit\" id=\"raise-all\">"
            "Raise an order for every registered printer</button></form>";
    std::vector<std::string> registered;
    for (const RegistrationRecord& r : s.registrations) {
        if (!r.printerId.empty()) registered.push_back(r.printerId);
    }
    // The same printer id can appear in several registrations, so the ids are sorted and
    // de-duplicated. std::unique only collapses adjacent equals, which is why the sort must come
    // first. Registrations with an empty printer id were skipped above and get no button.
    std::sort(registered.begin(), registered.end());
    registered.erase(std::unique(registered.begin(), registered.end()), registered.end());
    for (const std::string& id : registered) {
        html += "<form method=\"post\" action=\"/orders\"><input type=\"hidden\" name=\"printer_id\" value=\"" + e(id) +
                "\"><button type=\"submit\">Order for " + e(id) + "</button></form>";
    }
    // The hidden field carries the opposite of the current state, so one button switches automatic
    // orders off when they are on and on when they are off. No interval_seconds is sent, so
    // applyAutomatic passes zero seconds to setAutomatic.
    html += "<form method=\"post\" action=\"/auto\"><input type=\"hidden\" name=\"enabled\" value=\"" +
            std::string(s.autoOrders ? "false" : "true") + "\"><button type=\"submit\" id=\"auto\">" +
            (s.autoOrders ? "Stop automatic orders" : "Start automatic orders") + "</button></form>";
    html += "<span class=\"muted\">Automatic orders: " +
            (s.autoOrders ? "on, every " + std::to_string(s.autoIntervalSeconds) + " s for every registered printer"
                          : std::string("off")) +
            ".</span>";
    // This shows only when no registration has a non-empty printer id, because registered was
    // filtered above.
    if (registered.empty()) {
        html += "<p class=\"muted\">No printer is registered yet: start kestrova with printers whose Print API keys "
                "name them (the demo uses <code>sandbox|P1|demo</code> and <code>sandbox|P2|demo</code>).</p>";
    }
    return html + "</section>";
}

std::string printersSection(const SandboxSnapshot& s)
{
    std::string html = "<section><h2>Virtual printers</h2><table><tr><th>Id</th><th>Name</th><th>Print API key</th>"
                       "<th>Connection</th><th>Receipts</th></tr>";
    // The receipt count scans every receipt in the snapshot, not only the 24 drawn. A printer with
    // no receipts shows 0.
    for (const VirtualPrinterInfo& p : s.printers) {
        const auto count = std::count_if(s.receipts.begin(), s.receipts.end(),
                                         [&](const ReceiptRecord& r) { return r.printerId == p.id; });
        html += "<tr><td>" + e(p.id) + "</td><td>" + e(p.name) + "</td><td><code>" + e(p.apiKey) + "</code></td><td>" +
                e(p.connection) + "</td><td>" + std::to_string(count) + "</td></tr>";
    }
    return html + "</table></section>";
}

std::string devicesSection(const SandboxSnapshot& s)
{
    std::string html = "<section><h2>Push devices and printer registrations</h2><table><tr><th>Device token</th>"
                       "<th>Application</th><th>Platform</th><th>Registered</th></tr>";
    // A device with fromEarlierRun set shows the words "earlier run" in place of its registered
    // time.
    for (const DeviceRecord& d : s.devices) {
        html += "<tr><td><code>" + e(d.token) + "</code></td><td>" + e(d.appId) + "</td><td>" + e(d.platform) +
                "</td><td>" + (d.fromEarlierRun ? "earlier run" : timeCell(d.registered)) + "</td></tr>";
    }
    // The colspan matches the device table's four columns so the placeholder fills the row; the
    // registration table below has six.
    if (s.devices.empty()) html += "<tr><td colspan=\"4\" class=\"muted\">No device yet.</td></tr>";
    html += "</table><br><table><tr><th>Printer</th><th>Print API key</th><th>Device</th><th>First</th><th>Last</th>"
            "<th>Times</th></tr>";
    // Registrations show the device token shortened to 12 bytes, while the device table above
    // shows it in full.
    for (const RegistrationRecord& r : s.registrations) {
        html += "<tr><td>" + e(r.printerId) + "</td><td><code>" + e(r.apiKey) + "</code></td><td><code>" +
                e(shortToken(r.deviceToken)) + "</code></td><td>" + timeCell(r.first) + "</td><td>" + timeCell(r.last) +
                "</td><td>" + std::to_string(r.count) + "</td></tr>";
    }
    if (s.registrations.empty()) html += "<tr><td colspan=\"6\" class=\"muted\">No registration yet.</td></tr>";
    return html + "</table></section>";
}

std::string jobsSection(const SandboxSnapshot& s)
{
    std::string html = "<section><h2>Jobs (" + std::to_string(s.jobs.size()) +
                       ", newest first)</h2><table><tr><th>Job</th><th>Order</th><th>Printer</th><th>Raised</th>"
                       "<th>What happened, and when</th><th>Receipts</th></tr>";
    std::size_t shown = 0;
    // Reverse iterators walk from the end of s.jobs, which the heading calls newest first. shown
    // ends the loop after kJobsShown rows even when more jobs exist.
    for (auto job = s.jobs.rbegin(); job != s.jobs.rend() && shown < kJobsShown; ++job, ++shown) {
        std::string events;
        // A status event shows its value as label and class, and any other event shows its kind.
        // ": value" goes only into the tooltip, and an error event also gets its value as a red
        // line below its chip.
        for (const JobEvent& event : job->events) {
            const std::string label = event.kind == "status" ? event.value : event.kind;
            const std::string cls = event.kind == "status" ? event.value : event.kind;
            const std::string detail = event.kind == "status" ? std::string() : ": " + event.value;
            // The chip's text is the label and the time of day, and its tooltip is the full ISO
            // time followed by the detail.
            events += "<span class=\"chip " + e(cls) + "\" title=\"" + e(isoTime(event.time) + detail) + "\">" +
                      e(label) + " " + e(isoTime(event.time).substr(11, 12)) + "</span>";
            if (event.kind == "error") events += "<div class=\"bad\">" + e(event.value) + "</div>";
        }
        std::string receipts;
        for (std::size_t id : job->receipts) {
            // These links use the dashboard server's /receipts/<id>.svg route, which answers 404
            // for an unknown id.
            receipts += "<a href=\"/receipts/" + std::to_string(id) + ".svg\">#" + std::to_string(id) + "</a> ";
        }
        // raisedHere false adds a muted note that the job was not raised in this run.
        html += "<tr><td><code>" + e(job->jobId) + "</code>" + (job->raisedHere ? "" : " <span class=\"muted\">(not "
                "raised in this run)</span>") + "</td><td>" + e(job->orderId) + "</td><td>" + e(job->printerId) +
                "</td><td>" + timeCell(job->raised) + "</td><td>" + events + "</td><td>" + receipts + "</td></tr>";
    }
    if (s.jobs.empty()) html += "<tr><td colspan=\"6\" class=\"muted\">No job yet.</td></tr>";
    return html + "</table></section>";
}

std::string receiptsSection(const SandboxSnapshot& s)
{
    std::string html = "<section><h2>Receipts received (" + std::to_string(s.receipts.size()) +
                       ", newest first)</h2><div class=\"receipts\">";
    std::size_t shown = 0;
    // Each card embeds its drawing as an img from /receipts/<id>.svg, so the browser fetches one
    // SVG per card on each refresh.
    for (auto r = s.receipts.rbegin(); r != s.receipts.rend() && shown < kReceiptsShown; ++r, ++shown) {
        const std::string id = std::to_string(r->id);
        html += "<div class=\"receipt\"><a href=\"/receipts/" + id + ".svg\"><img src=\"/receipts/" + id +
                ".svg\" alt=\"receipt " + id + "\"></a><div>#" + id + " on " + e(r->printerId) + " at " +
                timeCell(r->received) + "</div><div class=\"muted\">" + e(r->via) + ", " +
                std::to_string(r->bytes.size()) + " bytes</div>";
        // Whether a receipt belongs to a job is read only from jobId. An empty jobId shows the
        // warning, and any value shows that job with a tick.
        if (r->jobId.empty()) {
            html += "<div class=\"bad\">matches no job raised here (a test print?)</div>";
        } else {
            html += "<div class=\"ok\">&#10003; byte-exact receipt of " + e(r->jobId) + "</div>";
        }
        // Only the number of markers is shown, and a non-empty list adds a red line.
        if (!r->markers.empty()) {
            html += "<div class=\"bad\">" + std::to_string(r->markers.size()) + " command(s) shown as markers</div>";
        }
        html += "</div>";
    }
    if (s.receipts.empty()) html += "<p class=\"muted\">Nothing printed yet.</p>";
    return html + "</div></section>";
}

std::string signInsSection(const SandboxSnapshot& s)
{
    std::string html = "<section><h2>Admin web application sign-ins</h2>";
    // Returning early means the table and its header row appear only when there is at least one
    // sign-in.
    if (s.signIns.empty()) return html + "<p class=\"muted\">None yet.</p></section>";
    html += "<table><tr><th>User</th><th>When</th></tr>";
    for (const AdminSignIn& a : s.signIns) {
        html += "<tr><td>" + e(a.user) + "</td><td>" + timeCell(a.time) + "</td></tr>";
    }
    return html + "</table></section>";
}

}  // namespace

std::string dashboardPage(const SandboxSnapshot& s, const std::string& note)
{
    std::string endpoints;
    // A middle dot goes only between endpoints, so two endpoints give "a <code>x</code> &middot; b
    // <code>y</code>" and none gives an empty string.
    for (const auto& [name, address] : s.endpoints) {
        if (!endpoints.empty()) endpoints += " &middot; ";
        endpoints += e(name) + " <code>" + e(address) + "</code>";
    }
    // The refresh loads / without a query, so a note from a button is shown for one load and is
    // gone four seconds later.
    std::string html = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta http-equiv=\"refresh\" content=\"4;url=/\"><title>Kestrova sandbox</title>";
    html += kStyle;
    html += "</head><body><header><h1>Kestrova sandbox</h1><p>Started " + e(isoTime(s.started)) + ". " + endpoints +
            ". JSON: <a style=\"color:#fff\" href=\"/api/state\">/api/state</a></p></header><main>";
    // The note arrives as the note query parameter that backToPage in the dashboard server sets,
    // and it is escaped like the rest.
    if (!note.empty()) html += "<p class=\"note\">" + e(note) + "</p>";
    html += controls(s) + receiptsSection(s) + jobsSection(s) + printersSection(s) + devicesSection(s) +
            signInsSection(s);
    return html + "</main></body></html>";
}

}  // namespace kestrova::sandbox
