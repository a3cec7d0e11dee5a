#pragma once
// Telling a saved state the host does not know as this user's from other failures to start.
#include <winrt/base.h>

// True for the host's refusals of a saved state without this user's keyed checksum: none, one
// made with another key or changed since, or a key of the user's that cannot be trusted.
bool IsForeignSavedStateRefusal(winrt::hresult code) noexcept;
