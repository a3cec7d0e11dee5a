/*
 * Pins how a command line is split into arguments, how leading options are separated from the
 * remainder, and how a path loses its quotes. The inputs are listed with their exact results, so a
 * changed quoting or option rule shows up as a differing string.
 */
#include <gtest/gtest.h>

#include "app/CommandLine.h"

namespace {

// The single dash is listed before the double one, yet "--a=1" must give the name "a" and not
// "-a", so the first matching prefix is not necessarily the right one.
const std::vector<std::wstring> Prefixes{L"-", L"/", L"--"};
const std::vector<std::wstring> Separators{L"=", L":"};

}  // namespace

TEST(CommandLine, SplitsByTheRuntimeRules) {
    struct Case {
        std::wstring line;
        std::vector<std::wstring> arguments;
    } cases[] = {
        {LR"("C:\Program Files\Kivotos.exe" a b)", {LR"(C:\Program Files\Kivotos.exe)", L"a", L"b"}},
        {LR"(prog\\ "a b"  	c)", {LR"(prog\\)", L"a b", L"c"}},
        {LR"(p a\\\"b "c\\" d\e)", {L"p", LR"(a\"b)", LR"(c\)", LR"(d\e)"}},
        {LR"(p "say ""hi""" x)", {L"p", LR"(say "hi")", L"x"}},
        {L"p ", {L"p"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SplitCommandLine(c.line), c.arguments);
    }
}

// The first word without a prefix ends the options, so "vm.kvt --x" is all remainder, with inner
// spaces and quotes kept. A repeated option keeps its last value, and "-a:b=c" splits at the
// equals sign although the colon comes earlier.
TEST(CommandLine, OptionsComeFirstAndTheRestIsVerbatim) {
    struct Case {
        std::wstring line;
        std::map<std::wstring, std::wstring> options;
        std::wstring remainder;
    } cases[] = {
        {LR"(prog C:\VMs\My Machine.kvt)", {}, LR"(C:\VMs\My Machine.kvt)"},
        {LR"(prog "C:\VMs\My Machine.kvt")", {}, LR"("C:\VMs\My Machine.kvt")"},
        {L"prog --a=1 /b:2 -c vm.kvt", {{L"a", L"1"}, {L"b", L"2"}, {L"c", L""}}, L"vm.kvt"},
        {L"prog -a:b=c x", {{L"a:b", L"c"}}, L"x"},
        {L"prog --x --x=2 f", {{L"x", L"2"}}, L"f"},
        {L"prog -a -b", {{L"a", L""}, {L"b", L""}}, L""},
        {L"prog -vm.kvt", {{L"vm.kvt", L""}}, L""},
        {L"prog vm.kvt --x", {}, L"vm.kvt --x"},
        {L"prog -a   ", {{L"a", L""}}, L""},
        {L"prog   two  spaces.kvt", {}, L"two  spaces.kvt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto parts = ParseCommandLine(c.line, Prefixes, Separators);
        EXPECT_EQ(parts.ProgramName, L"prog");
        EXPECT_EQ(parts.Options, c.options);
        EXPECT_EQ(parts.Remainder, c.remainder);
    }
}

TEST(CommandLine, OnePairOfQuotesAroundThePathIsDropped) {
    EXPECT_EQ(ConfigPathText(LR"("/vms/My Machine.kvt")"), L"/vms/My Machine.kvt");
    EXPECT_EQ(ConfigPathText(L"/vms/plain.kvt"), L"/vms/plain.kvt");
    EXPECT_EQ(ConfigPathText(LR"("a" "b")"), LR"("a" "b")");
    EXPECT_EQ(ConfigPathText(LR"(")"), LR"(")");
    EXPECT_EQ(ConfigPathText(L""), L"");
    // What the platform makes of a path that holds quotes or ends in backslashes comes back whole.
    EXPECT_EQ(ConfigPathText(LR"("/vms/say \"hi\".kvt")"), LR"(/vms/say "hi".kvt)");
    EXPECT_EQ(ConfigPathText(LR"("/vms/a\"b.kvt")"), LR"(/vms/a"b.kvt)");
    // The two backslashes before the closing quote stand for one, so the quote still closes the
    // argument.
    EXPECT_EQ(ConfigPathText(LR"("/vms/odd dir\\")"), LR"(/vms/odd dir\)");
    EXPECT_EQ(ConfigPathText(LR"("C:\VMs\My Machine.kvt")"), LR"(C:\VMs\My Machine.kvt)");
    // Not one quoted argument: as it stands.
    EXPECT_EQ(ConfigPathText(LR"("a"b")"), LR"("a"b")");
    // Here a single backslash escapes the last quote, which leaves the argument unclosed and the
    // text unchanged.
    EXPECT_EQ(ConfigPathText(LR"("a\")"), LR"("a\")");
}
