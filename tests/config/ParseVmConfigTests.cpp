/*
 * Feeds configuration texts to ParseVmConfig from two tables, one of files that must read and one
 * of files that must be refused. Most rows append a member to the required ones, where the later
 * duplicate wins, so a row differs from a readable file in one small respect. A readable row
 * applies its change to a fresh RequiredRecord and compares the Describe texts; a refused row
 * checks both the class and the message of the exception. Exceptions are caught inside the loops,
 * so one bad row does not hide the rows after it.
 */
#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/ConfigReader.h"
#include "config/ConfigText.h"

namespace {

using ConfigText::Describe;
using ConfigText::File;
using ConfigText::RequiredRecord;
using ConfigText::WithRequired;
using testing::Eq;
using testing::StartsWith;

// Gives well-formed arrays inside arrays: Nested(2) is "[[]]". The tests use 100000 levels, where
// code that recursed once per level could run out of stack.
std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One file that must read without an exception. An Expect that does nothing says that the added
// input leaves no trace in the record.
struct ReadCase {
    const char* Name;
    std::string Text;
    std::function<void(VmConfig&)> Expect;  // applied to RequiredRecord()
};

// Holds the lenient side of the reader: outside the required members, a value of the wrong type is
// ignored or replaced by a default, not reported.
TEST(ParseVmConfig, ReadsFieldsWithTheirConversionsAndNormalisation) {
    // Integers wrap while floating numbers clamp. 4294967298 is 2^32 + 2 and keeps its low 32
    // bits, 2, and -1 becomes 4294967295; but -3.5 becomes 0 and 1e300 becomes 4294967295. An
    // integer too long for 64 bits is stored by the JSON library as floating, so it clamps too.
    // Booleans count as 1 and 0, whereas a string is no number: for Version it leaves the default
    // of 1 in place.
    const ReadCase cases[] = {
        {"only the required keys", WithRequired(""), [](VmConfig&) {}},
        {"file without byte-order mark", std::string(WithRequired("")).substr(3), [](VmConfig&) {}},
        {"other root members and unknown keys",
         std::string(ConfigText::kBom) + R"({"Other": 1, "Kivotos": {)" + ConfigText::kRequired +
             R"(, "Colour": "red"}, "Zeta": []})",
         [](VmConfig&) {}},
        {"duplicate key keeps the last", WithRequired(R"("Name": "first", "Name": "second")"),
         [](VmConfig& c) { c.Name = "second"; }},

        // Numbers
        {"Version as a string is ignored", WithRequired(R"("Version": "1")"), [](VmConfig&) {}},
        {"Version 1.5 truncates to 1", WithRequired(R"("Version": 1.5)"), [](VmConfig&) {}},
        {"Version true is 1", WithRequired(R"("Version": true)"), [](VmConfig&) {}},
        {"ProcessorCount true", WithRequired(R"("ProcessorCount": true)"), [](VmConfig& c) { c.ProcessorCount = 1; }},
        {"ProcessorCount -1", WithRequired(R"("ProcessorCount": -1)"),
         [](VmConfig& c) { c.ProcessorCount = 4294967295u; }},
        {"ProcessorCount keeps the low 32 bits", WithRequired(R"("ProcessorCount": 4294967298)"),
         [](VmConfig& c) { c.ProcessorCount = 2; }},
        {"ProcessorCount largest unsigned 64-bit", WithRequired(R"("ProcessorCount": 18446744073709551615)"),
         [](VmConfig& c) { c.ProcessorCount = 4294967295u; }},
        {"ProcessorCount 0 is accepted", WithRequired(R"("ProcessorCount": 0)"),
         [](VmConfig& c) { c.ProcessorCount = 0; }},
        {"floating number truncates", WithRequired(R"("ProcessorCount": 7.99)"),
         [](VmConfig& c) { c.ProcessorCount = 7; }},
        {"negative floating number gives 0", WithRequired(R"("ProcessorCount": -3.5)"),
         [](VmConfig& c) { c.ProcessorCount = 0; }},
        {"huge floating number clamps", WithRequired(R"("ProcessorCount": 1e300)"),
         [](VmConfig& c) { c.ProcessorCount = 4294967295u; }},
        {"integer beyond 64 bits reads as floating and clamps",
         WithRequired(R"("MemorySize": 99999999999999999999999)"), [](VmConfig& c) { c.MemorySize = 4294967295u; }},
        {"MemorySize false", WithRequired(R"("MemorySize": false)"), [](VmConfig& c) { c.MemorySize = 0; }},

        // Enumerations and strings
        {"GuestType in another letter case", WithRequired(R"("GuestType": "windows")"),
         [](VmConfig& c) { c.GuestType = GuestKind::Unknown; }},
        {"GuestType not a string", WithRequired(R"("GuestType": 1)"),
         [](VmConfig& c) { c.GuestType = GuestKind::Unknown; }},
        {"Name keeps UTF-8 and escapes", WithRequired(R"("Name": "Caf\u00e9 \u00e9 \"q\"")"),
         [](VmConfig& c) { c.Name = "Caf\xC3\xA9 \xC3\xA9 \"q\""; }},
        {"ComPorts",
         WithRequired(R"("ComPorts": {"UefiConsole": "ComPort2", "ComPort1": "\\\\.\\pipe\\a", "ComPort2": 5})"),
         [](VmConfig& c) {
             // ComPort2 holds the number 5 in the file and so stays empty; unlike Name, a port of
             // the wrong type does not fail the read.
             c.ComPorts.UefiConsole = UefiConsoleKind::ComPort2;
             // Each pair of backslashes in the JSON text stands for one in the value.
             c.ComPorts.ComPort1 = R"(\\.\pipe\a)";
         }},
        {"UefiConsole outside the table", WithRequired(R"("ComPorts": {"UefiConsole": "comport1"})"), [](VmConfig&) {}},
        {"ComPorts not an object", WithRequired(R"("ComPorts": "ComPort1")"), [](VmConfig&) {}},

        // GPU
        {"Gpu List without devices", WithRequired(R"("Gpu": {"AssignmentMode": "List"})"), [](VmConfig&) {}},
        {"Gpu Mirror drops devices", WithRequired(R"("Gpu": {"AssignmentMode": "Mirror", "SelectedDevices": ["x"]})"),
         [](VmConfig& c) { c.Gpu.AssignmentMode = GpuAssignment::Mirror; }},
        {"Gpu without AssignmentMode is ignored",
         WithRequired(R"("Gpu": {"EnableHostDriverStore": true, "SelectedDevices": ["x"]})"), [](VmConfig&) {}},
        {"Gpu List with two devices",
         WithRequired(R"("Gpu": {"AssignmentMode": "List", "SelectedDevices": ["a", "b"]})"),
         [](VmConfig& c) {
             // List survives only with at least one usable device. Without SelectedDevices, or
             // with the nested arrays below, whose outer array holds no string, the mode goes back
             // to its default. Mirror needs no devices and loses those it is given.
             c.Gpu.AssignmentMode = GpuAssignment::List;
             c.Gpu.SelectedDevices = {"a", "b"};
         }},
        {"Gpu devices skip non-strings; driver store strict",
         WithRequired(
             R"("Gpu": {"AssignmentMode": "List", "EnableHostDriverStore": 1, "SelectedDevices": [1, "a", null, {}]})"),
         [](VmConfig& c) {
             // EnableHostDriverStore is 1 in the file and stays off: a flag takes only a real
             // boolean, although the count fields accept booleans as numbers.
             c.Gpu.AssignmentMode = GpuAssignment::List;
             c.Gpu.SelectedDevices = {"a"};
         }},
        {"Gpu devices as one string",
         WithRequired(R"("Gpu": {"AssignmentMode": "List", "SelectedDevices": "one", "EnableHostDriverStore": true})"),
         [](VmConfig& c) {
             // A lone string counts as a list of one, because iterating over a JSON value that is
             // neither array nor object visits the value itself.
             c.Gpu.AssignmentMode = GpuAssignment::List;
             c.Gpu.EnableHostDriverStore = true;
             c.Gpu.SelectedDevices = {"one"};
         }},
        {"Gpu devices as an object iterate in key order",
         WithRequired(R"("Gpu": {"AssignmentMode": "List", "SelectedDevices": {"b": "second", "a": "first"}})"),
         [](VmConfig& c) {
             // The library keeps object members sorted by key, so "a" comes before "b" whatever
             // the order in the file. Only the values are used: "first", then "second".
             c.Gpu.AssignmentMode = GpuAssignment::List;
             c.Gpu.SelectedDevices = {"first", "second"};
         }},
        {"Gpu mode as a number falls back and drops devices",
         WithRequired(R"("Gpu": {"AssignmentMode": 2, "SelectedDevices": ["a"], "EnableHostDriverStore": true})"),
         [](VmConfig& c) { c.Gpu.EnableHostDriverStore = true; }},
        {"deeply nested device list",
         WithRequired(R"("Gpu": {"AssignmentMode": "List", "SelectedDevices": )" + Nested(100000) + "}"),
         [](VmConfig&) {}},

        // Network adapters
        {"adapter that is a number", WithRequired(R"("NetworkAdapters": [5])"),
         [](VmConfig& c) { c.NetworkAdapters.resize(1); }},
        {"adapters keep order and position",
         WithRequired(
             R"("NetworkAdapters": [{"Connected": true, "MacAddress": "00-15-5D-01-02-03", "EndpointId": "e1"}, {}, {"Connected": 1, "MacAddress": 7}])"),
         [](VmConfig& c) {
             // Adapters are never dropped. The empty object and the one with wrongly typed members
             // both become default adapters, so later entries keep their position. An entry that
             // is just the number 5 does the same, and a lone object is walked by its values, so
             // its true becomes one default, unconnected adapter.
             c.NetworkAdapters.resize(3);
             c.NetworkAdapters[0] = {true, "00-15-5D-01-02-03", "e1"};
         }},
        {"adapters null", WithRequired(R"("NetworkAdapters": null)"), [](VmConfig&) {}},
        {"adapters as a single object value", WithRequired(R"("NetworkAdapters": {"Connected": true})"),
         [](VmConfig& c) { c.NetworkAdapters.resize(1); }},

        // SCSI devices
        {"SCSI keep rule",
         WithRequired(
             R"("ScsiDevices": [{"Type": "VirtualImage"}, {"Type": "VirtualDisk"}, {"Path": "a.vhdx"}, 5, "VirtualImage",)"
             R"( {"Type": "Floppy", "Path": "b.vhdx"}, {"Type": "PhysicalDevice", "Path": "\\\\.\\PhysicalDrive1"},)"
             R"( {"Type": "VirtualDisk", "Path": 3}])"),
         [](VmConfig& c) {
             // Three of the eight entries remain. An image may lack a path, which is an empty
             // optical drive; the other kinds need one, so the disk without Path and the disk
             // whose Path is 3 go. The entry without Type, the number and the bare string go as
             // well. "Floppy" is unknown and falls back to VirtualDisk, and is kept because it has
             // a path.
             c.ScsiDevices = {{ScsiDeviceKind::VirtualImage, ""},
                              {ScsiDeviceKind::VirtualDisk, "b.vhdx"},
                              {ScsiDeviceKind::PhysicalDevice, R"(\\.\PhysicalDrive1)"}};
         }},

        // Top-level flags and files
        {"flags and state files",
         WithRequired(R"("SecureBoot": true, "Tpm": 1, "ExposeVirtualizationExtensions": true, "GuestStateFile": 5,)"
                      R"( "RuntimeStateFile": "vm.vmrs", "SaveStateFile": "vm.SaveState.vmrs")"),
         [](VmConfig& c) {
             // Tpm is 1 and GuestStateFile is 5 in the file; both have the wrong type and keep
             // their defaults, so neither appears here.
             c.SecureBoot = true;
             c.ExposeVirtualizationExtensions = true;
             c.RuntimeStateFile = "vm.vmrs";
             c.SaveStateFile = "vm.SaveState.vmrs";
         }},

        // Lenient members
        {"hotkey as a floating number is not an integer", WithRequired(R"("Keyboard": {"FullScreenHotkey": 17.0})"),
         [](VmConfig&) {}},
        {"Keyboard not an object", WithRequired(R"("Keyboard": 7)"), [](VmConfig&) {}},
        {"Keyboard members",
         WithRequired(
             R"("Keyboard": {"RedirectKeyCombinations": false, "AltTabHotkey": 4294967295, "CtrlEscHotkey": -5,)"
             R"( "AltEscHotkey": "9", "FocusReleaseRightHotkey": 4294967336})"),
         [](VmConfig& c) {
             // AltEscHotkey is missing from this list because "9" is a string and is ignored, just
             // as 17.0 is in the row above for being a floating number.
             c.Keyboard.RedirectKeyCombinations = false;
             // Hotkeys are signed 32-bit values: 4294967295 has all 32 bits set and reads as -1.
             c.Keyboard.AltTabHotkey = -1;
             c.Keyboard.CtrlEscHotkey = -5;
             // 4294967336 is 2^32 + 40, so the low 32 bits give 40.
             c.Keyboard.FocusReleaseRightHotkey = 40;
         }},
        {"drive letters are normalised",
         WithRequired(R"("EnhancedSession": {"Drives": ["c", "d:", "", 1, "1", "\u00e9", "Z"]})"),
         [](VmConfig& c) {
             // A letter is put in upper case and a colon after it is dropped: "c" gives C and "d:"
             // gives D. The empty string, the number, "1" and the accented letter name no drive
             // and are left out without an error.
             c.EnhancedSession.Drives = {"C", "D", "Z"};
         }},
        {"drives as one string", WithRequired(R"("EnhancedSession": {"Drives": "e"})"),
         [](VmConfig& c) { c.EnhancedSession.Drives = {"E"}; }},
        {"every redirection flipped, devices as written",
         WithRequired(
             R"("EnhancedSession": {"RedirectAudio": false, "RedirectAudioCapture": true, "RedirectDrives": true,)"
             R"( "RedirectPrinters": true, "RedirectPorts": true, "RedirectSmartCards": true, "RedirectClipboard": false,)"
             R"( "RedirectDevices": true, "RedirectPOSDevices": true, "RedirectDynamicDrives": true,)"
             R"( "RedirectDynamicDevices": true, "Devices": ["USB\\VID_1234", 3, "*"]})"),
         [](VmConfig& c) {
             // Audio and clipboard are on by default and the other redirections off, so this row
             // moves each flag away from its default and a flag that was not read would show.
             auto& e = c.EnhancedSession;
             e.RedirectAudio = e.RedirectClipboard = false;
             e.RedirectAudioCapture = e.RedirectDrives = e.RedirectPrinters = e.RedirectPorts = true;
             e.RedirectSmartCards = e.RedirectDevices = e.RedirectPOSDevices = true;
             e.RedirectDynamicDrives = e.RedirectDynamicDevices = true;
             // Devices are not normalised as drives are; only the entry that is not a string is
             // skipped.
             e.Devices = {R"(USB\VID_1234)", "*"};
         }},
        {"redirections that are not booleans",
         WithRequired(R"("EnhancedSession": {"RedirectAudio": 0, "RedirectPorts": "true"})"), [](VmConfig&) {}},
        {"EnhancedSession not an object", WithRequired(R"("EnhancedSession": ["C"])"), [](VmConfig&) {}},
        {"chipset strings",
         WithRequired(R"("ChipsetInformation": {"Manufacturer": "Orrery", "UUID": 5, "Family": "Lab"})"),
         [](VmConfig& c) {
             // UUID is a number in the file and stays empty, while the strings around it are still
             // read.
             c.ChipsetInformation.Manufacturer = "Orrery";
             c.ChipsetInformation.Family = "Lab";
         }},
        {"ChipsetInformation not an object", WithRequired(R"("ChipsetInformation": "x")"), [](VmConfig&) {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        // Built anew for each row, since Expect changes it in place.
        VmConfig expected = RequiredRecord();
        test.Expect(expected);
        // An exception that escaped would end the whole test at this row; caught here, it fails
        // only the row named by the trace.
        try {
            EXPECT_EQ(Describe(ParseVmConfig(test.Text)), Describe(expected));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "threw " << e.what();
        }
    }
}

// The class of exception a refused file must raise: one of three from the JSON library, or Plain
// for the reader's own checks.
enum class Failure { Parse, Type, OutOfRange, Plain };

// One file that must be refused. Message is a matcher, not a string, so that a row can ask for the
// full text or just its beginning.
struct FailCase {
    const char* Name;
    std::string Text;
    Failure Kind;
    testing::Matcher<std::string> Message;
};

// Tells whether the exception caught is of the class the row names. The library's classes are told
// apart by dynamic_cast, which needs the reference to the original object; a copy made as
// std::exception would have lost its type.
bool IsKind(const std::exception& e, Failure kind) {
    switch (kind) {
    case Failure::Parse: return dynamic_cast<const nlohmann::json::parse_error*>(&e) != nullptr;
    case Failure::Type: return dynamic_cast<const nlohmann::json::type_error*>(&e) != nullptr;
    case Failure::OutOfRange: return dynamic_cast<const nlohmann::json::out_of_range*>(&e) != nullptr;
    // Compares the exact type, so a class derived from std::runtime_error does not pass as Plain.
    case Failure::Plain: return typeid(e) == typeid(std::runtime_error);
    }
    // Reached only for a value that is none of the enumerators.
    return false;
}

// A file can be wrong in several ways, and the message must be that of the first check. The rows
// fix this order: Type before Version, Version before the remaining required members, Name before
// the two counts, and processors before memory. Moving a check in the reader changes which message
// the user sees.
TEST(ParseVmConfig, RejectsWhatCannotRunWithTheMessageOfTheFirstFailure) {
    const std::string bom = ConfigText::kBom;
    const std::string required = ConfigText::kRequired;
    // Only the beginning is compared, because the rest of a parse error carries a number and a
    // position that vary from row to row.
    const auto parseError = StartsWith("[json.exception.parse_error.");
    // Version goes through the same conversion as the counts, so 0.5 becomes 0 and false is 0, and
    // both are refused, while 1.5 reads as 1. Syntax comes before all content checks: the byte C3
    // must be followed by a continuation byte and 28 is none, and 1e400 does not fit a double, so
    // the library refuses both texts while parsing. A count of the wrong type gives the same
    // message as a missing one.
    const FailCase cases[] = {
        {"not JSON", bom + "{\"Kivotos\": ", Failure::Parse, parseError},
        {"empty text", "", Failure::Parse, parseError},
        {"only the byte-order mark", bom, Failure::Parse, parseError},
        {"comment", WithRequired("") + " // note", Failure::Parse, parseError},
        {"content after the value", WithRequired("") + " {}", Failure::Parse, parseError},
        {"invalid UTF-8 in a string", WithRequired("\"Name\": \"\xC3\x28\""), Failure::Parse, parseError},
        {"number too large for any type", WithRequired(R"("MemorySize": 1e400)"), Failure::OutOfRange,
         StartsWith("[json.exception.out_of_range.406]")},
        {"root is an array", bom + "[1]", Failure::Type,
         Eq("[json.exception.type_error.304] cannot use at() with array")},
        {"Kivotos is a string", bom + R"({"Kivotos": "vm"})", Failure::Type,
         Eq("[json.exception.type_error.304] cannot use at() with string")},
        {"Kivotos deeply nested", bom + R"({"Kivotos": )" + Nested(100000) + "}", Failure::Type,
         Eq("[json.exception.type_error.304] cannot use at() with array")},
        {"Kivotos missing", bom + R"({"kivotos": {}})", Failure::OutOfRange,
         Eq("[json.exception.out_of_range.403] key 'Kivotos' not found")},
        {"Type missing", File(R"("GuestType": "Windows")"), Failure::OutOfRange,
         Eq("[json.exception.out_of_range.403] key 'Type' not found")},
        {"Type not a string", WithRequired(R"("Type": 1)"), Failure::Type,
         Eq("[json.exception.type_error.302] type must be string, but is number")},
        {"Type another string", WithRequired(R"("Type": "virtualmachine")"), Failure::Plain,
         Eq("Invalid Virtual Machine Configuration")},
        {"Type checked before Version", WithRequired(R"("Type": "Container", "Version": 2)"), Failure::Plain,
         Eq("Invalid Virtual Machine Configuration")},
        {"Version 2", WithRequired(R"("Version": 2)"), Failure::Plain, Eq("Invalid Version")},
        {"Version 0.5 truncates to 0", WithRequired(R"("Version": 0.5)"), Failure::Plain, Eq("Invalid Version")},
        {"Version checked before the processors", File(R"("Type": "VirtualMachine", "Version": false)"), Failure::Plain,
         Eq("Invalid Version")},
        {"GuestType missing", File(R"("Type": "VirtualMachine", "Name": "vm", "ProcessorCount": 1, "MemorySize": 1)"),
         Failure::OutOfRange, Eq("[json.exception.out_of_range.403] key 'GuestType' not found")},
        {"Name missing before the processors", File(R"("Type": "VirtualMachine", "GuestType": "Linux")"),
         Failure::OutOfRange, Eq("[json.exception.out_of_range.403] key 'Name' not found")},
        {"Name null", WithRequired(R"("Name": null)"), Failure::Type,
         Eq("[json.exception.type_error.302] type must be string, but is null")},
        {"Name deeply nested", WithRequired(R"("Name": )" + Nested(100000)), Failure::Type,
         Eq("[json.exception.type_error.302] type must be string, but is array")},
        {"both counts missing", File(R"("Type": "VirtualMachine", "GuestType": "Linux", "Name": "vm")"), Failure::Plain,
         Eq("Invalid Processor Count")},
        {"ProcessorCount as a string", WithRequired(R"("ProcessorCount": "4")"), Failure::Plain,
         Eq("Invalid Processor Count")},
        {"ProcessorCount null", WithRequired(R"("ProcessorCount": null)"), Failure::Plain,
         Eq("Invalid Processor Count")},
        {"MemorySize missing",
         File(R"("Type": "VirtualMachine", "GuestType": "Linux", "Name": "vm", "ProcessorCount": 1)"), Failure::Plain,
         Eq("Invalid Memory Size")},
        {"MemorySize an object", WithRequired(R"("MemorySize": {"MiB": 4})"), Failure::Plain,
         Eq("Invalid Memory Size")},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        try {
            // The result is not needed; returning at all is the failure.
            ParseVmConfig(test.Text);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            // On a mismatch the output shows the type and message that actually came, which
            // usually names the check that fired first.
            EXPECT_TRUE(IsKind(e, test.Kind)) << typeid(e).name() << ": " << e.what();
            // The matcher takes a std::string, so the C string from what() is converted first.
            EXPECT_THAT(std::string(e.what()), test.Message);
        }
    }
}

}  // namespace
