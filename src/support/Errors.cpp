// Raising statuses and last errors, and classifying the exception being handled.
#include "support/Errors.h"

#include <new>
#include <stdexcept>
#include <string>

#include <errhandlingapi.h>
#include <winbase.h>

#include "support/Text.h"

void ThrowIfFailed(HRESULT status) {
    if (status < 0) throw winrt::hresult_error(status);
}

void ThrowLastError() { throw winrt::hresult_error(HRESULT_FROM_WIN32(static_cast<long>(GetLastError()))); }

winrt::hresult_error ToHResultError() {
    try {
        throw;
    } catch (const winrt::hresult_error& error) {
        return error;
    } catch (const std::bad_alloc&) {
        return winrt::hresult_error(E_OUTOFMEMORY);
    } catch (const std::out_of_range& error) {
        return winrt::hresult_error(E_BOUNDS, Utf8ToWide(error.what()));
    } catch (const std::invalid_argument& error) {
        return winrt::hresult_error(E_INVALIDARG, Utf8ToWide(error.what()));
    } catch (const std::exception& error) {
        return winrt::hresult_error(E_FAIL, Utf8ToWide(error.what()));
    }
}

winrt::hresult_error ErrorOfCurrentException() noexcept {
    try {
        return ToHResultError();
    } catch (...) {
        return winrt::hresult_error(E_UNEXPECTED, L"An unknown error was raised.");
    }
}

// Kept apart from ErrorOfCurrentException: a code needs no message, so nothing is allocated
// for an exception that is not a standard one.
HRESULT HResultOfCurrentException() noexcept {
    try {
        return ToHResultError().code();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

winrt::hstring ErrorMessageText(const winrt::hresult_error& error) {
    winrt::hstring message = error.message();
    if (!message.empty()) return message;
    PWSTR text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(error.code()), 0, reinterpret_cast<PWSTR>(&text), 0,
                                  nullptr);
    if (length == 0 || !text) return message;
    std::wstring system(text, length);
    LocalFree(text);
    // System texts end with a line break, which has no place inside "[code] - text".
    while (!system.empty() && (system.back() == L'\r' || system.back() == L'\n' || system.back() == L' '))
        system.pop_back();
    return winrt::hstring(system);
}
