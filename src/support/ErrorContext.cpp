/*
 * Rebuilds an error with its code unchanged and a line of context added to its text.
 */
#include "support/ErrorContext.h"

#include "support/Errors.h"

winrt::hresult_error WithWhatWasTried(const winrt::hresult_error& error, const std::wstring& what) {
    std::wstring text = ErrorMessageText(error).c_str();
    return winrt::hresult_error(error.code(), winrt::hstring(text.empty() ? what : text + L"\n" + what));
}

void ThrowIfFailedWhile(HRESULT status, const std::wstring& what) {
    // Only negative statuses are failures, so S_FALSE (1) passes.
    if (status < 0) throw WithWhatWasTried(winrt::hresult_error(status), what);
}
