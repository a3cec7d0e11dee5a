#pragma once
// A request that a service of the host refuses: the HRESULT it answers with and the message of
// its error document (or record). The compute service, the network service and the disk image
// writer raise it inside the host and turn it into their answer at the SDK face.
#include <stdexcept>
#include <string>

#include <minwindef.h>
#include <winerror.h>

namespace platform {

class ServiceFailure : public std::runtime_error {
public:
    ServiceFailure(HRESULT code, const std::string& message) : std::runtime_error(message), code_(code) {}
    HRESULT code() const noexcept { return code_; }
    // The Win32 code behind a code made with HRESULT_FROM_WIN32, for faces that answer with one.
    DWORD Win32Code() const noexcept { return static_cast<DWORD>(code_) & 0xFFFFu; }

private:
    HRESULT code_;
};

}  // namespace platform
