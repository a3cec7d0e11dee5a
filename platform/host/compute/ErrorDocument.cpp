/*
 * Serializes a refusal as compact JSON; invalid UTF-8 in the message is replaced, since a strict
 * dump would throw.
 */
#include "host/compute/ErrorDocument.h"

#include <nlohmann/json.hpp>

namespace platform::host {

std::string ErrorDocument(HRESULT code, const std::string& message) {
    nlohmann::json document = {{"Error", static_cast<std::int32_t>(code)}, {"ErrorMessage", message}};
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace platform::host
