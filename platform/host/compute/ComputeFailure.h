#pragma once
// A request of the compute service that fails: the code and the message of its error document.
#include <stdexcept>
#include <string>

#include <minwindef.h>

namespace platform::host {

class ComputeFailure : public std::runtime_error {
public:
    ComputeFailure(HRESULT code, const std::string& message) : std::runtime_error(message), code_(code) {}
    HRESULT code() const noexcept { return code_; }

private:
    HRESULT code_;
};

// {"Error": <code as a signed number>, "ErrorMessage": <message>}, compact.
std::string ErrorDocument(HRESULT code, const std::string& message);

}  // namespace platform::host
