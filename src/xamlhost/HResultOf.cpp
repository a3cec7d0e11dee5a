/*
 * Reduces the exception being handled to a bare HRESULT without throwing.
 */
#include "xamlhost/HResultOf.h"

#include "xamlhost/ErrorConversion.h"

HRESULT HResultOfCurrentException() noexcept {
    try {
        return ToHResultError().code();
    } catch (...) {
        return E_UNEXPECTED;
    }
}
