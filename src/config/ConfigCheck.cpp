// The checker reads the text with ParseVmConfig and asks CheckVmConfigCanStart itself, as the
// start does, so that the error it reports is the one the program stops on, and finds the rest
// with the comparison the write-back uses.
#include "config/ConfigCheck.h"

#include <algorithm>
#include <exception>
#include <tuple>

#include <nlohmann/json.hpp>

#include "config/ConfigChanges.h"
#include "config/ConfigReader.h"
#include "config/ConfigStartCheck.h"
#include "config/JsonPositions.h"

namespace {

using nlohmann::json;

ConfigPath PathOf(std::initializer_list<const char*> keys) {
    ConfigPath path;
    for (const char* key : keys) path.push_back({key, std::nullopt});
    return path;
}

// Where ParseVmConfig's failure is: the value that is wrong, or the object that lacks the key.
// Its own messages name the key; the JSON library's come from the keys it takes with at(), in
// the order it takes them.
ConfigPath FailurePath(const json& root, std::string_view message) {
    auto presentOr = [&](const char* key) {
        return root["Kivotos"].contains(key) ? PathOf({"Kivotos", key}) : PathOf({"Kivotos"});
    };
    if (message == "Invalid Virtual Machine Configuration") return PathOf({"Kivotos", "Type"});
    if (message == "Invalid Version") return PathOf({"Kivotos", "Version"});
    if (message == "Invalid Processor Count") return presentOr("ProcessorCount");
    if (message == "Invalid Memory Size") return presentOr("MemorySize");
    if (!root.is_object() || !root.contains("Kivotos")) return {};
    const json& object = root["Kivotos"];
    if (!object.is_object()) return PathOf({"Kivotos"});
    for (const char* key : {"Type", "GuestType", "Name"}) {
        const auto it = object.find(key);
        if (it == object.end()) return PathOf({"Kivotos"});
        if (std::string_view(key) != "GuestType" && !it->is_string()) return PathOf({"Kivotos", key});
    }
    return PathOf({"Kivotos"});
}

class Locator {
public:
    explicit Locator(std::string_view text) : positions_(text) {}

    CheckFinding At(CheckSeverity severity, const ConfigPath& path, std::string message, bool atKey) const {
        const std::string pointer = ConfigPathPointer(path);
        std::size_t offset = atKey ? positions_.KeyOffset(pointer) : std::string_view::npos;
        if (offset == std::string_view::npos) offset = positions_.ValueOffset(pointer);
        if (offset == std::string_view::npos) offset = 0;
        const TextPosition position = positions_.PositionOf(offset);
        return {severity, position.Line, position.Column, FormatConfigPath(path), std::move(message)};
    }

    TextPosition PositionOf(std::size_t offset) const { return positions_.PositionOf(offset); }
    const JsonPositions& Positions() const { return positions_; }

private:
    JsonPositions positions_;
};

// The steps of a pointer into `document`, entries of lists by position.
ConfigPath PathOfPointer(const json& document, const std::string& pointer) {
    ConfigPath path;
    const json* value = &document;
    for (std::size_t start = 1; start <= pointer.size();) {
        std::size_t end = pointer.find('/', start);
        if (end == std::string::npos) end = pointer.size();
        std::string token;
        for (std::size_t i = start; i < end; ++i) {
            if (pointer[i] == '~' && i + 1 < end) {
                token += pointer[++i] == '1' ? '/' : '~';
            } else {
                token += pointer[i];
            }
        }
        if (value && value->is_array()) {
            const std::size_t index = std::stoul(token);
            path.push_back({token, index});
            value = index < value->size() ? &(*value)[index] : nullptr;
        } else {
            path.push_back({token, std::nullopt});
            const auto it = value && value->is_object() ? value->find(token) : json::const_iterator();
            value = value && value->is_object() && it != value->end() ? &*it : nullptr;
        }
        start = end + 1;
    }
    return path;
}

// Where the first token the message quotes ('...') is in the text; 0 when it is not there.
std::size_t QuotedTokenOffset(std::string_view text, std::string_view message) {
    const std::size_t open = message.find('\'');
    const std::size_t close = open == std::string_view::npos ? open : message.find('\'', open + 1);
    if (close == std::string_view::npos || close == open + 1) return 0;
    const std::size_t at = text.find(message.substr(open + 1, close - open - 1));
    return at == std::string_view::npos ? 0 : at;
}

bool IsUnknownKey(const std::string& message) { return message.rfind("unknown key", 0) == 0; }

}  // namespace

std::vector<CheckFinding> CheckConfigText(std::string_view text) {
    json document;
    try {
        document = ParseConfigJson(text);
    } catch (const json::parse_error& error) {
        // The parser counts the byte it stopped at from 1.
        const JsonPositions positions(text);
        const TextPosition at = positions.PositionOf(error.byte == 0 ? 0 : error.byte - 1);
        return {{CheckSeverity::Error, at.Line, at.Column, "", error.what()}};
    } catch (const json::exception& error) {
        // A number too large for a double: the message quotes it, and the text has it.
        const JsonPositions positions(text);
        const TextPosition at = positions.PositionOf(QuotedTokenOffset(text, error.what()));
        return {{CheckSeverity::Error, at.Line, at.Column, "", error.what()}};
    }

    const Locator locator(text);
    VmConfig read;
    try {
        read = ParseVmConfig(text);
        CheckVmConfigCanStart(read);
    } catch (const std::exception& error) {
        return {locator.At(CheckSeverity::Error, FailurePath(document, error.what()), error.what(), false)};
    }

    std::vector<CheckFinding> findings;
    for (const auto& repeated : locator.Positions().RepeatedMembers()) {
        const TextPosition later = locator.PositionOf(repeated.LaterKeyOffset);
        const TextPosition at = locator.PositionOf(repeated.KeyOffset);
        findings.push_back(
            {CheckSeverity::Warning, at.Line, at.Column, FormatConfigPath(PathOfPointer(document, repeated.Pointer)),
             "the key occurs again at " + std::to_string(later.Line) + ":" + std::to_string(later.Column) +
                 ", which counts: this value is ignored, and "
                 "dropped on write-back"});
    }
    for (auto& change : FindReadChanges(document, read)) {
        findings.push_back(
            locator.At(CheckSeverity::Warning, change.Path, std::move(change.Message), IsUnknownKey(change.Message)));
    }
    std::stable_sort(findings.begin(), findings.end(), [](const CheckFinding& a, const CheckFinding& b) {
        return std::tie(a.Line, a.Column) < std::tie(b.Line, b.Column);
    });
    return findings;
}

int CheckExitCode(const std::vector<CheckFinding>& findings) {
    if (findings.empty()) return 0;
    const bool error = std::any_of(findings.begin(), findings.end(),
                                   [](const CheckFinding& f) { return f.Severity == CheckSeverity::Error; });
    return error ? 1 : 2;
}
