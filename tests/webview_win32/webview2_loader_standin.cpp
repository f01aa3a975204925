// A stand-in for "WebView2Loader.dll" and the browser behind it, for the web view host's
// tests only (never installed or shipped). It exports the loader's entry point and implements
// the runtime's objects that the host uses; nothing is shown and nothing is loaded.
//
// Its tables are built here from the published slot numbers, independently of the host's
// declarations, so a slot that the host's header got wrong reaches the wrong function (which
// records itself as unexpected) instead of agreeing with the mistake. The host's handlers
// are called the same way: through slots 0 to 3 of their own tables.
//
// Every call is appended as one line "<milliseconds>\t<name>\t<detail>" (UTF-8) to the file
// named by KESTROVA_WEBVIEW2_STANDIN_LOG. A test steers the browser through the hidden window
// of class "KestrovaWebView2StandIn" (created by the first entry-point call, on the host's
// user-interface thread) with WM_COPYDATA: dwData is the command (webview2_standin_commands.h),
// the data its UTF-16 argument. Completions run inside that message, on the user-interface
// thread, as the runtime's would from the message loop.

#include <windows.h>
#include <objbase.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "webview2_standin_commands.h"

namespace {

using namespace kestrova::test::standin;

// --- The record ------------------------------------------------------------------------

std::string utf8(const wchar_t* text)
{
    // A null becomes the text "<null>", which the records are compared against, e.g.
    // "browser=<null>".
    if (text == nullptr) return "<null>";
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The length counts the terminating null, so 1 means an empty string.
    if (length <= 1) return {};
    // The string is sized without the terminator, and the second conversion fills it.
    std::string out(static_cast<std::size_t>(length - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    return out;
}

// Prints a 64-bit value as two zero-padded 32-bit halves, e.g. 0x1234 gives "0x0000000000001234".
std::string hex(std::uint64_t value)
{
    char buffer[32];
    wsprintfA(buffer, "0x%08lX%08lX", static_cast<unsigned long>(value >> 32), static_cast<unsigned long>(value));
    return buffer;
}

void note(const std::string& name, std::string detail = {})
{
    // Tabs and line breaks would split a record line, so each becomes a space, e.g. "a\nb" is
    // recorded as "a b".
    for (char& c : detail) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    wchar_t path[MAX_PATH] = {};
    // Without the variable nothing is recorded; the path is read again on each call.
    if (GetEnvironmentVariableW(L"KESTROVA_WEBVIEW2_STANDIN_LOG", path, MAX_PATH) == 0) return;
    const std::string line = std::to_string(GetTickCount64()) + "\t" + name + "\t" + detail + "\n";
    // Opened for appending and closed after each line, with full sharing, so the test can read the
    // file while it grows and each line lands at the end.
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

// --- Objects -----------------------------------------------------------------------------

std::atomic<int> liveObjects{0};
// References this module holds on host handlers: holdHandler adds one and dropHandler removes one,
// and the tests expect the count back at 0.
std::atomic<int> heldHandlers{0};

// The kind selects the table, the accepted interface id, the name in the record and how destroy
// frees the object.
enum class Kind { Environment, Controller, WebView, NavigationArguments, MessageArguments };

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Environment: return "environment";
    case Kind::Controller: return "controller";
    case Kind::WebView: return "webview";
    case Kind::NavigationArguments: return "navigation-arguments";
    case Kind::MessageArguments: return "message-arguments";
    }
    return "?";
}

// Interface ids that queryInterface accepts for each kind and that checkQueryInterface asks of the
// host's handlers.
constexpr GUID kIUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kEnvironmentId = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
constexpr GUID kControllerId = {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
constexpr GUID kWebViewId = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
constexpr GUID kNavigationArgumentsId = {0x30d68b7d, 0x20d9, 0x4752,
                                         {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}};
constexpr GUID kMessageArgumentsId = {0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
constexpr GUID kEnvironmentHandlerId = {0x4e8a3389, 0xc9d8, 0x4bd2,
                                        {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
constexpr GUID kControllerHandlerId = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
constexpr GUID kNavigationHandlerId = {0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
constexpr GUID kMessageHandlerId = {0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
// No interface of the runtime has this one.
constexpr GUID kForeignId = {0x12345678, 0x9abc, 0x4def, {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};

// Any other kind maps to the foreign id, which queryInterface never matches.
const GUID& interfaceOf(Kind kind)
{
    switch (kind) {
    case Kind::Environment: return kEnvironmentId;
    case Kind::Controller: return kControllerId;
    case Kind::WebView: return kWebViewId;
    case Kind::NavigationArguments: return kNavigationArgumentsId;
    case Kind::MessageArguments: return kMessageArgumentsId;
    }
    return kForeignId;
}

// Every object starts with its table pointer, as COM lays it out.
struct Object {
    // Must remain the first member, so that a pointer to the object is also a pointer to its table
    // pointer.
    void* const* table;
    Kind kind;
    // Starts at 1 for the creator's reference; release destroys the object when the count reaches
    // 0.
    std::atomic<ULONG> references{1};
};

// Shared by all objects created from one environment; once dead is set, their methods return
// kInvalidState.
struct Browser {
    bool dead = false;
};

struct Environment : Object {
    Browser* browser;
};

struct WebView : Object {
    Environment* environment;  // held
    // What get_Source reports; a navigation completion sets it to the committed address.
    std::wstring source = L"about:blank";
    // Token and handler pairs, in registration order, which is also the order of calls on each
    // completion.
    std::vector<std::pair<std::int64_t, void*>> navigationHandlers;
    std::vector<std::pair<std::int64_t, void*>> messageHandlers;
    // Low bits of the next token; see addHandler.
    std::int64_t nextToken = 1;
};

struct Controller : Object {
    Environment* environment;  // held
    WebView* view;             // held
    bool closed = false;
};

struct NavigationArguments : Object {
    BOOL success;
};

struct MessageArguments : Object {
    std::wstring source;
    std::wstring message;
    // Decides whether TryGetWebMessageAsString succeeds and whether the JSON form gets quotes.
    bool isString;
};

// The objects still alive; the newest browser window (weak).
WebView* currentView = nullptr;

// Declared ahead because release calls it, and it calls release on the objects it holds.
void destroy(Object* object);

// Atomic increment; returns the new count, as AddRef does.
ULONG addRef(Object* object) { return ++object->references; }

ULONG release(Object* object)
{
    // Destroys only on the step to zero.
    const ULONG left = --object->references;
    if (left == 0) destroy(object);
    return left;
}

// --- The host's handlers, called through their own tables ----------------------------------

void* const* tableOf(void* object) { return *static_cast<void* const* const*>(object); }

using QuerySlot = HRESULT(STDMETHODCALLTYPE*)(void*, const GUID*, void**);
using CountSlot = ULONG(STDMETHODCALLTYPE*)(void*);
using CompletedSlot = HRESULT(STDMETHODCALLTYPE*)(void*, HRESULT, void*);
using EventSlot = HRESULT(STDMETHODCALLTYPE*)(void*, void*, void*);

// Adds one reference through the handler's own AddRef in slot 1 and counts it.
void holdHandler(void* handler)
{
    ++heldHandlers;
    reinterpret_cast<CountSlot>(tableOf(handler)[1])(handler);
}

// Releases through the handler's slot 2 and records the count that slot returns, e.g.
// "NavigationCompleted 0" when the loader held the last reference.
void dropHandler(void* handler, const char* what)
{
    --heldHandlers;
    const ULONG left = reinterpret_cast<CountSlot>(tableOf(handler)[2])(handler);
    note("handler-released", std::string(what) + " " + std::to_string(left));
}

// COM's rules for a handler's QueryInterface, checked on every handler the host hands over.
void checkQueryInterface(void* handler, const GUID& own, const char* what)
{
    // Slot 0 of the handler's own table.
    auto query = reinterpret_cast<QuerySlot>(tableOf(handler)[0]);
    std::string verdict = "ok";
    // Both IUnknown and the handler's own interface must return the same pointer; each success
    // took a reference, which is given back at once through slot 2.
    for (const GUID* id : {&kIUnknown, &own}) {
        void* object = nullptr;
        const HRESULT result = query(handler, id, &object);
        if (result != S_OK || object != handler) {
            verdict = "bad: a supported interface was refused";
        } else {
            reinterpret_cast<CountSlot>(tableOf(handler)[2])(handler);
        }
    }
    // Starts non-null, so a handler that refuses without clearing the out pointer is caught.
    void* object = reinterpret_cast<void*>(1);
    if (query(handler, &kForeignId, &object) != E_NOINTERFACE || object != nullptr) {
        verdict = "bad: a foreign interface was not refused";
    }
    // A null out pointer must be refused with E_POINTER.
    if (query(handler, &own, nullptr) != E_POINTER) verdict = "bad: a null out-pointer was not refused";
    // The detail ends in "ok" only when every check passed, which expectCleanRecord looks for.
    note("handler-query", std::string(what) + " " + verdict);
}

// --- Tables ----------------------------------------------------------------------------------

template <Kind K, int Slot>
HRESULT STDMETHODCALLTYPE unexpectedSlot(Object*)
{
    // Records kind and slot number, e.g. "webview slot 7", then refuses with E_NOTIMPL.
    note("unexpected", std::string(kindName(K)) + " slot " + std::to_string(Slot));
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE queryInterface(Object* self, const GUID* id, void** object)
{
    // A null out pointer is refused before anything is written.
    if (object == nullptr) return E_POINTER;
    // Each object accepts only IUnknown and the one interface of its kind, and returns itself with
    // a new reference.
    if (IsEqualGUID(*id, kIUnknown) || IsEqualGUID(*id, interfaceOf(self->kind))) {
        *object = self;
        addRef(self);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE addRefSlot(Object* self) { return addRef(self); }

ULONG STDMETHODCALLTYPE releaseSlot(Object* self)
{
    // Noted before the count drops, so that a destruction it causes follows in the record.
    if (self->kind == Kind::Controller || self->kind == Kind::WebView) {
        // Only controller and web view releases are recorded; the number is the count after this
        // release, e.g. "Release webview 1" while the controller still holds it.
        note("Release", std::string(kindName(self->kind)) + " " + std::to_string(self->references.load() - 1));
    }
    return release(self);
}

// Fills every slot with the unexpected-slot instance for its index, then puts the three IUnknown
// methods in slots 0 to 2.
template <Kind K, std::size_t N, std::size_t... Slots>
std::array<void*, N> baseTable(std::index_sequence<Slots...>)
{
    std::array<void*, N> table{reinterpret_cast<void*>(&unexpectedSlot<K, static_cast<int>(Slots)>)...};
    table[0] = reinterpret_cast<void*>(&queryInterface);
    table[1] = reinterpret_cast<void*>(&addRefSlot);
    table[2] = reinterpret_cast<void*>(&releaseSlot);
    return table;
}

template <Kind K, std::size_t N>
std::array<void*, N> baseTable()
{
    // make_index_sequence gives 0 to N-1, so each slot gets its own unexpectedSlot instance.
    return baseTable<K, N>(std::make_index_sequence<N>());
}

// What every method of a dead browser's objects returns.
const HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Each successfully created environment gets its Browser right away, so the pointer is set before
// any method runs.
bool dead(const Environment* environment) { return environment->browser->dead; }

// Appended to record details, so calls on a dead browser end in " [dead]".
std::string deadMark(const Environment* environment) { return dead(environment) ? " [dead]" : ""; }

LPWSTR allocateString(const std::wstring& text)
{
    // Allocated with CoTaskMemAlloc with room for the terminating null; a failed allocation yields
    // null.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy != nullptr) lstrcpyW(copy, text.c_str());
    return copy;
}

// The pending creations: the entry point's and the environment's handler, held.
void* pendingEnvironmentHandler = nullptr;
// Set by createController and cleared by completeController, so at most one controller request is
// pending.
void* pendingControllerHandler = nullptr;
Environment* pendingControllerEnvironment = nullptr;  // held
// One-shot: the next entry call returns this value and resets it to S_OK.
HRESULT failNextEntry = S_OK;

// Environment: slot 3 CreateCoreWebView2Controller.
HRESULT STDMETHODCALLTYPE createController(Environment* self, HWND parent, void* handler)
{
    // Recorded before any check, so refused calls appear in the record too.
    note("CreateCoreWebView2Controller", "parent=" + hex(reinterpret_cast<std::uintptr_t>(parent)) + deadMark(self));
    if (dead(self)) return kInvalidState;
    if (handler == nullptr) return E_INVALIDARG;
    checkQueryInterface(handler, kControllerHandlerId, "controller");
    // A second request replaces the first, and the earlier handler and environment reference are
    // given back.
    if (pendingControllerHandler != nullptr) dropHandler(pendingControllerHandler, "controller-replaced");
    if (pendingControllerEnvironment != nullptr) release(pendingControllerEnvironment);
    holdHandler(handler);
    pendingControllerHandler = handler;
    // Held until the controller completes, so the host may release its own reference in the
    // meantime.
    addRef(self);
    pendingControllerEnvironment = self;
    return S_OK;
}

// Controller: slot 6 put_Bounds (RECT by value), 24 Close, 25 get_CoreWebView2.
HRESULT STDMETHODCALLTYPE putBounds(Controller* self, RECT bounds)
{
    // Recorded as "left top right bottom", the format that expectedBounds builds.
    note("put_Bounds", std::to_string(bounds.left) + " " + std::to_string(bounds.top) + " " +
                           std::to_string(bounds.right) + " " + std::to_string(bounds.bottom) +
                           deadMark(self->environment));
    return dead(self->environment) ? kInvalidState : S_OK;
}

HRESULT STDMETHODCALLTYPE closeController(Controller* self)
{
    // The detail is empty unless the browser is dead.
    note("Close", deadMark(self->environment));
    // Only the flag changes; the controller keeps its references and stays alive.
    self->closed = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE getCoreWebView2(Controller* self, WebView** view)
{
    note("get_CoreWebView2", deadMark(self->environment));
    if (view == nullptr) return E_POINTER;
    // The caller gets its own reference to the web view.
    addRef(self->view);
    *view = self->view;
    return S_OK;
}

// Web view: 4 get_Source, 5 Navigate, 15/16 navigation completed, 27 document-created
// scripts, 29 ExecuteScript, 31 Reload, 34/35 web messages.
HRESULT STDMETHODCALLTYPE getSource(WebView* self, LPWSTR* uri)
{
    if (uri == nullptr) return E_POINTER;
    *uri = allocateString(self->source);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE navigate(WebView* self, LPCWSTR uri)
{
    // Only records the address; the completion comes later, by command.
    note("Navigate", utf8(uri) + deadMark(self->environment));
    return dead(self->environment) ? kInvalidState : S_OK;
}

HRESULT addHandler(WebView* self, std::vector<std::pair<std::int64_t, void*>>& list, void* handler,
                   std::int64_t* token, const GUID& id, const char* what)
{
    note(std::string("add_") + what, deadMark(self->environment));
    if (handler == nullptr || token == nullptr) return E_INVALIDARG;
    // Each handler is checked, then held until it is removed or its web view is destroyed.
    checkQueryInterface(handler, id, what);
    holdHandler(handler);
    // All eight bytes of the token are written, as the runtime does.
    *token = (self->nextToken++) | (std::int64_t{0x7ead} << 48);
    list.emplace_back(*token, handler);
    return S_OK;
}

// Removes the first entry with that token and gives back the handler reference; an unknown token
// changes nothing and returns E_INVALIDARG.
HRESULT removeHandler(std::vector<std::pair<std::int64_t, void*>>& list, std::int64_t token, const char* what)
{
    note(std::string("remove_") + what, hex(static_cast<std::uint64_t>(token)));
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->first == token) {
            void* handler = it->second;
            list.erase(it);
            dropHandler(handler, what);
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE addNavigationCompleted(WebView* self, void* handler, std::int64_t* token)
{
    return addHandler(self, self->navigationHandlers, handler, token, kNavigationHandlerId, "NavigationCompleted");
}

HRESULT STDMETHODCALLTYPE removeNavigationCompleted(WebView* self, std::int64_t token)
{
    return removeHandler(self->navigationHandlers, token, "NavigationCompleted");
}

HRESULT STDMETHODCALLTYPE addScriptOnDocumentCreated(WebView* self, LPCWSTR script, void*)
{
    // Recorded but never run; the tests require that it is never called.
    note("AddScriptToExecuteOnDocumentCreated", utf8(script) + deadMark(self->environment));
    return dead(self->environment) ? kInvalidState : S_OK;
}

HRESULT STDMETHODCALLTYPE executeScript(WebView* self, LPCWSTR script, void* handler)
{
    // The detail starts with "handler=null" or "handler=set", which the tests compare as a prefix.
    note("ExecuteScript", std::string(handler == nullptr ? "handler=null " : "handler=set ") + utf8(script) +
                              deadMark(self->environment));
    return dead(self->environment) ? kInvalidState : S_OK;
}

HRESULT STDMETHODCALLTYPE reload(WebView* self)
{
    note("Reload", deadMark(self->environment));
    return dead(self->environment) ? kInvalidState : S_OK;
}

HRESULT STDMETHODCALLTYPE addWebMessageReceived(WebView* self, void* handler, std::int64_t* token)
{
    return addHandler(self, self->messageHandlers, handler, token, kMessageHandlerId, "WebMessageReceived");
}

HRESULT STDMETHODCALLTYPE removeWebMessageReceived(WebView* self, std::int64_t token)
{
    return removeHandler(self->messageHandlers, token, "WebMessageReceived");
}

// Navigation-completed arguments: 3 get_IsSuccess.
HRESULT STDMETHODCALLTYPE getIsSuccess(NavigationArguments* self, BOOL* success)
{
    if (success == nullptr) return E_POINTER;
    *success = self->success;
    return S_OK;
}

// Web-message arguments: 3 get_Source, 4 get_WebMessageAsJson, 5 TryGetWebMessageAsString.
HRESULT STDMETHODCALLTYPE getMessageSource(MessageArguments* self, LPWSTR* source)
{
    if (source == nullptr) return E_POINTER;
    *source = allocateString(self->source);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE getMessageAsJson(MessageArguments* self, LPWSTR* json)
{
    if (json == nullptr) return E_POINTER;
    *json = allocateString(self->isString ? L"\"" + self->message + L"\"" : self->message);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE tryGetMessageAsString(MessageArguments* self, LPWSTR* message)
{
    if (message == nullptr) return E_POINTER;
    // A non-string message clears the out pointer and fails with E_INVALIDARG.
    if (!self->isString) {
        *message = nullptr;
        return E_INVALIDARG;
    }
    *message = allocateString(self->message);
    return S_OK;
}

template <std::size_t N>
void put(std::array<void*, N>& table, std::size_t slot, auto function)
{
    // Stores any method pointer in a slot; the slot number alone decides which call reaches it.
    table[slot] = reinterpret_cast<void*>(function);
}

const std::array<void*, 8>& environmentTable()
{
    // Built once on first use: 8 slots, of which only slot 3 is implemented beyond IUnknown.
    static const std::array<void*, 8> table = [] {
        auto t = baseTable<Kind::Environment, 8>();
        put(t, 3, &createController);
        return t;
    }();
    return table;
}

const std::array<void*, 26>& controllerTable()
{
    // Built once: 26 slots, with 6, 24 and 25 implemented.
    static const std::array<void*, 26> table = [] {
        auto t = baseTable<Kind::Controller, 26>();
        put(t, 6, &putBounds);
        put(t, 24, &closeController);
        put(t, 25, &getCoreWebView2);
        return t;
    }();
    return table;
}

const std::array<void*, 37>& webViewTable()
{
    // Built once: 37 slots, with the nine web view methods above; all others record themselves as
    // unexpected.
    static const std::array<void*, 37> table = [] {
        auto t = baseTable<Kind::WebView, 37>();
        put(t, 4, &getSource);
        put(t, 5, &navigate);
        put(t, 15, &addNavigationCompleted);
        put(t, 16, &removeNavigationCompleted);
        put(t, 27, &addScriptOnDocumentCreated);
        put(t, 29, &executeScript);
        put(t, 31, &reload);
        put(t, 34, &addWebMessageReceived);
        put(t, 35, &removeWebMessageReceived);
        return t;
    }();
    return table;
}

const std::array<void*, 6>& navigationArgumentsTable()
{
    // 6 slots; only slot 3 is implemented beyond IUnknown.
    static const std::array<void*, 6> table = [] {
        auto t = baseTable<Kind::NavigationArguments, 6>();
        put(t, 3, &getIsSuccess);
        return t;
    }();
    return table;
}

const std::array<void*, 6>& messageArgumentsTable()
{
    // 6 slots, with slots 3 to 5 implemented.
    static const std::array<void*, 6> table = [] {
        auto t = baseTable<Kind::MessageArguments, 6>();
        put(t, 3, &getMessageSource);
        put(t, 4, &getMessageAsJson);
        put(t, 5, &tryGetMessageAsString);
        return t;
    }();
    return table;
}

template <typename T>
T* make(Kind kind, void* const* table)
{
    // The count starts at 1 from Object's initialiser; that reference belongs to the caller.
    T* object = new T();
    object->table = table;
    object->kind = kind;
    ++liveObjects;
    return object;
}

void destroy(Object* object)
{
    // Recorded before freeing, so cascading destructions appear in the order they happen.
    note("destroy", kindName(object->kind));
    switch (object->kind) {
    case Kind::Environment: {
        auto* environment = static_cast<Environment*>(object);
        // The Browser belongs to the environment and is freed with it.
        delete environment->browser;
        delete environment;
        break;
    }
    case Kind::Controller: {
        auto* controller = static_cast<Controller*>(object);
        // The web view goes first (its destruction drops its handlers and environment reference),
        // then the controller's environment reference; the exit test expects this order.
        release(controller->view);
        release(controller->environment);
        delete controller;
        break;
    }
    case Kind::WebView: {
        auto* view = static_cast<WebView*>(object);
        // Clears the weak pointer, so later commands answer kNothingPending.
        if (currentView == view) currentView = nullptr;
        // The loader's references to registered handlers are given back as the view goes.
        for (auto& entry : view->navigationHandlers) dropHandler(entry.second, "NavigationCompleted");
        for (auto& entry : view->messageHandlers) dropHandler(entry.second, "WebMessageReceived");
        release(view->environment);
        delete view;
        break;
    }
    case Kind::NavigationArguments:
        delete static_cast<NavigationArguments*>(object);
        break;
    case Kind::MessageArguments:
        delete static_cast<MessageArguments*>(object);
        break;
    }
    --liveObjects;
}

// --- Commands from the test ------------------------------------------------------------------

HRESULT parseResult(const std::wstring& text)
{
    // Read as hexadecimal without "0x", e.g. "80070005" gives 0x80070005 and "0" gives S_OK; text
    // that does not parse gives 0.
    return static_cast<HRESULT>(std::wcstoul(text.c_str(), nullptr, 16));
}

LRESULT completeEnvironment(HRESULT result)
{
    // With nothing pending, the test gets kNothingPending instead of a handler result.
    if (pendingEnvironmentHandler == nullptr) return kNothingPending;
    void* handler = pendingEnvironmentHandler;
    // Cleared before the handler runs, so an entry call made inside the handler can register a new
    // pending handler.
    pendingEnvironmentHandler = nullptr;
    Environment* environment = nullptr;
    if (SUCCEEDED(result)) {
        // Only on success does the handler get an environment; on failure it gets null along with
        // the error.
        environment = make<Environment>(Kind::Environment, environmentTable().data());
        environment->browser = new Browser();
    }
    note("complete-environment", hex(static_cast<std::uint32_t>(result)));
    // Slot 3 of a completion handler takes the result and the new object; its return value goes
    // back to the test.
    const HRESULT returned = reinterpret_cast<CompletedSlot>(tableOf(handler)[3])(handler, result, environment);
    // The host does not keep the environment; a requested controller does.
    if (environment != nullptr) release(environment);
    // The loader's handler reference is given back after the call.
    dropHandler(handler, "environment");
    // Zero-extended through uint32, so an HRESULT such as E_FAIL arrives as the same 32 bits; the
    // test converts it back.
    return static_cast<LRESULT>(static_cast<std::uint32_t>(returned));
}

LRESULT completeController(HRESULT result)
{
    if (pendingControllerHandler == nullptr) return kNothingPending;
    void* handler = pendingControllerHandler;
    // Set together with the handler in createController, so it is not null here.
    Environment* environment = pendingControllerEnvironment;
    pendingControllerHandler = nullptr;
    pendingControllerEnvironment = nullptr;
    Controller* controller = nullptr;
    if (SUCCEEDED(result)) {
        auto* view = make<WebView>(Kind::WebView, webViewTable().data());
        // The web view and the controller each hold the environment, on top of the request's
        // reference, which is given back below.
        addRef(environment);
        view->environment = environment;
        controller = make<Controller>(Kind::Controller, controllerTable().data());
        addRef(environment);
        controller->environment = environment;
        controller->view = view;
        // The newest web view becomes the target of navigation, message and crash commands.
        currentView = view;
    }
    note("complete-controller", hex(static_cast<std::uint32_t>(result)));
    const HRESULT returned = reinterpret_cast<CompletedSlot>(tableOf(handler)[3])(handler, result, controller);
    // Held from here on only if the host took a reference.
    if (controller != nullptr) release(controller);
    // Gives back the reference taken when the controller was requested.
    release(environment);
    dropHandler(handler, "controller");
    return static_cast<LRESULT>(static_cast<std::uint32_t>(returned));
}

// "ok <address>" or "fail <address>": the navigation committed that address (the error page
// of a failed one keeps it too), then the completion is raised.
LRESULT completeNavigation(const std::wstring& argument)
{
    WebView* view = currentView;
    if (view == nullptr) return kNothingPending;
    const bool success = argument.rfind(L"ok", 0) == 0;
    const std::size_t space = argument.find(L' ');
    if (space != std::wstring::npos) view->source = argument.substr(space + 1);
    note("complete-navigation", std::string(success ? "ok " : "fail ") + utf8(view->source.c_str()));
    auto* arguments = make<NavigationArguments>(Kind::NavigationArguments, navigationArgumentsTable().data());
    arguments->success = success ? TRUE : FALSE;
    // The view and the arguments stay held across the calls, so a handler that releases them
    // cannot destroy them mid-loop.
    addRef(view);
    // Copied, so a handler that removes itself during the call does not disturb the loop.
    const auto handlers = view->navigationHandlers;
    for (const auto& entry : handlers) {
        reinterpret_cast<EventSlot>(tableOf(entry.second)[3])(entry.second, view, arguments);
    }
    release(view);
    release(arguments);
    // The answer is the number of handlers called.
    return static_cast<LRESULT>(handlers.size());
}

// "<source address>\n<message>"
LRESULT deliverMessage(const std::wstring& argument, bool isString)
{
    WebView* view = currentView;
    if (view == nullptr) return kNothingPending;
    // Without a newline the whole argument is the source and the message is empty.
    const std::size_t split = argument.find(L'\n');
    auto* arguments = make<MessageArguments>(Kind::MessageArguments, messageArgumentsTable().data());
    arguments->source = argument.substr(0, split);
    arguments->message = split == std::wstring::npos ? std::wstring() : argument.substr(split + 1);
    arguments->isString = isString;
    note("deliver-message", utf8(arguments->source.c_str()));
    addRef(view);
    const auto handlers = view->messageHandlers;
    for (const auto& entry : handlers) {
        reinterpret_cast<EventSlot>(tableOf(entry.second)[3])(entry.second, view, arguments);
    }
    release(view);
    release(arguments);
    return static_cast<LRESULT>(handlers.size());
}

LRESULT runCommand(ULONG_PTR command, const std::wstring& argument)
{
    // Any other command value ends at kNothingPending.
    switch (static_cast<Command>(command)) {
    case Command::CompleteEnvironment: return completeEnvironment(parseResult(argument));
    case Command::CompleteController: return completeController(parseResult(argument));
    case Command::CompleteNavigation: return completeNavigation(argument);
    case Command::DeliverStringMessage: return deliverMessage(argument, true);
    case Command::DeliverJsonMessage: return deliverMessage(argument, false);
    case Command::CrashBrowser:
        if (currentView == nullptr) return kNothingPending;
        note("crash");
        // Marks the shared browser dead; the objects stay alive, and each later call on them
        // fails.
        currentView->environment->browser->dead = true;
        return 0;
    case Command::FailNextEntryCall: failNextEntry = parseResult(argument); return 0;
    case Command::LiveObjects: return liveObjects.load();
    case Command::HeldHandlers: return heldHandlers.load();
    }
    return kNothingPending;
}

HINSTANCE module = nullptr;
HWND control = nullptr;

LRESULT CALLBACK controlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        // cbData counts bytes and the text has no terminator, so the length is cbData divided by
        // the size of wchar_t.
        std::wstring argument(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
        return runCommand(data->dwData, argument);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void ensureControlWindow()
{
    // Created once per process; later entry calls reuse it.
    if (control != nullptr) return;
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = controlProc;
    windowClass.hInstance = module;
    windowClass.lpszClassName = kControlWindowClass;
    // Registered and created on the thread of the first entry call, so commands and the
    // completions they run happen on that thread.
    RegisterClassW(&windowClass);
    // WS_POPUP without a parent makes it a top-level window, which the test finds with
    // FindWindowExW.
    control = CreateWindowExW(0, kControlWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, void* options, void* handler)
{
    // Created before anything else, so the test can reach the loader even when this call fails.
    ensureControlWindow();
    note("CreateCoreWebView2EnvironmentWithOptions",
         "browser=" + utf8(browserExecutableFolder) + " data=" + utf8(userDataFolder) +
             " options=" + (options == nullptr ? "null" : "set"));
    // A queued failure returns at once, before the handler is checked or held.
    if (failNextEntry != S_OK) {
        const HRESULT result = failNextEntry;
        failNextEntry = S_OK;
        return result;
    }
    if (handler == nullptr) return E_INVALIDARG;
    checkQueryInterface(handler, kEnvironmentHandlerId, "environment");
    // A newer entry call replaces an unfinished one, and the older handler is released.
    if (pendingEnvironmentHandler != nullptr) dropHandler(pendingEnvironmentHandler, "environment-replaced");
    holdHandler(handler);
    pendingEnvironmentHandler = handler;
    return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    // Kept for registering and creating the control window.
    if (reason == DLL_PROCESS_ATTACH) module = instance;
    if (reason == DLL_PROCESS_DETACH) {
        // The last record of a run: the objects and handler references still outstanding when the
        // module detaches.
        note("exit", "live=" + std::to_string(liveObjects.load()) + " handlers=" + std::to_string(heldHandlers.load()));
    }
    return TRUE;
}
