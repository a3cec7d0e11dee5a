#pragma once
// Reads one JSON object of a document the compute service is given, member by member, the way
// the service's schema does: every member has a type, required members must be there, and a
// member the schema does not know is an error. Failures name the member by its dotted path.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform::host {

// Parses `text` as the document called `what` ("The compute system document", ...); text that
// is not JSON fails with HCS_E_INVALID_JSON.
nlohmann::json ParseServiceDocument(std::string_view text, const std::string& what);

class JsonObjectReader {
public:
    // `value` must be an object; `path` is its dotted path ("" for the root).
    JsonObjectReader(const nlohmann::json& value, std::string what, std::string path = {});

    std::optional<std::string> String(const char* name, bool required = false);
    std::optional<bool> Boolean(const char* name, bool required = false);
    std::optional<std::uint64_t> Unsigned(const char* name, bool required = false);
    std::optional<std::int64_t> Integer(const char* name, bool required = false);
    // A nested object; with `nullable`, a null member reads as absent.
    std::optional<JsonObjectReader> Object(const char* name, bool required = false, bool nullable = false);
    // Any value, for the caller to check (an array, a map of objects).
    const nlohmann::json* Value(const char* name, bool required = false);
    // Fails for every member none of the readers above asked for.
    void RejectUnknownMembers() const;

    const nlohmann::json& json() const { return *value_; }
    const std::string& what() const { return what_; }
    std::string PathOf(std::string_view name) const;
    // The failure for a member with a value that has the right type but does not fit.
    [[noreturn]] void FailValue(std::string_view name, const std::string& reason) const;
    [[noreturn]] void FailType(std::string_view name, const char* expected) const;

private:
    const nlohmann::json* Member(const char* name, bool required);

    const nlohmann::json* value_;
    std::string what_;
    std::string path_;
    std::set<std::string, std::less<>> visited_;
};

// The JSON type name the service reports ("a string", "an object", ...).
std::string DescribeJsonType(const nlohmann::json& value);

}  // namespace platform::host
