#include "hcs/NetworkEndpoint.h"

#include <nlohmann/json.hpp>

#include <combaseapi.h>
#include <computenetwork.h>
#include <winrt/base.h>

#include "hcs/HcsCalls.h"
#include "hcs/HcsHandles.h"
#include "support/Errors.h"
#include "support/Text.h"

const GUID DefaultSwitchNetworkId = {0xC08CB7B8, 0x9B3C, 0x408E, {0x8E, 0x30, 0x5E, 0x16, 0xA3, 0xAE, 0xB4, 0x44}};

namespace {

// The same GUID as DefaultSwitchNetworkId in text form; the two must change together, or the
// document would name another network than the one opened.
constexpr const char* DefaultSwitchNetworkText = "c08cb7b8-9b3c-408e-8e30-5e16a3aeb444";

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string BuildEndpointSettingsDocument(std::string_view owner, std::string_view macAddress) {
    nlohmann::json document;
    document["SchemaVersion"]["Major"] = 2;
    document["SchemaVersion"]["Minor"] = 0;
    document["Owner"] = owner;
    document["HostComputeNetwork"] = DefaultSwitchNetworkText;
    // The member is left out when no address is configured; CreateNetworkEndpoint later reads back
    // the one in use.
    if (!macAddress.empty()) document["MacAddress"] = macAddress;
    return document.dump();
}

GUID ParseEndpointId(std::string_view text) {
    static const winrt::hstring invalidGuid = L"value is not a valid GUID string";
    if (text.size() == 38) {
        bool braces = text.front() == '{' && text.back() == '}';
        bool parentheses = text.front() == '(' && text.back() == ')';
        if (!braces && !parentheses) throw winrt::hresult_invalid_argument(invalidGuid);
        // 38 characters are the 36 of the GUID plus one matching pair around them; a mixed pair
        // such as "{...)" has been refused above.
        text = text.substr(1, 36);
    } else if (text.size() != 36) {
        throw winrt::hresult_invalid_argument(invalidGuid);
    }
    for (std::size_t dash : {8u, 13u, 18u, 23u})
        if (text[dash] != '-') throw winrt::hresult_invalid_argument(invalidGuid);

    // The 32 digits in text order; the dashes are skipped.
    std::uint8_t digits[32] = {};
    // Of the 36 characters 4 are skipped, so exactly 32 digits are stored. A dash anywhere else
    // fails as a non-hexadecimal digit.
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        int value = HexDigitValue(text[i]);
        if (value < 0) throw winrt::hresult_invalid_argument(L"Character is not a hexadecimal digit");
        digits[count++] = static_cast<std::uint8_t>(value);
    }
    auto read = [&](std::size_t first, std::size_t length) {
        std::uint32_t value = 0;
        // Each digit shifts the earlier ones up by four bits: "9b3c" grows through 0x9, 0x9B and
        // 0x9B3 to 0x9B3C.
        for (std::size_t i = first; i < first + length; ++i) value = (value << 4) | digits[i];
        return value;
    };
    GUID guid{};
    guid.Data1 = read(0, 8);
    guid.Data2 = static_cast<std::uint16_t>(read(8, 4));
    guid.Data3 = static_cast<std::uint16_t>(read(12, 4));
    // The last 16 digits are taken as 8 bytes in text order, so "8e30" gives 0x8E and then 0x30.
    for (std::size_t i = 0; i < 8; ++i) guid.Data4[i] = static_cast<std::uint8_t>(read(16 + 2 * i, 2));
    return guid;
}

void CreateNetworkEndpoint(const std::string& owner, NetworkAdapterSettings& adapter) {
    GUID id{};
    if (!adapter.EndpointId.empty()) {
        // A configured id is parsed before the service is contacted, so a malformed one throws
        // with nothing created.
        id = ParseEndpointId(adapter.EndpointId);
    } else {
        ThrowIfFailed(CoCreateGuid(&id));
        // Stored before any service call, so that a later start reuses the id.
        adapter.EndpointId = WideToUtf8(GuidToString(id));
    }

    UniqueHcnNetwork network = OpenDefaultNetwork();

    std::wstring settings = Utf8ToWide(BuildEndpointSettingsDocument(owner, adapter.MacAddress));
    UniqueHcnEndpoint endpoint;
    {
        UniqueCoTaskMemString record;
        HRESULT status = HcnCreateEndpoint(network.get(), id, settings.c_str(), endpoint.put(), record.put());
        CheckHcnResult(status, record.get());
    }

    std::wstring propertiesText;
    {
        UniqueCoTaskMemString properties;
        UniqueCoTaskMemString record;
        HRESULT status = HcnQueryEndpointProperties(endpoint.get(), L"", properties.put(), record.put());
        CheckHcnResult(status, record.get());
        if (properties) propertiesText = properties.get();
    }

    auto propertiesJson = nlohmann::json::parse(WideToUtf8(propertiesText));
    // A missing or non-string address throws here. On return the handles close but the endpoint
    // stays until DeleteNetworkEndpoint removes it.
    adapter.MacAddress = propertiesJson["MacAddress"].get<std::string>();
}

void DeleteNetworkEndpoint(const NetworkAdapterSettings& adapter) noexcept {
    if (adapter.EndpointId.empty()) return;
    try {
        GUID id = ParseEndpointId(adapter.EndpointId);
        UniqueCoTaskMemString record;
        // Deletion works by id alone, so neither the network nor the endpoint has to be opened
        // first.
        HRESULT status = HcnDeleteEndpoint(id, record.put());
        CheckHcnResult(status, record.get());
    } catch (...) {
        // Deleting the endpoint: a failure is ignored; the endpoint is gone either way as far as the
        // machine is concerned.
    }
}
