/*
 * Checks the configuration checker by its exact output: place, severity, path and message
 * fragments, for fixture files and for short texts built in code. Both tables go through Expect,
 * which flattens the findings into strings so that a mismatch is readable. Further tests check
 * that a parsed and rewritten file earns no findings, that a write-back names the file's values it
 * would replace, and that JsonPositions finds keys and values by JSON pointer. Fixtures are read
 * from the source tree, which KIVOTOS_SOURCE_DIR must name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/ConfigChanges.h"
#include "config/ConfigCheck.h"
#include "config/ConfigReader.h"
#include "config/ConfigText.h"
#include "config/ConfigWriter.h"
#include "config/JsonPositions.h"

namespace {

std::string ReadFixture(const std::string& name) {
    // Binary mode keeps the bytes as they are, so line ends and a byte-order mark reach the
    // checker. A fixture that cannot be opened yields an empty text, and the case then fails on
    // its findings.
    std::ifstream file(std::filesystem::path(KIVOTOS_SOURCE_DIR) / "tests/config/files" / name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// "LINE:COLUMN severity PATH", then the message: enough to show each finding's place and kind.
std::vector<std::string> Places(const std::vector<CheckFinding>& findings) {
    std::vector<std::string> places;
    for (const auto& f : findings) {
        places.push_back(std::to_string(f.Line) + ":" + std::to_string(f.Column) +
                         (f.Severity == CheckSeverity::Error ? " error " : " warning ") + f.Path);
    }
    return places;
}

// Joins the messages in the order of the findings, so that Expect can search across all of them in
// one pass.
std::string Messages(const std::vector<CheckFinding>& findings) {
    std::string all;
    for (const auto& f : findings) all += f.Message + "\n";
    return all;
}

struct Case {
    // A fixture's file name in the first table; in the second just a label for the trace.
    const char* file;
    // In the tables 0 goes with no findings, 1 with an error and 2 with warnings alone.
    int exitCode;
    std::vector<std::string> places;
    std::vector<std::string> sayings;  // fragments the messages must hold, in order
};

void Expect(const Case& c, const std::string& text) {
    const auto findings = CheckConfigText(text);
    EXPECT_EQ(CheckExitCode(findings), c.exitCode);
    // The whole list is compared, so an extra finding or a different order fails as well as a
    // missing one.
    EXPECT_EQ(Places(findings), c.places);
    const std::string messages = Messages(findings);
    std::size_t from = 0;
    for (const auto& saying : c.sayings) {
        const std::size_t at = messages.find(saying, from);
        EXPECT_NE(at, std::string::npos) << "missing \"" << saying << "\" in\n" << messages;
        // Searching goes on behind the match, so "entry dropped" listed twice needs two
        // occurrences. After a miss the position stays, and the remaining fragments are still
        // looked for.
        if (at != std::string::npos) from = at + saying.size();
    }
}

}  // namespace

// Places are exact and tied to the fixtures' layout, so adding a line or reindenting a fixture
// means updating its row. A place that ends in a space, as for the syntax error, is a finding with
// an empty path.
TEST(CheckConfigText, FixturesShowEveryFindingInPlace) {
    const Case cases[] = {
        {"clean-defaults.kvt", 0, {}, {}},
        {"clean-everything.kvt", 0, {}, {}},
        {"error-syntax.kvt", 1, {"5:3 error "}, {"[json.exception.parse_error.101]"}},
        {"error-version.kvt", 1, {"4:16 error Kivotos.Version"}, {"Invalid Version"}},
        {"error-no-name.kvt", 1, {"2:14 error Kivotos"}, {"key 'Name' not found"}},
        {"error-processor-count.kvt", 1, {"6:23 error Kivotos.ProcessorCount"}, {"Invalid Processor Count"}},
        {"error-type.kvt", 1, {"3:13 error Kivotos.Type"}, {"Invalid Virtual Machine Configuration"}},
        {"warning-types.kvt",
         2,
         {"4:16 warning Kivotos.Version", "5:18 warning Kivotos.GuestType", "7:23 warning Kivotos.ProcessorCount",
          "9:19 warning Kivotos.SecureBoot", "10:34 warning Kivotos.ComPorts.UefiConsole"},
         {"read as 1", "read as \"Unknown\"", "read as 1", "found \"yes\": read as false", "read as \"Disabled\""}},
        {"warning-scsi-object.kvt",
         2,
         {"8:20 warning Kivotos.ScsiDevices", "8:30 warning Kivotos.ScsiDevices.Type",
          "8:53 warning Kivotos.ScsiDevices.Path"},
         {"found an object", "entry dropped", "entry dropped"}},
        {"warning-scsi-entries.kvt",
         2,
         {"9:7 warning Kivotos.ScsiDevices[0]", "10:7 warning Kivotos.ScsiDevices[1]",
          "11:7 warning Kivotos.ScsiDevices[2]", "12:17 warning Kivotos.ScsiDevices[3].Type",
          "13:53 warning Kivotos.ScsiDevices[4].ReadOnly"},
         {"without \"Type\"", "without a \"Path\"", "not an object", "\"Floppy\" is not one of", "unknown key"}},
        {"warning-numbers.kvt",
         2,
         {"6:23 warning Kivotos.ProcessorCount", "7:19 warning Kivotos.MemorySize",
          "8:39 warning Kivotos.Keyboard.FullScreenHotkey", "8:68 warning Kivotos.Keyboard.CtrlEscHotkey"},
         {"read as 2", "read as 1", "read as -1", "read as 36"}},
        {"warning-unknown-keys.kvt",
         2,
         {"2:3 warning [\"$schema\"]", "9:5 warning Kivotos.Processors",
          "10:47 warning Kivotos.NetworkAdapters[0].Speed"},
         {"unknown key", "unknown key", "unknown key"}},
        {"warning-gpu.kvt",
         2,
         {"8:32 warning Kivotos.Gpu.AssignmentMode", "8:61 warning Kivotos.Gpu.SelectedDevices[0]"},
         {"read as \"Disabled\"", "entry dropped"}},
        {"warning-lenient.kvt",
         2,
         {"8:17 warning Kivotos.Keyboard", "9:43 warning Kivotos.EnhancedSession.RedirectAudio",
          "9:58 warning Kivotos.EnhancedSession.Drives[0]", "9:64 warning Kivotos.EnhancedSession.Drives[1]",
          "9:82 warning Kivotos.EnhancedSession.Devices", "10:37 warning Kivotos.ChipsetInformation.UUID"},
         {"keep their defaults", "read as true", "read as \"C\"", "entry dropped", "no entries", "read as \"\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Expect(c, ReadFixture(c.file));
    }
}

// What a schema cannot see: repeated keys, a whole floating number, a missing byte-order mark
// in the text, and characters wider than a byte before the value.
TEST(CheckConfigText, FindsWhatOnlyTheTextShows) {
    using ConfigText::WithRequired;
    // Columns count characters, not bytes, and leave out the byte-order mark. An added "Tpm" key
    // starts at column 119 and its value 7 further on, at 126, with or without the mark. In the
    // wide-character row the value follows 53 characters after 119, at 172; counting the
    // three-byte character by bytes would give 174.
    const Case cases[] = {
        {"repeated key", 2, {"1:119 warning Kivotos.Tpm"}, {"occurs again at 1:132"}},
        {"floating hotkey", 2, {"1:152 warning Kivotos.Keyboard.FullScreenHotkey"}, {"17.0", "read as 3"}},
        {"wide characters", 2, {"1:172 warning Kivotos.SecureBoot"}, {"\"ja\""}},
        {"no mark", 2, {"1:126 warning Kivotos.Tpm"}, {}},
        // Too large for a double: the parser's out-of-range error, which is no parse error.
        {"number overflow", 1, {"1:126 error "}, {"[json.exception.out_of_range.406] number overflow parsing '1e400'"}},
        // What the start refuses, the checker refuses: no processors, no memory, text after a NUL.
        {"no processors", 1, {"1:96 error Kivotos.ProcessorCount"}, {"Invalid Processor Count"}},
        {"no memory", 1, {"2:16 error Kivotos.MemorySize"}, {"Invalid Memory Size"}},
        {"a NUL and junk after the value", 1, {"1:119 error "}, {"expected end of input"}},
    };
    // Paired with the cases by index, so both arrays must keep the same order and length. Dropping
    // three bytes with substr removes the byte-order mark. The second-line value of the memory
    // text stands after one space, a 12-character key, a colon and a space, hence 2:16. The last
    // text gives its length of 5 explicitly, because a plain C string would end at the leading
    // NUL.
    const std::string texts[] = {
        WithRequired(R"("Tpm": true, "Tpm": false)"),
        WithRequired(R"("Keyboard": {"FullScreenHotkey": 17.0})"),
        WithRequired("\"ChipsetInformation\": {\"Family\": \"\xE3\x81\x82\"}, \"SecureBoot\": \"ja\""),
        WithRequired(R"("Tpm": 1)").substr(3),
        WithRequired(R"("Tpm": 1e400)"),
        ConfigText::File(
            R"("Type": "VirtualMachine", "GuestType": "Windows", "Name": "vm", "ProcessorCount": 0, "MemorySize": 1024)"),
        ConfigText::File(R"("Type": "VirtualMachine", "GuestType": "Windows", "Name": "vm", "ProcessorCount": 2,)"
                         "\n"
                         R"( "MemorySize": 0)"),
        WithRequired("") + std::string("\0junk", 5),
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].file);
        Expect(cases[i], texts[i]);
    }
}

TEST(CheckConfigText, AWrittenBackFileIsClean) {
    for (const char* name : {"warning-types.kvt", "warning-scsi-entries.kvt", "warning-lenient.kvt",
                             "warning-unknown-keys.kvt", "warning-numbers.kvt"}) {
        SCOPED_TRACE(name);
        // Reading replaces what earned a warning with the value actually used, so the text written
        // from the record must have nothing left to report.
        const std::string written = SerializeVmConfig(ParseVmConfig(ReadFixture(name)));
        EXPECT_EQ(CheckConfigText(written).size(), 0u) << Messages(CheckConfigText(written));
    }
}

// The reload writes the running record, not the file's: the file's edits of what it cannot
// apply are replaced, what it adds is no loss.
TEST(FindWriteBackChanges, NamesTheFilesValuesTheWrittenRecordReplaces) {
    const std::string text = ConfigText::WithRequired(
        R"("ProcessorCount": 8, "SecureBoot": "yes", "ScsiDevices": [{"Type": "VirtualDisk", "Path": "a.vhdx"},
           {"Type": "VirtualDisk", "Path": "new.vhdx"}])");
    VmConfig running = ConfigText::RequiredRecord();
    // The first disk is in both the file and the record, so just the second one, at index 1, is
    // expected as a loss.
    running.ScsiDevices.push_back({ScsiDeviceKind::VirtualDisk, "a.vhdx"});
    // This and the adapter below exist in the running record alone; writing them adds to the file
    // and must not be reported.
    running.GuestStateFile = "vm.vmgs";
    running.NetworkAdapters.push_back({true, "00-15-5D-00-00-01", "id"});

    std::vector<std::string> paths;
    for (const auto& change : FindWriteBackChanges(text, running)) paths.push_back(FormatConfigPath(change.Path));
    EXPECT_EQ(paths,
              (std::vector<std::string>{"Kivotos.SecureBoot", "Kivotos.ProcessorCount", "Kivotos.ScsiDevices[1]"}));

    // The first three bytes are the byte-order mark of the text above. A file that already holds
    // the running record loses nothing when it is written back.
    EXPECT_TRUE(FindWriteBackChanges(text.substr(0, 3) + SerializeVmConfig(running), running).empty());
}

// In a JSON pointer ~1 stands for a slash and ~0 for a tilde, so "b~1~0" names the key "b/~". Its
// key starts at column 12 and its value at 19. The two-byte character in that value counts as one
// column, which puts the inner empty array at 30 and not 31. The mark before the brace takes no
// column, so the root is at 1:1.
TEST(JsonPositions, FindsValuesAndKeysAtAnyDepth) {
    const std::string text = "\xEF\xBB\xBF{\"a\": [1, {\"b/~\": \"\xC3\xA9\", \"c\": [[]]}],\n \"d\" : null}";
    const JsonPositions positions(text);
    auto at = [&](std::size_t offset) {
        const TextPosition p = positions.PositionOf(offset);
        return std::to_string(p.Line) + ":" + std::to_string(p.Column);
    };
    EXPECT_EQ(at(positions.ValueOffset("")), "1:1");
    EXPECT_EQ(at(positions.ValueOffset("/a/1/b~1~0")), "1:19");
    EXPECT_EQ(at(positions.KeyOffset("/a/1/b~1~0")), "1:12");
    EXPECT_EQ(at(positions.ValueOffset("/a/1/c/0")), "1:30");
    EXPECT_EQ(at(positions.KeyOffset("/d")), "2:2");
    EXPECT_EQ(at(positions.ValueOffset("/d")), "2:8");
    // A pointer that matches nothing gives npos, not an exception.
    EXPECT_EQ(positions.ValueOffset("/e"), std::string::npos);

    // Nesting this deep could exhaust the stack of a reader that recurses for each level. The root
    // array is at offset 0, so three steps down is the fourth bracket, at offset 3.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(JsonPositions(deep).ValueOffset("/0/0/0"), 3u);
}
