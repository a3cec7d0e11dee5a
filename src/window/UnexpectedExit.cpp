// Reading the exit notice of a compute system for the failure it reports.
#include "window/UnexpectedExit.h"

#include <nlohmann/json.hpp>

#include <winerror.h>

#include "support/Text.h"

std::optional<winrt::hresult_error> UnexpectedExitError(const std::wstring& eventData) {
    auto data = nlohmann::json::parse(WideToUtf8(eventData), nullptr, false);
    if (!data.is_object() || data.value("ExitType", nlohmann::json()) != "UnexpectedExit") return std::nullopt;
    HRESULT code = HCS_E_UNEXPECTED_EXIT;
    if (auto status = data.find("Status"); status != data.end() && status->is_number_integer())
        code = static_cast<HRESULT>(status->get<std::int64_t>());
    if (code >= 0) code = HCS_E_UNEXPECTED_EXIT;
    std::string message = "The virtual machine ended unexpectedly.";
    if (auto text = data.find("ErrorMessage"); text != data.end() && text->is_string() && !text->empty())
        message = text->get<std::string>();
    return winrt::hresult_error(code, Utf8ToWide(message));
}
