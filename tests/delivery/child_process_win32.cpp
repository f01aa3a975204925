// The Windows edition's child process: CreateProcessW with two anonymous pipes, TerminateProcess,
// and waits on the process handle. Only the child's ends of the pipes (and a copy of our
// standard error) are handed to it; every handle is closed on every path.

#include <windows.h>

#include "child_process.h"

namespace kestrova::test {

namespace {

// Exit code given to a killed child (the value a shell shows for SIGKILL).
constexpr UINT kKilledExitCode = 137;
// How long a killed child may take to be gone: it is ended by the system, so only a machine
// under heavy load makes this wait at all.
constexpr DWORD kGoneWithinMs = 30000;

void closeHandle(HANDLE& handle)
{
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
}

std::wstring widen(const std::string& text)
{
    if (text.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    }
    return wide;
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            text.append(backslashes * 2 + 1, L'\\');
        } else {
            text.append(backslashes, L'\\');
        }
        backslashes = 0;
        text.push_back(c);
    }
    text.append(backslashes * 2, L'\\');
    text.push_back(L'"');
    return text;
}

}  // namespace

struct ChildProcess::System {
    HANDLE process = nullptr;
    HANDLE input = nullptr;   // our end of the child's standard input
    HANDLE output = nullptr;  // our end of its standard output
};

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) : system(std::make_unique<System>())
{
    if (arguments.empty()) return;
    // The child's ends are made inheritable, ours are not.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childInput = nullptr;
    HANDLE childOutput = nullptr;
    HANDLE childError = nullptr;
    const auto release = [&] {
        closeHandle(childInput);
        closeHandle(childOutput);
        closeHandle(childError);
    };
    if (!CreatePipe(&childInput, &system->input, &inheritable, 0) ||
        !SetHandleInformation(system->input, HANDLE_FLAG_INHERIT, 0) ||
        !CreatePipe(&system->output, &childOutput, &inheritable, 0) ||
        !SetHandleInformation(system->output, HANDLE_FLAG_INHERIT, 0)) {
        release();
        closeHandle(system->input);
        closeHandle(system->output);
        return;
    }
    // The child's standard error is the test's, when the test has one.
    const HANDLE testError = GetStdHandle(STD_ERROR_HANDLE);
    if (testError != nullptr && testError != INVALID_HANDLE_VALUE &&
        !DuplicateHandle(GetCurrentProcess(), testError, GetCurrentProcess(), &childError, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        childError = nullptr;
    }

    // Only these handles are inherited, not every inheritable handle of the test.
    HANDLE inherited[3] = {childInput, childOutput, childError};
    const DWORD inheritedCount = childError != nullptr ? 3 : 2;
    SIZE_T attributesSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributesSize);
    std::vector<unsigned char> attributesBlock(attributesSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributesBlock.data());
    bool attributesMade = InitializeProcThreadAttributeList(attributes, 1, 0, &attributesSize) != 0;
    if (attributesMade && !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                     inheritedCount * sizeof(HANDLE), nullptr, nullptr)) {
        DeleteProcThreadAttributeList(attributes);
        attributesMade = false;
    }

    std::wstring program = widen(arguments.front());
    for (wchar_t& c : program) {
        if (c == L'/') c = L'\\';
    }
    std::wstring commandLine = quoted(program);
    for (std::size_t i = 1; i < arguments.size(); ++i) commandLine += L" " + quoted(widen(arguments[i]));

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = childInput;
    startup.StartupInfo.hStdOutput = childOutput;
    startup.StartupInfo.hStdError = childError;
    startup.lpAttributeList = attributesMade ? attributes : nullptr;
    PROCESS_INFORMATION started{};
    const BOOL created =
        CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | (attributesMade ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr, nullptr,
                       &startup.StartupInfo, &started);
    if (attributesMade) DeleteProcThreadAttributeList(attributes);
    // The child holds its own copies now; ours would keep its output open after it is gone.
    release();
    if (!created) {
        closeHandle(system->input);
        closeHandle(system->output);
        return;
    }
    closeHandle(started.hThread);
    system->process = started.hProcess;
    reader = std::thread([this] { readOutput(); });
}

ChildProcess::~ChildProcess()
{
    kill();
    if (reader.joinable()) reader.join();
    closeHandle(system->output);
}

bool ChildProcess::running() const { return system->process != nullptr; }

bool ChildProcess::send(const std::string& line)
{
    if (system->input == nullptr) return false;
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        if (!WriteFile(system->input, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                       nullptr) ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

void ChildProcess::kill()
{
    if (system->process == nullptr) return;
    // Fails only when the child has exited already; the wait below holds either way.
    TerminateProcess(system->process, kKilledExitCode);
    WaitForSingleObject(system->process, kGoneWithinMs);
    closeHandle(system->process);
    closeHandle(system->input);
}

int ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (system->process == nullptr) return -1;
    closeHandle(system->input);
    if (WaitForSingleObject(system->process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        kill();
        return -1;
    }
    DWORD code = 0;
    const bool known = GetExitCodeProcess(system->process, &code) != 0;
    closeHandle(system->process);
    return known ? static_cast<int>(code) : -1;
}

void ChildProcess::readOutput()
{
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        // Fails with ERROR_BROKEN_PIPE once the child is gone (an empty read is an empty write).
        if (!ReadFile(system->output, buffer, sizeof buffer, &got, nullptr)) break;
        addOutput(buffer, got);
    }
    outputEnded();
}

}  // namespace kestrova::test
