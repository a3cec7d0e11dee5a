// Raising statuses and last errors, and classifying the exception being handled.
#include "support/Errors.h"

#include <new>
#include <stdexcept>

#include <errhandlingapi.h>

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
