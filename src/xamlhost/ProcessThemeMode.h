#pragma once
// The process-wide theme mode of the system's theme library (its unnamed export 135).
// Returns the export's result, or 0 where the system has no such export (as here: the
// platform's theme library offers only the window theme attributes).
int SetProcessThemeMode(int mode) noexcept;
