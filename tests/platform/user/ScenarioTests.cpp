/*
 * Checks how scenario text is turned into steps, from both sides. One well-formed script is parsed
 * and its steps are compared by line number, action and words; then a table of faulty scripts is
 * parsed one by one and the exception's text is compared whole. Nothing is played here.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/user/Scenario.h"

namespace {

using platform::user::ParseScenario;
using platform::user::ScenarioAction;

TEST(Scenario, ReadsOneActionALineWithQuotedWordsAndComments) {
    auto steps = ParseScenario(
        "# the example\r\n"
        "\n"
        "click \"Example - Kivotos\" PauseVirtualMachineButton   # the toolbar\n"
        "choose-file \"/tmp/a \\\"b\\\".kvt\"\n"
        "elevation yes\n"
        "wait 250\n"
        "shutdown-guest\n"
        "type \"New virtual hard disk\" SizeTextBox \"\"");
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(steps[0].Line, 3);
    EXPECT_EQ(steps[0].Action, ScenarioAction::Click);
    EXPECT_EQ(steps[0].Arguments, (std::vector<std::wstring>{L"Example - Kivotos", L"PauseVirtualMachineButton"}));
    EXPECT_EQ(steps[1].Arguments, (std::vector<std::wstring>{L"/tmp/a \"b\".kvt"}));
    EXPECT_EQ(steps[2].Action, ScenarioAction::Elevation);
    EXPECT_EQ(steps[3].Arguments, (std::vector<std::wstring>{L"250"}));
    EXPECT_TRUE(steps[4].Arguments.empty());
    // A quoted empty word is still a word, so the type action gets three and the last is empty
    // rather than missing.
    EXPECT_EQ(steps[5].Arguments.back(), L"");
    EXPECT_EQ(steps[5].Line, 8);
}

TEST(Scenario, RefusesWhatCannotBePlayedAndNamesTheLine) {
    struct Case {
        const char* text;
        const char* why;
    } cases[] = {
        {"wait 10\nfly-away", "scenario line 2: unknown action 'fly-away'"},
        {"click OnlyAWindow", "scenario line 1: wrong number of words for 'click'"},
        {"pause now", "scenario line 1: wrong number of words for 'pause'"},
        {"close \"Example - Kivotos", "scenario line 1: unbalanced quote"},
        {"close \"a\"b", "scenario line 1: text after a closing quote"},
        {"elevation maybe", "scenario line 1: 'maybe' is not a value of this action"},
        {"open-with yes", "scenario line 1: 'yes' is not a value of this action"},
        {"wait-state Sleeping", "scenario line 1: 'Sleeping' is not a value of this action"},
        {"wait-session Basic", "scenario line 1: 'Basic' is not a value of this action"},
        {"wait-file", "scenario line 1: wrong number of words for 'wait-file'"},
        {"wait -5", "scenario line 1: a wait takes milliseconds"},
        {"wait 99999999999", "scenario line 1: a wait takes milliseconds"},
    };
    // Parsing must throw; returning normally reaches the failure below. The first case has a good
    // line before the bad one, which shows that the number names the failing line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseScenario(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.why);
        }
    }
}

}  // namespace
