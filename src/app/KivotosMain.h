#pragma once
// The program's entry point, as the platform calls it: the module instance and the show state.
// Returns the exit code, or ends the process itself where start-up cannot go on.
#include <minwindef.h>

#include "KivotosVersion.h"

inline constexpr wchar_t ApplicationUserModelId[] = L"OrreryLab.Kivotos_" KIVOTOS_VERSION_FULL L"_20240612";

int KivotosMain(HINSTANCE instance, int showCommand);
