#pragma once
// The question before a start opens any file its configuration names outside its folder: asked
// only for the files not yet answered for that configuration file, and remembered once allowed.
#include <string>
#include <string_view>

#include <windef.h>

#include "config/VmConfig.h"

// The code of a start the user refused; nothing was made, and no error page is due.
HRESULT OutsideFilesRefusedCode();

// Asks over `owner` when `configuration` (read from `configurationPath` as `fileText`) names
// files not yet allowed for it, and records them once allowed. Throws hresult_error with
// OutsideFilesRefusedCode when the user refuses, and what writing the record throws.
void ConfirmOutsideFiles(HWND owner, const std::wstring& configurationPath, std::string_view fileText,
                         const VmConfig& configuration);
