/*
 * Gives each hresult_error the system's message text for its code.
 */
#include <winrt/base.h>

#include "kernel/SystemMessages.h"

namespace winrt {

hresult_error::hresult_error(hresult code) : code_(code), message_(platform::SystemMessageText(code)) {}

}  // namespace winrt
