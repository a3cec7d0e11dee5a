/*
 * Checks that raising an event calls its handlers in the order they were added, goes on past one
 * that throws, and allows handlers to add or remove entries during the raise.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "hcs/Event.h"

TEST(Event, HandlersRunInOrderAndAFailingOneIsSkipped) {
    Event<const std::wstring&> event;
    std::vector<std::wstring> calls;
    event.Add([&](const std::wstring& data) { calls.push_back(L"first " + data); });
    event.Add([](const std::wstring&) { throw std::runtime_error("handler failed"); });
    EventToken removed = event.Add([&](const std::wstring&) { calls.push_back(L"removed"); });
    event.Add([&](const std::wstring& data) { calls.push_back(L"last " + data); });

    EXPECT_TRUE(event.Remove(removed));
    EXPECT_FALSE(event.Remove(removed));
    EXPECT_NO_THROW(event.Raise(L"x"));
    EXPECT_EQ(calls, (std::vector<std::wstring>{L"first x", L"last x"}));
}

TEST(Event, HandlersMayChangeTheListWhileItIsRaised) {
    Event<> event;
    int added = 0, once = 0;
    // Declared ahead of the handler because the lambda captures it by reference and needs the
    // token that Add returns only after taking the lambda.
    EventToken self = 0;
    self = event.Add([&] {
        ++once;
        event.Remove(self);
        event.Add([&] { ++added; });
    });

    event.Raise();  // the handler added now belongs to the next raise
    EXPECT_EQ(once, 1);
    EXPECT_EQ(added, 0);
    event.Raise();
    EXPECT_EQ(once, 1);
    EXPECT_EQ(added, 1);
}
