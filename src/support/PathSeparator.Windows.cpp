// The path separator of Windows paths.
#include "support/Files.h"

const wchar_t PathSeparator = L'\\';
