// The hand-written WebView2 declarations against the published slot numbers and IIDs.
//
// Each method the web view host calls is called here through the declaration on a probe
// object whose table holds one recorder per slot; the recorder that runs tells the slot the
// compiler really used, and the registers it received show the argument order (x64: this in
// the first register, then the arguments; a RECT by value arrives as a pointer to a copy).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "webview/win32/webview2_interfaces.h"

namespace kestrova::webview2 {
namespace {

// Stands in for a COM object: its first member is the table pointer, so a call made through an
// interface cast of the probe reads `table[slot]`. The recorder that runs writes back the slot and
// two register values, and `slot` stays -1 if no recorder ran.
struct Probe {
    void* const* table;
    int slot = -1;
    std::uintptr_t first = 0;
    std::uintptr_t second = 0;
};

// The runtime's side of a call: only the registers are looked at, so one recorder type fits
// every slot of these interfaces (on x64 the caller removes the arguments).
template <int Slot>
HRESULT STDMETHODCALLTYPE record(Probe* self, std::uintptr_t first, std::uintptr_t second)
{
    // The slot comes from the template argument, not from anything the caller passed, so it shows
    // which table entry the compiled call really used.
    self->slot = Slot;
    self->first = first;
    self->second = second;
    // Each slot returns a distinct value (slot 6 gives 0x106), so a test can see that the return
    // value crosses the declaration intact.
    return static_cast<HRESULT>(0x100 + Slot);
}

// Expands the index pack into one table entry per index, each pointing at `record` instantiated
// for that same index.
template <std::size_t... Slots>
std::array<void*, sizeof...(Slots)> recorders(std::index_sequence<Slots...>)
{
    return {reinterpret_cast<void*>(&record<static_cast<int>(Slots)>)...};
}

const std::array<void*, 64>& recorderTable()
{
    // Built once on first use. Its 64 entries reach well past the highest slot called here, 34.
    static const std::array<void*, 64> table = recorders(std::make_index_sequence<64>());
    return table;
}

// Casts the probe itself, so a virtual call through the result takes the probe's first word as the
// table, just as a real object's table pointer would be taken.
template <typename Interface>
Interface* as(Probe& probe)
{
    return reinterpret_cast<Interface*>(&probe);
}

// Turns an expected argument into the integer form the recorder stores, so the two can be compared
// directly.
std::uintptr_t address(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

// One expected call: the table slot it must land on and, optionally, the two argument registers. A
// `nullopt` register is not checked, as for `AddRef` with no arguments or `put_Bounds`, whose
// copy's address can't be known beforehand.
struct SlotCase {
    const char* method;
    int slot;
    // Calls the method on the probe; returns what the call returned.
    std::function<long(Probe&)> call;
    std::optional<std::uintptr_t> first;
    std::optional<std::uintptr_t> second;
};

// The fake handles and handler pointers are never dereferenced; only their values are compared.
// Their distinct values make a swapped argument order show up as a mismatch.
HWND const kParent = reinterpret_cast<HWND>(0x1234);
const wchar_t kText[] = L"https://example.test/";
// The out-parameters are globals so their addresses are fixed and can be written into the case
// table as expected register values.
EventRegistrationToken token{};
LPWSTR textOut = nullptr;
BOOL flagOut = FALSE;
ICoreWebView2* webViewOut = nullptr;
auto* const kHandler = reinterpret_cast<ICoreWebView2NavigationCompletedEventHandler*>(0x5678);
auto* const kMessageHandler = reinterpret_cast<ICoreWebView2WebMessageReceivedEventHandler*>(0x9abc);
auto* const kControllerHandler = reinterpret_cast<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*>(0xdef0);

// Every slot the host calls, with the number the published order gives it.
const SlotCase kUsedSlots[] = {
    {"ICoreWebView2Environment::CreateCoreWebView2Controller", 3,
     [](Probe& p) { return as<ICoreWebView2Environment>(p)->CreateCoreWebView2Controller(kParent, kControllerHandler); },
     address(kParent), address(kControllerHandler)},
    {"ICoreWebView2Controller::AddRef", 1, [](Probe& p) { return long(as<ICoreWebView2Controller>(p)->AddRef()); },
     std::nullopt, std::nullopt},
    {"ICoreWebView2Controller::Release", 2, [](Probe& p) { return long(as<ICoreWebView2Controller>(p)->Release()); },
     std::nullopt, std::nullopt},
    {"ICoreWebView2Controller::put_Bounds", 6,
     [](Probe& p) { return as<ICoreWebView2Controller>(p)->put_Bounds(RECT{1, 68, 1424, 861}); }, std::nullopt,
     std::nullopt},
    {"ICoreWebView2Controller::Close", 24, [](Probe& p) { return as<ICoreWebView2Controller>(p)->Close(); },
     std::nullopt, std::nullopt},
    {"ICoreWebView2Controller::get_CoreWebView2", 25,
     [](Probe& p) { return as<ICoreWebView2Controller>(p)->get_CoreWebView2(&webViewOut); }, address(&webViewOut),
     std::nullopt},
    {"ICoreWebView2::Release", 2, [](Probe& p) { return long(as<ICoreWebView2>(p)->Release()); }, std::nullopt,
     std::nullopt},
    {"ICoreWebView2::get_Source", 4, [](Probe& p) { return as<ICoreWebView2>(p)->get_Source(&textOut); },
     address(&textOut), std::nullopt},
    {"ICoreWebView2::Navigate", 5, [](Probe& p) { return as<ICoreWebView2>(p)->Navigate(kText); }, address(kText),
     std::nullopt},
    {"ICoreWebView2::add_NavigationCompleted", 15,
     [](Probe& p) { return as<ICoreWebView2>(p)->add_NavigationCompleted(kHandler, &token); }, address(kHandler),
     address(&token)},
    {"ICoreWebView2::ExecuteScript", 29, [](Probe& p) { return as<ICoreWebView2>(p)->ExecuteScript(kText, nullptr); },
     address(kText), 0},
    {"ICoreWebView2::Reload", 31, [](Probe& p) { return as<ICoreWebView2>(p)->Reload(); }, std::nullopt,
     std::nullopt},
    {"ICoreWebView2::add_WebMessageReceived", 34,
     [](Probe& p) { return as<ICoreWebView2>(p)->add_WebMessageReceived(kMessageHandler, &token); },
     address(kMessageHandler), address(&token)},
    {"ICoreWebView2NavigationCompletedEventArgs::get_IsSuccess", 3,
     [](Probe& p) { return as<ICoreWebView2NavigationCompletedEventArgs>(p)->get_IsSuccess(&flagOut); },
     address(&flagOut), std::nullopt},
    {"ICoreWebView2WebMessageReceivedEventArgs::get_Source", 3,
     [](Probe& p) { return as<ICoreWebView2WebMessageReceivedEventArgs>(p)->get_Source(&textOut); },
     address(&textOut), std::nullopt},
    {"ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString", 5,
     [](Probe& p) { return as<ICoreWebView2WebMessageReceivedEventArgs>(p)->TryGetWebMessageAsString(&textOut); },
     address(&textOut), std::nullopt},
};

// Calls each declared method on a fresh probe and checks the slot reached, the returned value and
// any expected registers.
TEST(WebView2SlotsTest, EveryMethodTheHostCallsReachesItsPublishedSlot)
{
    for (const SlotCase& c : kUsedSlots) {
        SCOPED_TRACE(c.method);
        // A new probe per case keeps one case's recorded slot and registers from being mistaken
        // for the next case's.
        Probe probe{recorderTable().data()};
        // `AddRef` and `Release` return `ULONG`, so the lambdas widen every result to `long` to
        // share one signature.
        const long returned = c.call(probe);
        EXPECT_EQ(probe.slot, c.slot);
        // The recorder's result comes back through the declaration unchanged.
        EXPECT_EQ(returned, 0x100 + c.slot);
        // Only the registers a case names are compared. For `ExecuteScript` the second is expected
        // to be 0, the `nullptr` handler.
        if (c.first) {
            EXPECT_EQ(probe.first, *c.first);
        }
        if (c.second) {
            EXPECT_EQ(probe.second, *c.second);
        }
    }
}

TEST(WebView2SlotsTest, BoundsTravelByValueAsTheRuntimeReadsThem)
{
    // A RECT is 16 bytes: on x64 the caller passes a pointer to its own copy, and put_Bounds
    // as the runtime declares it reads the four edges from there.
    Probe probe{recorderTable().data()};
    RECT bounds{7, 68, 1424, 861};
    as<ICoreWebView2Controller>(probe)->put_Bounds(bounds);
    ASSERT_EQ(probe.slot, 6);
    // `ASSERT` stops the test here, so a zero register is never dereferenced as a `RECT` pointer
    // below.
    ASSERT_NE(probe.first, 0u);
    const RECT* received = reinterpret_cast<const RECT*>(probe.first);
    // Equal addresses would mean the caller handed over its own variable rather than a copy.
    EXPECT_NE(received, &bounds) << "passed by value: the callee gets a copy";
    EXPECT_EQ(received->left, 7);
    EXPECT_EQ(received->top, 68);
    EXPECT_EQ(received->right, 1424);
    EXPECT_EQ(received->bottom, 861);
}

// The runtime calls the handlers: slot 0 QueryInterface, 3 Invoke.
template <typename Interface, typename First, typename Second>
struct HandlerProbe final : Interface {
    // Counts `Invoke` calls, so a test can tell that slot 3 reached `Invoke` and not another
    // entry.
    int invoked = 0;
    std::uintptr_t first = 0, second = 0;
    // Ignores the IID and always hands back `this`. Returning 0x200 marks that this override,
    // reached through slot 0, is the one that ran.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
    {
        *object = this;
        return static_cast<HRESULT>(0x200);
    }
    // Fixed counts are enough because the probe lives on the test's stack and never manages its
    // own lifetime.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Invoke(First a, Second b) override
    {
        ++invoked;
        // For the completed handlers the first argument is an `HRESULT`, not a pointer, so only
        // its 32 bits are kept. A pointer argument is kept whole.
        if constexpr (std::is_pointer_v<First>) {
            first = reinterpret_cast<std::uintptr_t>(a);
        } else {
            first = static_cast<std::uint32_t>(a);
        }
        second = reinterpret_cast<std::uintptr_t>(b);
        return static_cast<HRESULT>(0x300);
    }
};

// As the runtime sees it: an object whose first word points at a table of functions.
template <typename Signature>
Signature slotOf(void* object, int slot)
{
    // Reads the object's first word as the table address and then the entry at `slot`, with no
    // knowledge of the C++ type.
    void* const* table = *reinterpret_cast<void* const* const*>(object);
    return reinterpret_cast<Signature>(table[slot]);
}

// Calls slot 3 with an untyped signature, as the runtime would, and checks that `Invoke` ran once
// with the second argument intact. It then checks that slot 0 answers as `QueryInterface`.
template <typename Handler>
void expectInvokeAtSlotThree(Handler& handler, const char* name)
{
    SCOPED_TRACE(name);
    using InvokeSlot = HRESULT(STDMETHODCALLTYPE*)(void*, void*, void*);
    using QuerySlot = HRESULT(STDMETHODCALLTYPE*)(void*, const IID*, void**);
    // The first argument's low 32 bits, 0x1111, are what an `HRESULT` parameter receives, so the
    // same value serves both pointer and `HRESULT` handlers.
    auto* first = reinterpret_cast<void*>(0x1111);
    auto* second = reinterpret_cast<void*>(0x2222);
    EXPECT_EQ(slotOf<InvokeSlot>(&handler, 3)(&handler, first, second), 0x300);
    EXPECT_EQ(handler.invoked, 1);
    // `first` is not checked here because its conversion depends on the handler's parameter type.
    EXPECT_EQ(handler.second, 0x2222u);
    void* object = nullptr;
    // Slot 0 is called with `IID_IUnknown`. Any IID would do, since the probe ignores it.
    EXPECT_EQ(slotOf<QuerySlot>(&handler, 0)(&handler, &IID_IUnknown, &object), 0x200);
    EXPECT_EQ(object, &handler);
}

// Covers each handler interface the host implements. The type arguments must match each
// interface's `Invoke` parameters for the override to compile.
TEST(WebView2SlotsTest, EachHandlerHasInvokeAtSlotThree)
{
    HandlerProbe<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>
        environment;
    HandlerProbe<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>
        controller;
    HandlerProbe<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                 ICoreWebView2NavigationCompletedEventArgs*>
        navigation;
    HandlerProbe<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>
        message;
    expectInvokeAtSlotThree(environment, "environment completed");
    expectInvokeAtSlotThree(controller, "controller completed");
    expectInvokeAtSlotThree(navigation, "navigation completed");
    expectInvokeAtSlotThree(message, "web message received");
    // The result code is a plain 32-bit HRESULT in the first argument register.
    EXPECT_EQ(static_cast<std::uint32_t>(environment.first), 0x1111u);
}

// Returns false only when the length or the four dash positions are wrong. Otherwise it drops the
// dashes and reads the 32 hex digits by position.
bool parseGuid(const std::string& text, GUID& guid)
{
    // xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
    std::string digits;
    // Removing the dashes leaves 32 digits, so the field offsets below are plain digit counts.
    for (char c : text) {
        if (c != '-') digits.push_back(c);
    }
    auto hex = [&](std::size_t at, std::size_t count) {
        return static_cast<std::uint32_t>(std::stoul(digits.substr(at, count), nullptr, 16));
    };
    // Digits 0-7 fill `Data1`, 8-11 fill `Data2` and 12-15 fill `Data3`.
    guid.Data1 = hex(0, 8);
    guid.Data2 = static_cast<unsigned short>(hex(8, 4));
    guid.Data3 = static_cast<unsigned short>(hex(12, 4));
    // The last 16 digits become the eight `Data4` bytes two at a time: byte i takes digits 16+2i
    // and 17+2i, so byte 0 takes digits 16-17.
    for (std::size_t i = 0; i < 8; ++i) guid.Data4[i] = static_cast<unsigned char>(hex(16 + 2 * i, 2));
    return true;
}

TEST(WebView2SlotsTest, EveryIidMatchesItsCanonicalString)
{
    struct IidCase {
        const char* interfaceName;
        const IID& declared;
        const char* canonical;
    };
    // Each interface's declared IID is paired with its canonical text form, and the two are
    // compared byte for byte.
    const IidCase cases[] = {
        {"ICoreWebView2Environment", IID_ICoreWebView2Environment, "b96d755e-0319-4e92-a296-23436f46a1fc"},
        {"ICoreWebView2Controller", IID_ICoreWebView2Controller, "4d00c0d1-9434-4eb6-8078-8697a560334f"},
        {"ICoreWebView2", IID_ICoreWebView2, "76eceacb-0462-4d94-ac83-423a6793775e"},
        {"ICoreWebView2NavigationCompletedEventArgs", IID_ICoreWebView2NavigationCompletedEventArgs,
         "30d68b7d-20d9-4752-a9ca-ec8448fbb5c1"},
        {"ICoreWebView2WebMessageReceivedEventArgs", IID_ICoreWebView2WebMessageReceivedEventArgs,
         "0f99a40c-e962-4207-9e92-e3d542eff849"},
        {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler",
         IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d"},
        {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler",
         IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, "6c4819f3-c9b7-4260-8127-c9f5bde7f68c"},
        {"ICoreWebView2NavigationCompletedEventHandler", IID_ICoreWebView2NavigationCompletedEventHandler,
         "d33a35bf-1c49-4f98-93ab-006e0533fe1c"},
        {"ICoreWebView2WebMessageReceivedEventHandler", IID_ICoreWebView2WebMessageReceivedEventHandler,
         "57213f19-00e6-49fa-8e07-898ea01ecbd2"},
        {"ICoreWebView2ExecuteScriptCompletedHandler", IID_ICoreWebView2ExecuteScriptCompletedHandler,
         "49511172-cc67-4bca-9923-137112f4c4cc"},
        {"ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler",
         IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, "b99369f3-9b11-47b5-bc6f-8e7895fcea17"},
        {"ICoreWebView2EnvironmentOptions", IID_ICoreWebView2EnvironmentOptions,
         "2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5"},
    };
    for (const IidCase& c : cases) {
        SCOPED_TRACE(c.interfaceName);
        GUID expected{};
        // `ASSERT` stops a badly laid out string from leaving `expected` all zero and being
        // compared as if parsed.
        ASSERT_TRUE(parseGuid(c.canonical, expected));
        // The parse fills the same `GUID` fields the declaration holds, so a byte comparison of
        // the whole struct checks every field at once.
        EXPECT_EQ(std::memcmp(&expected, &c.declared, sizeof(GUID)), 0);
    }
}

}  // namespace
}  // namespace kestrova::webview2
