// Reading a qemu+ssh URI.
#include "host/compute/libvirt/SshUri.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <winerror.h>

#include "kernel/ServiceFailure.h"

namespace platform::host {

namespace {

// Turns the text of a qemu+ssh address into an SshUri, or throws through Refuse with the whole
// address and the reason. ParseSshUri checks the raw text, cuts off the query and then the path,
// and hands the pieces to ReadAuthority and ReadQuery, which fill the same result. Pieces are
// split first and percent-decoded afterwards, so an encoded separator stays data. UriHost and
// UriQueryValue go the other way and write single parts back in URI form.
[[noreturn]] void Refuse(const std::string& uri, const std::string& why) {
    throw ServiceFailure(E_INVALIDARG, "The server address '" + uri + "' cannot be used: " + why);
}

bool IsUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes once, from left to right: "a%2Fb" gives "a/b", and "%2541" gives "%41", which is not
// decoded again. `uri` serves only the error message.
std::string Decode(const std::string& uri, const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // Both digits must lie inside the text, so "%4" is refused. A bad first digit makes `low`
        // -1 as well, which lets one test cover both.
        int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
        int low = high >= 0 ? HexValue(text[i + 2]) : -1;
        if (low < 0) Refuse(uri, "'" + text + "' has a '%' that is not followed by two hexadecimal digits.");
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (decoded.find('\0') != std::string::npos) Refuse(uri, "'" + text + "' holds a NUL character.");
    return decoded;
}

// A user name that ssh and the server's account database both take as it is.
bool IsPlainUserName(const std::string& user) {
    // A leading '-' could be taken for an option on a command line.
    if (user.empty() || user.size() > 64 || user[0] == '-') return false;
    return std::all_of(user.begin(), user.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '_' || c == '-'; });
}

// Checks the name label by label, within the DNS limits of 253 characters for the whole and 63 for
// a label. An IPv4 address passes as four labels of digits.
bool IsHostName(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    std::size_t start = 0;
    // The "<=" gives a trailing dot its own round: for "host." the last start is 5, the label is
    // empty, and the name is refused.
    while (start <= host.size()) {
        std::size_t end = host.find('.', start);
        if (end == std::string::npos) end = host.size();
        std::string label = host.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        if (!std::all_of(label.begin(), label.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; }))
            return false;
        start = end + 1;
    }
    return true;
}

bool IsIpv6Address(const std::string& address) {
    if (address.size() < 2 || address.find(':') == std::string::npos) return false;
    return std::all_of(address.begin(), address.end(),
                       [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
}

void ReadAuthority(const std::string& uri, const std::string& authority, SshUri& result) {
    std::string rest = authority;
    // Splits at the last '@', so an earlier one falls into the user name and is refused there.
    // "@host" is refused too, as its user name is empty.
    if (auto at = rest.rfind('@'); at != std::string::npos) {
        result.user = Decode(uri, rest.substr(0, at));
        rest = rest.substr(at + 1);
        if (!IsPlainUserName(result.user))
            Refuse(uri, "the user name '" + result.user +
                            "' is not a plain account name (letters, digits, '.', '_' and '-', not first).");
    }
    std::string portText;
    // Brackets keep the colons of the address apart from the one before the port: "[::1]:2222"
    // gives the host "::1" and the port "2222".
    if (!rest.empty() && rest[0] == '[') {
        auto close = rest.find(']');
        if (close == std::string::npos) Refuse(uri, "its IPv6 address has no closing ']'.");
        result.host = rest.substr(1, close - 1);
        if (!IsIpv6Address(result.host)) Refuse(uri, "'" + result.host + "' is not an IPv6 address.");
        rest = rest.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') Refuse(uri, "something follows its IPv6 address.");
        if (!rest.empty()) portText = rest.substr(1);
        if (rest == ":") Refuse(uri, "its port is empty.");
    } else {
        // An IPv6 address without brackets ends in a refusal: "fe80::1" splits into the host
        // "fe80" and the port ":1", which is not a number.
        auto colon = rest.find(':');
        result.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            portText = rest.substr(colon + 1);
            if (portText.empty()) Refuse(uri, "its port is empty.");
        }
        if (result.host.empty())
            Refuse(uri, "it names no server (a local machine needs no ssh: leave the address unset).");
        if (!IsHostName(result.host)) Refuse(uri, "'" + result.host + "' is not a host name or address.");
    }
    if (!portText.empty()) {
        // At most five digits reach stoi, so it cannot overflow: "70000" is read and fails the
        // range, "123456" counts as 0 and fails as well. Without a port the field keeps its 0.
        bool digits = portText.size() <= 5 &&
                      std::all_of(portText.begin(), portText.end(), [](unsigned char c) { return std::isdigit(c); });
        int port = digits ? std::stoi(portText) : 0;
        if (port < 1 || port > 65535) Refuse(uri, "the port '" + portText + "' is not a number from 1 to 65535.");
        result.port = port;
    }
}

// The newline test is needed because "%0A" passes ParseSshUri's check of the raw text and becomes
// a newline only in Decode.
void RequireAbsolutePath(const std::string& uri, const std::string& name, const std::string& value) {
    if (value.empty() || value[0] != '/' || value.find('\n') != std::string::npos)
        Refuse(uri, "its " + name + " '" + value + "' is not an absolute path.");
}

void ReadQuery(const std::string& uri, const std::string& query, SshUri& result) {
    static const std::set<std::string> passedOn = {"mode", "socket", "netcat", "proxy", "name", "no_tty"};
    std::set<std::string> seen;
    std::size_t start = 0;
    // The "<=" makes the empty piece after a final '&' count as an entry, so "mode=auto&" is
    // refused, and so is an empty query.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string item = query.substr(start, end - start);
        start = end + 1;
        if (item.empty()) Refuse(uri, "its parameters have an empty entry.");
        auto equals = item.find('=');
        if (equals == std::string::npos) Refuse(uri, "the parameter '" + item + "' has no value.");
        // Decoding follows the split at '&' and the first '=', so "socket=/a%26b" yields "/a&b".
        // Further '=' signs belong to the value.
        std::string key = Decode(uri, item.substr(0, equals));
        std::string value = Decode(uri, item.substr(equals + 1));
        // Compares decoded names, so "mode" and "%6Dode" count as the same parameter.
        if (!seen.insert(key).second) Refuse(uri, "the parameter '" + key + "' is given twice.");
        if (key == "keyfile") {
            RequireAbsolutePath(uri, "keyfile", value);
            result.keyFile = value;
        } else if (key == "known_hosts") {
            RequireAbsolutePath(uri, "known_hosts", value);
            result.knownHosts = value;
        } else if (key == "no_verify" || key == "known_hosts_verify") {
            Refuse(uri, "'" + key + "' would accept an unknown host key; add the server's key to known_hosts instead.");
        } else if (key == "command") {
            Refuse(uri, "the ssh program is chosen by the engine, so that every use shares one login.");
        } else if (passedOn.count(key)) {
            result.passedOn.emplace_back(key, value);
        } else {
            Refuse(uri, "the parameter '" + key + "' is not one the engine knows.");
        }
    }
}

}  // namespace

SshUri ParseSshUri(const std::string& uri) {
    const std::string scheme = "qemu+ssh://";
    if (uri.compare(0, scheme.size(), scheme) != 0)
        Refuse(uri, "only qemu+ssh://[USER@]HOST[:PORT]/system or /session is understood.");
    if (std::any_of(uri.begin(), uri.end(), [](unsigned char c) { return c <= ' ' || c == 0x7F; }))
        Refuse(uri, "it holds spaces or control characters (write them percent-encoded).");
    if (uri.find('#') != std::string::npos) Refuse(uri, "it has a fragment ('#').");
    std::string rest = uri.substr(scheme.size());
    std::string query;
    // Kept apart from the text, so that a bare '?' at the end still reaches ReadQuery and is
    // refused there.
    bool hasQuery = false;
    // The query goes first because its values may hold slashes: in "host?keyfile=/k" the search
    // for the path would otherwise stop at the slash of the key file.
    if (auto mark = rest.find('?'); mark != std::string::npos) {
        query = rest.substr(mark + 1);
        rest = rest.substr(0, mark);
        hasQuery = true;
    }
    auto slash = rest.find('/');
    if (slash == std::string::npos) Refuse(uri, "it names no path (/system or /session).");
    SshUri result;
    ReadAuthority(uri, rest.substr(0, slash), result);
    // The leading '/' stays in the path, and the comparison is exact, so "/system/" is refused.
    result.path = Decode(uri, rest.substr(slash));
    if (result.path != "/system" && result.path != "/session")
        Refuse(uri, "its path '" + result.path + "' is neither /system nor /session.");
    if (hasQuery) ReadQuery(uri, query, result);
    return result;
}

std::string UriHost(const SshUri& uri) {
    return uri.host.find(':') != std::string::npos ? "[" + uri.host + "]" : uri.host;
}

// The counterpart of Decode: a space (32) becomes "%20", from 32 >> 4 = 2 and 32 & 15 = 0. The
// unsigned char matters, since a negative char would index outside `digits`.
std::string UriQueryValue(const std::string& value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : value) {
        if (IsUnreserved(c) || c == '/') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 15];
        }
    }
    return encoded;
}

}  // namespace platform::host
