// The time limit around spooler calls: a call that does not return in time fails with 1460
// and leaves the caller, later calls wait behind it, and the clean-up queued after it still
// runs once it returns.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "output/spooler_calls_win32.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// A manual-reset event, closed when the test is done with it.
struct Gate {
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Gate() { ::CloseHandle(event); }
    void open() const { ::SetEvent(event); }
    bool waitOpen(DWORD ms) const { return ::WaitForSingleObject(event, ms) == WAIT_OBJECT_0; }
};

class SpoolerCallsTest : public ::testing::Test {
protected:
    void TearDown() override { setSpoolerCallTimeout(0ms); }
};

TEST_F(SpoolerCallsTest, CallsRunInOrderOnAnotherThreadAndReportTheirErrors)
{
    auto order = std::make_shared<std::vector<int>>();
    const DWORD caller = ::GetCurrentThreadId();
    auto threads = std::make_shared<std::vector<DWORD>>();
    {
        SpoolerCalls calls;
        DWORD error = 0;
        EXPECT_TRUE(calls.run(
            [order, threads](DWORD&) {
                order->push_back(1);
                threads->push_back(::GetCurrentThreadId());
                return TRUE;
            },
            error));
        EXPECT_FALSE(calls.run(
            [order](DWORD& callError) {
                order->push_back(2);
                callError = 1801;
                return FALSE;
            },
            error));
        EXPECT_EQ(error, 1801u);
        calls.queue([order] { order->push_back(3); });
        EXPECT_FALSE(calls.hung());
    }  // the queued clean-up has run when the calls object is gone
    EXPECT_EQ(*order, (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(threads->size(), 1u);
    EXPECT_NE(threads->front(), caller);
}

TEST_F(SpoolerCallsTest, HungCallTimesOutAndTheCleanUpRunsWhenItReturns)
{
    setSpoolerCallTimeout(200ms);
    auto gate = std::make_shared<Gate>();
    auto cleanedUp = std::make_shared<Gate>();
    auto laterCallRan = std::make_shared<std::atomic<bool>>(false);
    {
        SpoolerCalls calls;
        DWORD error = 0;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(calls.run(
            [gate](DWORD&) {
                gate->waitOpen(INFINITE);
                return TRUE;
            },
            error));
        EXPECT_EQ(error, kSpoolerCallTimedOut);
        EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
        EXPECT_TRUE(calls.hung());

        // Behind the hung call, a further call fails at once and only waits its turn.
        EXPECT_FALSE(calls.run(
            [laterCallRan](DWORD&) {
                *laterCallRan = true;
                return TRUE;
            },
            error));
        EXPECT_EQ(error, kSpoolerCallTimedOut);
        calls.queue([cleanedUp] { cleanedUp->open(); });
    }  // does not wait for the hung call
    EXPECT_FALSE(cleanedUp->waitOpen(0));

    gate->open();  // the hung call returns
    EXPECT_TRUE(cleanedUp->waitOpen(10000)) << "the clean-up behind the hung call never ran";
    EXPECT_TRUE(laterCallRan->load());
}

}  // namespace
}  // namespace kestrova
