#include "hcs/HcsCalls.h"

#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "hcs/NetworkEndpoint.h"
#include "support/SwallowedFailure.h"
#include "support/Text.h"

namespace {

// Members of the compute service's error document and of the network service's error record.
constexpr std::string_view HcsErrorCode = "Error";
constexpr std::string_view HcsErrorMessage = "ErrorMessage";
// "Error" holds the code in the compute service's document but the message in the network
// service's record, so the two pairs of names must not be mixed.
constexpr std::string_view HcnErrorCode = "ErrorCode";
constexpr std::string_view HcnErrorMessage = "Error";

// Integers keep their low 32 bits, fractions are cut toward zero, booleans count as 0 or 1.
bool ReadErrorCode(const nlohmann::json& value, HRESULT& code) {
    std::uint32_t bits = 0;
    if (value.is_boolean()) {
        bits = value.get<bool>() ? 1u : 0u;
    } else if (value.is_number_integer()) {
        // 2147942405 becomes 0x80070005, the same bits as the signed form -2147024891.
        bits = static_cast<std::uint32_t>(value.get<std::int64_t>());
    } else if (value.is_number_unsigned()) {
        bits = static_cast<std::uint32_t>(value.get<std::uint64_t>());
    } else if (value.is_number_float()) {
        // The remainder keeps the value within reach of the 64-bit cast below: -1.5 becomes -1 and
        // then 0xFFFFFFFF. Infinity and NaN both come out as NaN and are refused.
        double whole = std::fmod(std::trunc(value.get<double>()), 4294967296.0);
        if (!std::isfinite(whole)) return false;
        bits = static_cast<std::uint32_t>(static_cast<std::int64_t>(whole));
    } else {
        return false;
    }
    code = static_cast<HRESULT>(bits);
    return true;
}

std::wstring CopyServiceText(PCWSTR text) { return text ? std::wstring(text) : std::wstring(); }

}  // namespace

ServiceError ServiceErrorFromDocument(HRESULT status, std::wstring_view document, std::string_view codeMember,
                                      std::string_view messageMember) {
    try {
        auto root = nlohmann::json::parse(WideToUtf8(document));
        if (root.is_object()) {
            auto message = root.find(messageMember);
            auto code = root.find(codeMember);
            HRESULT decoded = 0;
            if (message != root.end() && message->is_string() && code != root.end() && ReadErrorCode(*code, decoded))
                return ServiceError(winrt::hresult_error(decoded, Utf8ToWide(message->get_ref<const std::string&>())),
                                    std::wstring(document));
        }
    } catch (...) {
        // A document that cannot be decoded is reported as it stands.
        TraceSwallowed("decoding the service's error document");
    }
    return ServiceError(winrt::hresult_error(status, winrt::hstring(document)), std::wstring(document));
}

std::wstring WaitOperationResult(HCS_OPERATION operation, DWORD timeoutMs) {
    UniqueLocalString document;
    HRESULT status = HcsWaitForOperationResult(operation, timeoutMs, document.put());
    std::wstring text = CopyServiceText(document.get());
    document.reset();
    if (status >= 0) return text;
    if (status == HCS_E_OPERATION_TIMEOUT && text.empty()) {
        // The service names no cause: the wait itself ran out.
        auto minutes = std::to_wstring(timeoutMs / 60000);
        auto limit = timeoutMs >= 60000 ? minutes + (timeoutMs < 120000 ? L" minute" : L" minutes")
                                        : std::to_wstring(timeoutMs) + L" ms";
        throw ServiceError(winrt::hresult_error(status, winrt::hstring(L"The request did not finish within " + limit +
                                                                       L"; the machine may still be busy with it.")),
                           std::wstring());
    }
    throw ServiceErrorFromDocument(status, text, HcsErrorCode, HcsErrorMessage);
}

void CheckHcnResult(HRESULT status, PCWSTR errorRecord) {
    if (status >= 0) return;
    throw ServiceErrorFromDocument(status, CopyServiceText(errorRecord), HcnErrorCode, HcnErrorMessage);
}

std::wstring GetServiceProperties(const std::wstring& query) {
    UniqueLocalString result;
    HRESULT status = HcsGetServiceProperties(query.empty() ? nullptr : query.c_str(), result.put());
    std::wstring text = CopyServiceText(result.get());
    result.reset();
    if (status >= 0) return text;
    throw ServiceErrorFromDocument(status, text, HcsErrorCode, HcsErrorMessage);
}

UniqueHcnNetwork OpenDefaultNetwork() {
    UniqueHcnNetwork network;
    UniqueCoTaskMemString record;
    HRESULT status = HcnOpenNetwork(DefaultSwitchNetworkId, network.put(), record.put());
    // The record is still owned here, so it is freed even when the check throws.
    CheckHcnResult(status, record.get());
    return network;
}
