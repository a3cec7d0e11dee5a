#include "support/PathSeparator.h"

wchar_t PreferredPathSeparator() noexcept { return L'/'; }

bool IsPathSeparator(wchar_t c) noexcept { return c == L'/'; }
