/*
 * Parses document text and reads its objects through typed getters that turn every mismatch into a
 * ServiceFailure naming the member. The getters go through Member, which notes each name asked
 * for; RejectUnknownMembers compares the object with those names, so it must come after the last
 * getter. A nested reader keeps its own names and needs its own check. Readers point into the
 * parsed document, which must outlive them.
 */
#include "host/compute/ComputeJsonReader.h"

#include <winerror.h>

#include "kernel/ServiceFailure.h"

namespace platform::host {

nlohmann::json ParseServiceDocument(std::string_view text, const std::string& what) {
    if (text.empty()) throw ServiceFailure(HCS_E_INVALID_JSON, what + " is empty.");
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        throw ServiceFailure(HCS_E_INVALID_JSON, what + " is not valid JSON: " + error.what());
    }
}

std::string DescribeJsonType(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::number_integer:
        // The parser stores non-negative integers as unsigned, so from parsed text this case is a
        // negative number.
        return value.get<std::int64_t>() < 0 ? "a negative integer" : "an integer";
    case nlohmann::json::value_t::number_unsigned: return "an unsigned integer";
    case nlohmann::json::value_t::number_float: return "a floating-point number";
    default: return "an unsupported value";
    }
}

JsonObjectReader::JsonObjectReader(const nlohmann::json& value, std::string what, std::string path)
    : value_(&value), what_(std::move(what)), path_(std::move(path)) {
    // Checked here so that the other methods can search value_ as an object without testing it
    // again.
    if (!value.is_object()) {
        std::string where = path_.empty() ? "its root" : "member '" + path_ + "'";
        throw ServiceFailure(HCS_E_INVALID_JSON, what_ + " is not valid: " + where + " must be an object, but is " +
                                                     DescribeJsonType(value) + ".");
    }
}

std::string JsonObjectReader::PathOf(std::string_view name) const {
    // Within "Settings" the member "Type" becomes "Settings.Type"; at the root it stays "Type".
    return path_.empty() ? std::string(name) : path_ + "." + std::string(name);
}

void JsonObjectReader::FailValue(std::string_view name, const std::string& reason) const {
    // A value that doesn't fit is E_INVALIDARG, while a missing member or a wrong type is
    // HCS_E_INVALID_JSON.
    throw ServiceFailure(E_INVALIDARG, what_ + " is not valid: member '" + PathOf(name) + "' " + reason);
}

void JsonObjectReader::FailType(std::string_view name, const char* expected) const {
    // Looks the member up again to report the type it really has.
    auto found = value_->find(std::string(name));
    std::string actual = found == value_->end() ? "missing" : DescribeJsonType(*found);
    throw ServiceFailure(HCS_E_INVALID_JSON, what_ + " is not valid: member '" + PathOf(name) + "' must be " +
                                                 expected + ", but is " + actual + ".");
}

const nlohmann::json* JsonObjectReader::Member(const char* name, bool required) {
    // Noted before the lookup, so asking for a member makes it known whether or not it is present
    // or has the right type.
    visited_.insert(name);
    auto found = value_->find(name);
    if (found == value_->end()) {
        if (required)
            throw ServiceFailure(HCS_E_INVALID_JSON,
                                 what_ + " is not valid: the required member '" + PathOf(name) + "' is missing.");
        return nullptr;
    }
    return &*found;
}

std::optional<std::string> JsonObjectReader::String(const char* name, bool required) {
    const auto* member = Member(name, required);
    if (!member) return std::nullopt;
    // A null member is present, so it fails here instead of reading as absent; the other scalar
    // getters do the same.
    if (!member->is_string()) FailType(name, "a string");
    return member->get<std::string>();
}

std::optional<bool> JsonObjectReader::Boolean(const char* name, bool required) {
    const auto* member = Member(name, required);
    if (!member) return std::nullopt;
    if (!member->is_boolean()) FailType(name, "a boolean");
    return member->get<bool>();
}

std::optional<std::uint64_t> JsonObjectReader::Unsigned(const char* name, bool required) {
    const auto* member = Member(name, required);
    if (!member) return std::nullopt;
    // Refuses -1, which is stored as signed, and 5.0, which is stored as floating-point.
    if (!member->is_number_unsigned()) FailType(name, "an unsigned integer");
    return member->get<std::uint64_t>();
}

std::optional<std::int64_t> JsonObjectReader::Integer(const char* name, bool required) {
    const auto* member = Member(name, required);
    if (!member) return std::nullopt;
    // The integer test also accepts unsigned values, so those above INT64_MAX are refused:
    // 9223372036854775808 would otherwise turn negative in the conversion below.
    if (!member->is_number_integer() ||
        (member->is_number_unsigned() && member->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
        FailType(name, "an integer");
    return member->get<std::int64_t>();
}

std::optional<JsonObjectReader> JsonObjectReader::Object(const char* name, bool required, bool nullable) {
    const auto* member = Member(name, required);
    if (!member) return std::nullopt;
    // Member has already noted the name, so a null read as absent still isn't reported as unknown.
    if (nullable && member->is_null()) return std::nullopt;
    if (!member->is_object()) FailType(name, nullable ? "an object or null" : "an object");
    // The nested reader starts with no names noted and carries the full path for its messages.
    return JsonObjectReader(*member, what_, PathOf(name));
}

const nlohmann::json* JsonObjectReader::Value(const char* name, bool required) { return Member(name, required); }

void JsonObjectReader::RejectUnknownMembers() const {
    // Looks at this object's own members only and fails at the first unknown one.
    for (const auto& [name, value] : value_->items()) {
        if (!visited_.contains(name))
            throw ServiceFailure(HCS_E_INVALID_JSON,
                                 what_ + " is not valid: the member '" + PathOf(name) + "' is not known to this host.");
    }
}

}  // namespace platform::host
