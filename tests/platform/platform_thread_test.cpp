#include "stoptoken.h"
#include "thread.h"
#include "ticks.h"

#include <gtest/gtest.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

namespace {

TEST(PlatformThread, RunsOnlyOnceResumed)
{
    std::atomic<bool> ran{false};
    platform::TThread thread([&](platform::TThread&) { ran = true; });
    std::this_thread::yield();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(thread.Started());
    EXPECT_FALSE(thread.Finished());
    ASSERT_TRUE(thread.Resume());
    EXPECT_FALSE(thread.Resume()) << "a thread starts once";
    thread.WaitFor();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(thread.Finished());
    thread.WaitFor(); // a second wait returns at once
}

TEST(PlatformThread, NeverStartedIsNotWaitedFor)
{
    bool ran = false;
    {
        platform::TThread thread([&](platform::TThread&) { ran = true; });
        thread.WaitFor();
        EXPECT_FALSE(thread.Finished());
    }
    EXPECT_FALSE(ran);
}

// A body learns of a stop from its token, asked from another thread before
// or while it runs; being asked does not make the thread look finished.
TEST(PlatformThread, ABodySeesItsStopTokenAskedAndIsNotFinishedByIt)
{
    for (const bool beforeResume : {true, false}) {
        SCOPED_TRACE(beforeResume ? "asked before the body runs" : "asked while it runs");
        platform::TStopToken stop;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> sawStop{false};
        platform::TThread thread([&](platform::TThread&) {
            while (!stop.Asked())
                platform::YieldThread();
            sawStop = true;
            released.wait();
        });
        if (beforeResume)
            stop.Ask();
        ASSERT_TRUE(thread.Resume());
        stop.Ask();
        while (!sawStop)
            platform::YieldThread();
        EXPECT_FALSE(thread.Finished()) << "asked to stop, still running";
        release.set_value();
        thread.WaitFor();
        EXPECT_TRUE(thread.Finished());
        stop.Clear();
        EXPECT_FALSE(stop.Asked());
    }
}

platform::TStopToken* SignalledStop = nullptr;

extern "C" void AskFromHandler(int)
{
    SignalledStop->Ask();
}

// A sleep on the token lasts its time, unless the stop is asked first,
// from another thread or from a signal handler: then it ends at once, and
// a long sleep holds no stop up.
TEST(PlatformThread, ASleepOnTheStopTokenEndsWhenTheStopIsAsked)
{
    using namespace std::chrono;
    enum class TAsk { Never, FromAThread, FromASignalHandler, Before };
    const struct {
        const char* Why;
        TAsk Ask;
        uint32_t SleepMs;
    } cases[] = {
        {"never asked: the whole time", TAsk::Never, 40},
        {"asked from another thread", TAsk::FromAThread, 60000},
        {"asked from a signal handler", TAsk::FromASignalHandler, 60000},
        {"asked before the sleep", TAsk::Before, 60000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Why);
        platform::TStopToken stop;
        SignalledStop = &stop;
        struct sigaction action {};
        struct sigaction previous {};
        action.sa_handler = AskFromHandler;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
        if (c.Ask == TAsk::Before)
            stop.Ask();
        std::atomic<bool> sleeping{false};
        steady_clock::duration slept{};
        platform::TThread sleeper([&](platform::TThread&) {
            const auto start = steady_clock::now();
            sleeping = true;
            platform::Sleep(c.SleepMs, stop);
            slept = steady_clock::now() - start;
        });
        ASSERT_TRUE(sleeper.Resume());
        while (!sleeping)
            platform::YieldThread();
        std::this_thread::sleep_for(milliseconds(20));
        if (c.Ask == TAsk::FromAThread) {
            stop.Ask();
        } else if (c.Ask == TAsk::FromASignalHandler) {
            ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
        }
        sleeper.WaitFor();
        sigaction(SIGUSR1, &previous, nullptr);
        if (c.Ask == TAsk::Never) {
            EXPECT_GE(slept, milliseconds(c.SleepMs));
        } else {
            // Far below the sleep's time; the rest is for a loaded machine.
            EXPECT_LT(slept, seconds(10));
        }
    }
}

TEST(PlatformThread, FinishedPublishesTheBodysWrites)
{
    int result = 0; // plain memory: the finished mark must order it
    platform::TThread thread([&](platform::TThread&) { result = 42; });
    ASSERT_TRUE(thread.Resume());
    while (!thread.Finished())
        platform::YieldThread();
    EXPECT_EQ(result, 42);
}

TEST(PlatformThread, AnEscapingExceptionEndsOnlyTheThread)
{
    platform::TThread thread([](platform::TThread&) { throw std::runtime_error("lost"); });
    ASSERT_TRUE(thread.Resume());
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished());
}

} // namespace
