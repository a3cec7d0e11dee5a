/*
 * Ignores the requested mode and always answers 0, changing nothing.
 */
#include "xamlhost/ProcessThemeMode.h"

int SetProcessThemeMode(int) noexcept { return 0; }
