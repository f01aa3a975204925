// The sandbox on its own: leftovers of a killed run, the admin web application as a browser
// sees it over verified TLS, and the dashboard's JSON API and receipt capture.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sandbox_fixture.h"

namespace kestrova::sandbox::test {
namespace {

using namespace std::chrono_literals;

// One "process" record of the run-record: the start time tells a recorded process from an
// unrelated one that later got the same pid.
struct Recorded {
    pid_t pid;
    std::string startTime;
    std::string name;
};

// Reads /proc/<pid>/stat. The command name in parentheses may contain spaces, so parsing starts
// two characters past the last ')'. The token after that is field 3, and counting goes up to field
// 22, the start time. Empty when the process is gone or the file is short.
std::string startTimeOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) return {};
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int index = 3; index <= 22 && rest >> field; ++index) {
        if (index == 22) return field;
    }
    return {};
}

// True only while the pid exists with the recorded start time; a vanished process reads as an
// empty start time and so no longer matches.
bool stillRuns(const Recorded& process)
{
    return startTimeOf(process.pid) == process.startTime;
}

// The run-record is whitespace-separated: "process <pid> <start> <name>" per process, and any
// other leading word is followed by one directory path, which is appended to the caller's vector.
// A missing file yields nothing.
std::vector<Recorded> recordedProcesses(const std::string& path, std::vector<std::string>& directories)
{
    std::vector<Recorded> processes;
    std::ifstream in(path);
    std::string kind;
    while (in >> kind) {
        if (kind == "process") {
            Recorded process{};
            in >> process.pid >> process.startTime >> process.name;
            processes.push_back(process);
        } else {
            std::string directory;
            in >> directory;
            directories.push_back(directory);
        }
    }
    return processes;
}

// One connection and one send: true only when connect succeeds and the whole buffer goes out in a
// single call. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
bool sendToRawPrinter(const std::string& bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(KESTROVA_SANDBOX_RAW_PRINTER_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return sent;
}

// One request exactly as curl sends `curl -s -X POST URL`: no Content-Length, no body. The
// whole answer (headers and a Content-Length body) or what came before the deadline.
std::string curlShapedPost(const std::string& target, std::chrono::seconds timeout)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(KESTROVA_SANDBOX_DASHBOARD_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Ends with an empty line right after the headers: no Content-Length and no body, which is the
    // request shape under test.
    const std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(KESTROVA_SANDBOX_DASHBOARD_PORT) +
                                "\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n";
    std::string answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return answer;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Stops once the headers are complete and the body has reached its Content-Length. For
        // example, with the header end at 100 and length 12, it stops at 116 bytes.
        const std::size_t headerEnd = answer.find("\r\n\r\n");
        if (headerEnd != std::string::npos) {
            const std::size_t length = answer.find("Content-Length: ");
            const std::size_t bodyLength =
                length != std::string::npos && length < headerEnd ? std::stoul(answer.substr(length + 16)) : 0;
            if (answer.size() >= headerEnd + 4 + bodyLength) break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{fd, POLLIN, 0};
        // Waits only for the time left; a timeout, a poll error or a closed peer (recv of 0) ends
        // the read with what has arrived.
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer;
}

// Adds nothing to SandboxFixture; it only gives these tests their own suite name.
class SandboxProcess : public SandboxFixture {};

TEST_F(SandboxProcess, EndsTheLeftoversOfAKilledRun)
{
    ASSERT_TRUE(startSandbox());
    std::vector<std::string> directories;
    const std::vector<Recorded> first = recordedProcesses(stateDirectory() + "/run-record", directories);
    // At least three processes and exactly one directory must be recorded before the kill.
    ASSERT_GE(first.size(), 3u) << "the sandbox, its broker and its scheduler";
    ASSERT_EQ(directories.size(), 1u);

    // Killed outright, the sandbox leaves its broker and scheduler running.
    ::kill(sandbox->pid(), SIGKILL);
    // Waits for the kill to take effect, so the check below sees only what outlived the sandbox.
    sandbox->waitForExit(10s);
    std::size_t leftovers = 0;
    for (const Recorded& process : first) leftovers += stillRuns(process);
    // The sandbox itself is gone; at least its two helpers must still run for the cleanup below to
    // prove anything.
    EXPECT_GE(leftovers, 2u);

    // The next sandbox on the same state directory ends them and takes over the ports.
    ASSERT_TRUE(startSandbox());
    for (const Recorded& process : first) {
        EXPECT_FALSE(stillRuns(process)) << process.name << " " << process.pid << " survived";
    }
    // The recorded directory is removed by the new sandbox's cleanup.
    EXPECT_FALSE(std::filesystem::exists(directories[0]));
    std::vector<std::string> ignored;
    const std::vector<Recorded> second = recordedProcesses(stateDirectory() + "/run-record", ignored);
    ASSERT_FALSE(second.empty());
    // The new record lists the new sandbox's own process first.
    EXPECT_EQ(second[0].pid, sandbox->pid());

    // An orderly stop leaves nothing behind.
    ASSERT_TRUE(sandbox->stop(30s));
    for (const Recorded& process : second) EXPECT_FALSE(stillRuns(process)) << process.name;
    // An orderly stop removes the run files, so the next start finds nothing to clean up.
    EXPECT_FALSE(std::filesystem::exists(stateDirectory() + "/run-record"));
    EXPECT_FALSE(std::filesystem::exists(stateDirectory() + "/ready"));
}

TEST_F(SandboxProcess, AdminSignInLeadsToTheOrdersPage)
{
    ASSERT_TRUE(startSandbox());
    // "localhost" must match the sandbox certificate, and verification runs against the test CA,
    // as a browser would.
    httplib::SSLClient admin("localhost", KESTROVA_SANDBOX_ADMIN_PORT);
    admin.set_ca_cert_path(KESTROVA_SANDBOX_CA_PEM);
    admin.enable_server_certificate_verification(true);

    auto page = admin.Get("/admin/");
    ASSERT_TRUE(page) << httplib::to_string(page.error());
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<input type=\"password\""), std::string::npos);
    EXPECT_NE(page->body.find("<button type=\"submit\""), std::string::npos);

    auto orders = admin.Get("/admin/orders");
    ASSERT_TRUE(orders);
    // Without a session cookie the orders page redirects instead of showing.
    EXPECT_EQ(orders->status, 303) << "the orders need a sign-in";

    // An empty password is refused: a redirect back with failed=1 and no cookie set.
    auto refused = admin.Post("/admin/login", "username=chef&password=", "application/x-www-form-urlencoded");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 303);
    EXPECT_EQ(refused->get_header_value("Location"), "/admin/?failed=1");
    EXPECT_FALSE(refused->has_header("Set-Cookie"));

    // Form-encoded fields: %20 is a space, %C3%A9 is é and %7C is |, so the page must show the
    // decoded name "chef é".
    auto signedIn = admin.Post("/admin/login", "username=chef%20%C3%A9&password=p%7Cw", "application/x-www-form-urlencoded");
    ASSERT_TRUE(signedIn);
    EXPECT_EQ(signedIn->status, 303);
    EXPECT_EQ(signedIn->get_header_value("Location"), "/admin/orders");
    const std::string cookie = signedIn->get_header_value("Set-Cookie");
    // rfind(..., 0) == 0 is a starts-with test on the cookie name.
    ASSERT_EQ(cookie.rfind("kestrova_admin=", 0), 0u);
    // Keeps only name=value, dropping the attributes after the first ';'.
    const std::string session = cookie.substr(0, cookie.find(';'));

    orders = admin.Get("/admin/orders", httplib::Headers{{"Cookie", session}});
    ASSERT_TRUE(orders);
    EXPECT_EQ(orders->status, 200);
    EXPECT_NE(orders->body.find("Signed in as <b id=\"user\">chef é</b>"), std::string::npos);

    const auto s = state();
    ASSERT_TRUE(s);
    // The sign-in is also recorded in the dashboard state under the decoded name.
    EXPECT_NE(findById(*s, "admin_sign_ins", "user", "chef é"), nullptr);
}

// The JSON API's commands as the README writes them (`curl -s -X POST '...'`, no body and no
// Content-Length) get their real answers.
TEST_F(SandboxProcess, TheDocumentedCurlCommandsAreAnswered)
{
    ASSERT_TRUE(startSandbox());
    // Each case gives a status-line prefix and a body fragment; an empty fragment always matches,
    // because find("") is 0.
    const struct {
        const char* target;
        const char* statusLine;
        const char* body;
    } cases[] = {
        {"/api/orders?printer_id=P1", "HTTP/1.1 409 ", "\"error\":"},
        {"/api/orders", "HTTP/1.1 409 ", "No printer has been registered"},
        {"/api/jobs/resend?job_id=nope", "HTTP/1.1 409 ", "\"error\":"},
        {"/api/auto?enabled=maybe", "HTTP/1.1 400 ", "Give enabled=true or enabled=false"},
        {"/api/auto?enabled=true&interval_seconds=30", "HTTP/1.1 200 ", "{\"ok\":true}"},
        {"/orders", "HTTP/1.1 303 ", ""},
        {"/api/nothing-here", "HTTP/1.1 404 ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string answer = curlShapedPost(c.target, 30s);
        EXPECT_EQ(answer.rfind(c.statusLine, 0), 0u) << answer;
        EXPECT_NE(answer.find(c.body), std::string::npos) << answer;
    }
    auto current = state();
    ASSERT_TRUE(current);
    // The auto-orders case in the table must have taken effect in the state.
    EXPECT_EQ(current->member("auto_orders")->member("enabled")->text, "true");
    EXPECT_EQ(current->member("auto_orders")->member("interval_seconds")->text, "30");

    EXPECT_EQ(curlShapedPost("/api/auto?enabled=false", 30s).rfind("HTTP/1.1 200 ", 0), 0u);
    current = state();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->member("auto_orders")->member("enabled")->text, "false");
}

TEST_F(SandboxProcess, DashboardRefusesWhatItCannotDoAndShowsEveryReceipt)
{
    ASSERT_TRUE(startSandbox());
    int status = 0;
    EXPECT_NE(post("/api/orders", &status).find("No printer has been registered"), std::string::npos);
    EXPECT_EQ(status, 409);
    post("/api/orders?printer_id=P1", &status);
    EXPECT_EQ(status, 409);
    post("/api/jobs/resend?job_id=nope", &status);
    EXPECT_EQ(status, 409);
    post("/api/auto?enabled=maybe", &status);
    EXPECT_EQ(status, 400);
    // An interval of 1 s is refused while 30 s is accepted.
    post("/api/auto?enabled=true&interval_seconds=1", &status);
    EXPECT_EQ(status, 400);
    post("/api/auto?enabled=true&interval_seconds=30", &status);
    EXPECT_EQ(status, 200);
    auto current = state();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->member("auto_orders")->member("enabled")->text, "true");
    EXPECT_EQ(current->member("auto_orders")->member("interval_seconds")->text, "30");

    // Bytes that no order produced are shown as well, with an unknown command as a marker.
    ASSERT_TRUE(sendToRawPrinter("\x1b@Hello\n\x1bq\n"));
    // Capture is asynchronous, so this waits for the receipt to appear.
    ASSERT_TRUE(waitForState([](const JsonValue& s) { return !s.member("receipts")->items.empty(); }, 30s));
    current = state();
    const JsonValue& receipt = current->member("receipts")->items[0];
    EXPECT_EQ(jsonStringMember(receipt, "printer_id"), "P1");
    // ESC @ leaves no text, while the unknown ESC q shows up both as text and in markers, and the
    // receipt is flagged byte_exact false.
    EXPECT_EQ(jsonStringMember(receipt, "text"), "Hello\n[ESC q]");
    EXPECT_EQ(strings(receipt.member("markers")), std::vector<std::string>{"[ESC q]"});
    EXPECT_EQ(receipt.member("byte_exact")->text, "false");
    // The captured bytes themselves are kept unchanged.
    EXPECT_EQ(decodeBase64(jsonStringMember(receipt, "base64")), "\x1b@Hello\n\x1bq\n");

    httplib::Client client("127.0.0.1", KESTROVA_SANDBOX_DASHBOARD_PORT);
    // Receipts are numbered from 1; with one capture, 2 does not exist and gives 404.
    auto svg = client.Get("/receipts/1.svg");
    ASSERT_TRUE(svg);
    EXPECT_EQ(svg->status, 200);
    EXPECT_EQ(svg->get_header_value("Content-Type"), "image/svg+xml");
    EXPECT_NE(svg->body.find("Hello"), std::string::npos);
    auto missing = client.Get("/receipts/2.svg");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("<img src=\"/receipts/1.svg\""), std::string::npos);
}

}  // namespace
}  // namespace kestrova::sandbox::test
