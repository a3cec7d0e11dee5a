#pragma once
// Writing the configuration back over its file without losing what the file held: when the new
// text drops or changes a value of the old one, the old text is kept beside the file first, and
// the trace names the values.
#include <string>
#include <string_view>
#include <vector>

#include "config/ConfigChanges.h"
#include "config/VmConfig.h"

// `fileText` is the file as it was read (mark included); `losses` what writing `configuration`
// over it loses. Gives the copy that holds the text when one was kept, else nothing. Throws
// hresult_error when the text cannot be kept or the file written; the file is then unchanged.
std::wstring WriteBackConfig(const std::wstring& path, std::string_view fileText,
                             const std::vector<ConfigChange>& losses, const VmConfig& configuration);

// The copy of `fileText` beside `path`: PATH.before, or the first of PATH.before.2, .3, ... that
// is free, unless one of them already holds exactly this text. A kept copy is never replaced.
std::wstring KeepConfigText(const std::wstring& path, std::string_view fileText);
