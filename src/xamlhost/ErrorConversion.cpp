/*
 * Rethrows the exception in flight and lets the handler order pick the code, so it must be called
 * while an exception is being handled.
 */
#include "xamlhost/ErrorConversion.h"

#include <new>
#include <stdexcept>

#include "support/Text.h"

winrt::hresult_error ToHResultError() {
    try {
        throw;
    } catch (const winrt::hresult_error& error) {
        return error;
    } catch (const std::bad_alloc&) {
        return winrt::hresult_error(E_OUTOFMEMORY);
    } catch (const std::out_of_range& error) {
        // This type and invalid_argument derive from std::exception, so they must be caught before
        // it or they would become E_FAIL.
        return winrt::hresult_error(E_BOUNDS, Utf8ToWide(error.what()));
    } catch (const std::invalid_argument& error) {
        return winrt::hresult_error(E_INVALIDARG, Utf8ToWide(error.what()));
    } catch (const std::exception& error) {
        return winrt::hresult_error(E_FAIL, Utf8ToWide(error.what()));
    }
}
