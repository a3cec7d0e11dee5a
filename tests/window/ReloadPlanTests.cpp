/*
 * Runs the two comparisons a reload is planned with on plain values, without a window or a running
 * machine. For adapters, a row of the table holds the running list and the file's list.
 * CompareNetworkAdapters splits them into three lists, and Describe turns those into short texts
 * that must match the row in content and in order. A connected adapter that changed is expected
 * twice, in its old form under Remove and in its new form under Add.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window/ReloadPlan.h"

namespace {

using Adapters = std::vector<NetworkAdapterSettings>;

constexpr const char* IdA = "0b1e4d2c-7f0a-4c55-9a3e-2d6f8b1c0a01";
constexpr const char* IdB = "0b1e4d2c-7f0a-4c55-9a3e-2d6f8b1c0a02";

NetworkAdapterSettings Adapter(bool connected, std::string mac, std::string id) {
    return {connected, std::move(mac), std::move(id)};
}

// Adapters are told apart by their id and MAC address, which is all the cases need.
std::vector<std::string> Describe(const Adapters& adapters) {
    // Adapter(true, "M1", a) becomes the id followed by "+M1", and a disconnected one gets "-M1".
    // An adapter with neither id nor address becomes just "+".
    std::vector<std::string> result;
    for (const auto& adapter : adapters)
        result.push_back(adapter.EndpointId + (adapter.Connected ? "+" : "-") + adapter.MacAddress);
    return result;
}

using Names = std::vector<std::string>;

}  // namespace

TEST(ReloadPlan, TextsCompareWithAsciiLettersFoldedOnly) {
    EXPECT_TRUE(EqualsIgnoringAsciiCase("\\\\.\\pipe\\Com1", "\\\\.\\PIPE\\com1"));
    EXPECT_TRUE(EqualsIgnoringAsciiCase("", ""));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("com1", "com1 "));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("com", ""));
    // Bytes outside ASCII are compared as they are ("ä" and "Ä" differ).
    EXPECT_FALSE(EqualsIgnoringAsciiCase("\xC3\xA4", "\xC3\x84"));
    // The codes of "[" (0x5B) and "{" (0x7B) differ by 0x20, just as those of "A" and "a" do.
    // Folding that sets this bit without checking for a letter would take them as equal.
    EXPECT_FALSE(EqualsIgnoringAsciiCase("[", "{"));
}

TEST(ReloadPlan, AdaptersSortedIntoUnchangedRemovedAndAdded) {
    struct Case {
        const char* name;
        Adapters running;
        Adapters file;
        Names unchanged, remove, add;
    };
    const std::string a = IdA, b = IdB;
    const Case cases[] = {
        {"the same adapter",
         {Adapter(true, "00-15-5D-01-02-03", a)},
         {Adapter(true, "00-15-5D-01-02-03", a)},
         {a + "+00-15-5D-01-02-03"},
         {},
         {}},
        {"a MAC address that differs in letter case only",
         {Adapter(true, "00-15-5D-0A-0B-0C", a)},
         {Adapter(true, "00-15-5d-0a-0b-0c", a)},
         {a + "+00-15-5D-0A-0B-0C"},
         {},
         {}},
        {"a connected adapter gone from the file", {Adapter(true, "M1", a)}, {}, {}, {a + "+M1"}, {}},
        {"a disconnected adapter gone from the file", {Adapter(false, "M1", a)}, {}, {}, {a + "-M1"}, {}},
        {"a new adapter", {}, {Adapter(true, "", "")}, {}, {}, {"+"}},
        {"a connected adapter with a new MAC address",
         {Adapter(true, "M1", a)},
         {Adapter(true, "M2", a)},
         {},
         {a + "+M1"},
         {a + "+M2"}},
        {"a disconnected adapter now connected",
         {Adapter(false, "M1", a)},
         {Adapter(true, "M1", a)},
         {},
         {},
         {a + "+M1"}},
        {"a connected adapter now disconnected",
         {Adapter(true, "M1", a)},
         {Adapter(false, "M1", a)},
         {},
         {a + "+M1"},
         {a + "-M1"}},
        // Ids are matched byte for byte: an id in other letters is another adapter.
        {"an id written in upper case",
         {Adapter(true, "M1", a)},
         {Adapter(true, "M1", "0B1E4D2C-7F0A-4C55-9A3E-2D6F8B1C0A01")},
         {},
         {a + "+M1"},
         {"0B1E4D2C-7F0A-4C55-9A3E-2D6F8B1C0A01+M1"}},
        // With two adapters of one id in the file, the first is the one compared.
        {"two file adapters with one id",
         {Adapter(true, "M1", a)},
         {Adapter(true, "M1", a), Adapter(true, "M9", a)},
         {a + "+M1"},
         {},
         {}},
        {"lists in their order",
         {Adapter(true, "M1", a), Adapter(true, "M2", b)},
         {Adapter(true, "M3", ""), Adapter(true, "M2", b), Adapter(false, "M1", a)},
         {b + "+M2"},
         {a + "+M1"},
         {a + "-M1", "+M3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For an unchanged adapter the running entry is the one kept: in the row with the
        // lower-case MAC address, the expected text has the running machine's upper-case letters.
        auto changes = CompareNetworkAdapters(c.running, c.file);
        EXPECT_EQ(Describe(changes.Unchanged), c.unchanged);
        EXPECT_EQ(Describe(changes.Remove), c.remove);
        // Order counts here: in the last row the changed adapter "-M1" comes before the new "+M3",
        // although the file lists them the other way round.
        EXPECT_EQ(Describe(changes.Add), c.add);
    }
}
