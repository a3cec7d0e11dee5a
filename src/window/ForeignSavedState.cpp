// The host's refusals of a saved state from elsewhere.
#include "window/ForeignSavedState.h"

#include <winerror.h>

bool IsForeignSavedStateRefusal(winrt::hresult code) noexcept {
    return code == TRUST_E_NOSIGNATURE || code == TRUST_E_BAD_DIGEST || code == TRUST_E_SUBJECT_NOT_TRUSTED;
}
