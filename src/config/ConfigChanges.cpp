// Comparing the file's document with what it is read and written back as, value by value.
// The document the reader's record makes with every key (ConfigKeys::All) is what each key of
// the file reads as; every value of the file that differs from it is not kept.
#include "config/ConfigChanges.h"

#include <cmath>
#include <functional>

#include <nlohmann/json.hpp>

#include "config/ConfigElements.h"
#include "config/ConfigEnums.h"
#include "config/ConfigFields.h"
#include "config/ConfigReader.h"
#include "config/ConfigWriter.h"

namespace {

using nlohmann::json;

// Tests ASCII ranges directly, so the result does not depend on the locale. An empty key is not
// plain and is shown as `[""]`.
bool IsPlainWord(const std::string& key) {
    if (key.empty()) return false;
    for (char c : key) {
        const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!word) return false;
    }
    return true;
}

// Text values are shown in full up to a length that still fits on a line.
std::string Describe(const json& value) {
    switch (value.type()) {
    case json::value_t::object: return value.empty() ? "an empty object" : "an object";
    case json::value_t::array: return value.empty() ? "an empty list" : "a list";
    case json::value_t::string: {
        constexpr std::size_t kShown = 60;
        const auto& text = value.get_ref<const std::string&>();
        // By default dump throws on invalid UTF-8; the replace handler puts a substitute character
        // there, so describing a bad text cannot fail.
        if (text.size() <= kShown) return value.dump(-1, ' ', false, json::error_handler_t::replace);
        // Counts bytes and moves back while the byte at the cut continues a character, so none is
        // split: with a two-byte character at bytes 59 and 60, the cut goes to 59. The text is
        // longer than 60 bytes here, so the first index is in range.
        std::size_t cut = kShown;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        return json(text.substr(0, cut)).dump(-1, ' ', false, json::error_handler_t::replace) + "...";
    }
    default: return value.dump();
    }
}

// Names the type that was expected, without a value; integers and floating values are both "a
// number".
const char* KindName(const json& value) {
    switch (value.type()) {
    case json::value_t::object: return "an object";
    case json::value_t::array: return "a list";
    case json::value_t::string: return "a text";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::null: return "null";
    default: return "a number";
    }
}

// Casts 0 to rows - 1 to the enumeration, so its values must run from 0 without gaps. The row
// counts in TableOf have to follow when an enumeration grows.
template <typename Enum>
std::vector<std::string_view> TextsOf(std::size_t rows) {
    std::vector<std::string_view> texts;
    for (std::size_t row = 0; row < rows; ++row) texts.push_back(ToText(static_cast<Enum>(row)));
    return texts;
}

// The texts of the enumeration a key holds; none for other keys.
std::vector<std::string_view> TableOf(const ConfigPath& path) {
    const std::string& key = path.back().Key;
    // Path lengths count the outermost member too: Kivotos.GuestType has two steps,
    // Kivotos.ScsiDevices[1].Type four.
    if (path.size() == 2 && key == "GuestType") return TextsOf<GuestKind>(3);
    if (path.size() == 3 && key == "UefiConsole") return TextsOf<UefiConsoleKind>(4);
    if (path.size() == 3 && key == "AssignmentMode") return TextsOf<GpuAssignment>(4);
    if (path.size() == 4 && key == "Type" && path[1].Key == "ScsiDevices") return TextsOf<ScsiDeviceKind>(3);
    return {};
}

bool IsHotkey(const ConfigPath& path) {
    if (path.size() != 3 || path[1].Key != "Keyboard") return false;
    for (const auto& hotkey : ConfigFields::kHotkeys) {
        if (path[2].Key == hotkey.Key) return true;
    }
    return false;
}

// An entry of "Drives", or its single value.
bool IsDriveEntry(const ConfigPath& path) {
    // Looks for "Drives" under "EnhancedSession" at the given distance from the end. The size test
    // comes first because the subtraction would wrap on a short path.
    const auto named = [&](std::size_t fromEnd) {
        return path.size() > fromEnd + 1 && path[path.size() - 1 - fromEnd].Key == "Drives" &&
               path[path.size() - 2 - fromEnd].Key == "EnhancedSession";
    };
    // Zero matches the list itself, since List reports a lone value at the list's own path; one
    // matches an entry below it.
    return named(0) || named(1);
}

// The rule that decides whether one entry of a list is kept, and why not.
struct ListRule {
    std::function<bool(const json&)> Keeps;
    // Called just for an entry that Keeps has refused, so its texts may take the refusal as given.
    std::function<std::string(const json&)> WhyDropped;
};

std::string NotAText(const json& element) { return Describe(element) + " is not a text"; }

// Chooses by the last key alone. Where ConfigElements has a reading function, the rule calls it,
// so its verdict is that function's own.
ListRule RuleFor(const ConfigPath& path, const VmConfig& read) {
    const std::string& key = path.back().Key;
    if (key == "ScsiDevices") {
        return {[](const json& e) { return ConfigElements::ReadScsiDevice(e).has_value(); },
                [](const json& e) -> std::string {
                    // From the general to the special: contains is asked of an object, and the
                    // last text is left for an object that has a "Type" and was still refused.
                    if (!e.is_object()) return Describe(e) + " is not an object";
                    if (!e.contains("Type")) return "an entry without \"Type\" is no device";
                    return "only a \"VirtualImage\" may be without a \"Path\"";
                }};
    }
    if (key == "SelectedDevices") {
        // Whether a device entry counts depends on the mode that was read, not on the entry alone.
        // The flag is captured by value, so the rule holds no reference to the record.
        const bool list = read.Gpu.AssignmentMode == GpuAssignment::List;
        return {[list](const json& e) { return list && e.is_string(); },
                [](const json& e) -> std::string {
                    if (!e.is_string()) return NotAText(e);
                    return "devices are assigned only with \"AssignmentMode\": \"List\"";
                }};
    }
    if (key == "Drives") {
        return {[](const json& e) { return ConfigElements::ReadDriveLetter(e).has_value(); },
                [](const json& e) -> std::string {
                    if (!e.is_string()) return NotAText(e);
                    return Describe(e) + " does not start with a drive letter A to Z";
                }};
    }
    if (key == "Devices") {
        return {[](const json& e) { return e.is_string(); }, NotAText};
    }
    // Network adapters: every entry is an adapter, whatever it holds.
    return {[](const json&) { return true; }, [](const json&) { return std::string(); }};
}

ConfigPath Child(const ConfigPath& path, std::string key) {
    ConfigPath child = path;
    child.push_back({std::move(key), std::nullopt});
    return child;
}

// The position is stored twice: as text in Key, which ConfigPathPointer uses, and as a number in
// Index, by which FormatConfigPath knows to write brackets.
ConfigPath Entry(const ConfigPath& path, std::size_t index) {
    ConfigPath child = path;
    child.push_back({std::to_string(index), index});
    return child;
}

// Walks the file's document beside the document made from the record. Value compares a pair and
// passes it to Object, List or Conversion, and findings are added to the caller's vector in the
// order they are met. Both references must outlive the object.
class ReadComparison {
public:
    ReadComparison(const VmConfig& read, std::vector<ConfigChange>& changes) : read_(read), changes_(changes) {}

    void Objects(const json& before, const json& after, const ConfigPath& path) {
        // Goes through the file's keys alone, so a key that the file leaves out is no finding.
        for (const auto& [key, value] : before.items()) {
            const auto it = after.find(key);
            if (it == after.end()) {
                Report(Child(path, key), "unknown key: ignored, and dropped on write-back");
            } else {
                Value(value, *it, Child(path, key));
            }
        }
    }

private:
    void Report(ConfigPath path, std::string message) { changes_.push_back({std::move(path), std::move(message)}); }

    void Value(const json& before, const json& after, const ConfigPath& path) {
        // The JSON library compares numbers by value across their types, so 2.0 in the file equals
        // a 2 that was read and is not reported.
        if (before == after) return;
        // The record's side chooses the branch, because it has the shape the reader expects; the
        // file's side may hold anything.
        if (after.is_object()) return Object(before, after, path);
        if (after.is_array()) return List(before, after, path);
        Report(path, Conversion(before, after, path));
    }

    void Object(const json& before, const json& after, const ConfigPath& path) {
        // One finding stands for the whole object, as there are no members to compare.
        if (!before.is_object()) {
            Report(path, "expected an object, found " + Describe(before) + ": its members keep their defaults");
            return;
        }
        // Reported once, not once for each member. An empty object has lost nothing, so it goes on
        // to Objects, which finds no key in it.
        if (path.size() == 2 && path.back().Key == "Gpu" && !before.empty() && !before.contains("AssignmentMode")) {
            Report(path, "without \"AssignmentMode\" the whole object is ignored: read as defaults");
            return;
        }
        Objects(before, after, path);
    }

    // A list is read the way the JSON library iterates a value: an object gives its member
    // values, null none, and any other single value is one entry.
    void List(const json& before, const json& after, const ConfigPath& path) {
        const ListRule rule = RuleFor(path, read_);
        // Counts kept entries, because the record's list holds no dropped ones. If the second of
        // three is dropped, the file's third is compared with the record's second, while its path
        // still says [2].
        std::size_t written = 0;
        auto entry = [&](const json& element, const ConfigPath& at) {
            if (!rule.Keeps(element)) {
                Report(at, "entry dropped: " + rule.WhyDropped(element));
            } else if (written < after.size()) {
                Value(element, after[written++], at);
            }
        };
        if (before.is_array()) {
            for (std::size_t i = 0; i < before.size(); ++i) entry(before[i], Entry(path, i));
        } else if (before.is_object()) {
            Report(path,
                   "expected a list, found an object: its member values are read as the entries, and "
                   "written back as a list");
            // These entries have no position in the file, so the member key names them in the
            // path.
            for (const auto& [key, value] : before.items()) entry(value, Child(path, key));
        } else if (before.is_null()) {
            Report(path, "null is read as no entries, and dropped on write-back");
        } else {
            // A lone value can give two findings at the same path: this one for the missing list,
            // then one from the entry check for the value itself.
            Report(path, "expected a list, found " + Describe(before) + ": read as a list of that one value");
            entry(before, path);
        }
    }

    // Reached when the two values differ and the record's is neither an object nor a list. The
    // order of the tests matters, as each text relies on the earlier cases being gone.
    std::string Conversion(const json& before, const json& after, const ConfigPath& path) const {
        const std::string becomes = ": read as " + Describe(after);
        // Numbers come first, because signed, unsigned and floating values have different JSON
        // types and would otherwise be reported as a wrong type.
        if (before.is_number() && after.is_number()) {
            if (IsHotkey(path) && before.is_number_float()) {
                return Describe(before) + " is a floating number, not a key code" + becomes;
            }
            if (before.is_number_float()) return Describe(before) + " is cut to a whole number in range" + becomes;
            // Two unequal whole numbers are left here: 4294967297, which is 2^32 + 1, has 1 in its
            // low 32 bits.
            return Describe(before) + " is out of range and keeps its low 32 bits" + becomes;
        }
        if (before.is_boolean() && after.is_number()) return "a boolean counts as a number" + becomes;
        if (before.type() != after.type() && !(before.is_number() && after.is_number())) {
            return std::string("expected ") + KindName(after) + ", found " + Describe(before) + becomes;
        }
        // Both sides are texts by now, so what remains is a text outside its table, a shortened
        // drive or another replaced text.
        if (before.is_string()) {
            const auto table = TableOf(path);
            if (!table.empty()) return TextOutsideTable(before, table) + becomes;
            if (IsDriveEntry(path)) {
                return Describe(before) + " is cut to one upper-case letter" + becomes;
            }
        }
        return Describe(before) + " is not kept" + becomes;
    }

    static std::string TextOutsideTable(const json& before, const std::vector<std::string_view>& table) {
        const auto& text = before.get_ref<const std::string&>();
        for (auto row : table) {
            // The text is a valid row and was still read as another one, so listing the allowed
            // texts would mislead; the finding names the missing device list.
            if (row == text) return Describe(before) + " needs a list in \"SelectedDevices\"";
        }
        std::string rows;
        // The first row adds just an opening quote, later ones a comma as well, which gives `"A",
        // "B"`.
        for (auto row : table) rows += (rows.empty() ? "\"" : ", \"") + std::string(row) + "\"";
        return Describe(before) + " is not one of " + rows;
    }

    const VmConfig& read_;
    std::vector<ConfigChange>& changes_;
};

// Record against record, lists by position: the file's values the written record does not hold.
void CompareWritten(const json& before, const json& after, const ConfigPath& path, std::vector<ConfigChange>& changes) {
    if (before.is_object() && after.is_object()) {
        for (const auto& [key, value] : before.items()) {
            const auto it = after.find(key);
            if (it != after.end()) CompareWritten(value, *it, Child(path, key), changes);
        }
        return;
    }
    if (before.is_array() && after.is_array()) {
        // Entries are paired by position, not by likeness: if the machine lost the first of two
        // different devices, [0] is reported as changed and [1] as dropped. Extra entries on the
        // written side are not visited.
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (i < after.size()) {
                CompareWritten(before[i], after[i], Entry(path, i), changes);
            } else {
                changes.push_back({Entry(path, i), "entry dropped: the running machine does not have it"});
            }
        }
        return;
    }
    // Also catches a pair of different kinds, such as an object against a text, which the branches
    // above let through.
    if (before != after) {
        changes.push_back(
            {path, "the running machine's value is written back: " + Describe(before) + " becomes " + Describe(after)});
    }
}

}  // namespace

std::string FormatConfigPath(const ConfigPath& path) {
    std::string text;
    for (const auto& step : path) {
        // The index is tested first, since a list step has digits in Key as well and would pass
        // for a plain word.
        if (step.Index) {
            text += "[" + std::to_string(*step.Index) + "]";
        } else if (IsPlainWord(step.Key)) {
            // The dot stands between steps, so the first one has none.
            text += (text.empty() ? "" : ".") + step.Key;
        } else {
            text += "[" + json(step.Key).dump(-1, ' ', false, json::error_handler_t::replace) + "]";
        }
    }
    return text;
}

// Escapes character by character, so the `~` of an escape is not escaped again: the key `a/b~c`
// becomes `/a~1b~0c`. An empty path gives an empty pointer, which means the whole document.
std::string ConfigPathPointer(const ConfigPath& path) {
    std::string pointer;
    for (const auto& step : path) {
        pointer += '/';
        for (char c : step.Key) {
            if (c == '~') {
                pointer += "~0";
            } else if (c == '/') {
                pointer += "~1";
            } else {
                pointer += c;
            }
        }
    }
    return pointer;
}

std::vector<ConfigChange> FindReadChanges(const nlohmann::json& document, const VmConfig& read) {
    std::vector<ConfigChange> changes;
    // The record is written out with every key, so a key missing there is one the program does not
    // know, not one left out for being a default.
    ReadComparison(read, changes).Objects(document, VmConfigToJson(read, ConfigKeys::All), {});
    return changes;
}

std::vector<ConfigChange> FindReplacedValues(const VmConfig& fromFile, const VmConfig& written) {
    std::vector<ConfigChange> changes;
    // The written side has every key, so a value that went back to its default is still there to
    // compare and is not passed over as missing.
    CompareWritten(VmConfigToJson(fromFile, ConfigKeys::Chosen), VmConfigToJson(written, ConfigKeys::All), {}, changes);
    return changes;
}

std::vector<ConfigChange> FindWriteBackChanges(std::string_view text, const VmConfig& written) {
    // Runs before the plain parse, so for a text it refuses the caller gets its exception and not
    // the JSON library's.
    const VmConfig fromFile = ParseVmConfig(text);
    const json document = json::parse(text.data(), text.data() + text.size(), nullptr, true, false);
    std::vector<ConfigChange> changes = FindReadChanges(document, fromFile);
    std::vector<ConfigChange> replaced = FindReplacedValues(fromFile, written);
    // Losses from reading come first, then those from the running machine. A value can appear in
    // both: once for what it was read as, once for what replaced that.
    changes.insert(changes.end(), std::make_move_iterator(replaced.begin()), std::make_move_iterator(replaced.end()));
    return changes;
}
