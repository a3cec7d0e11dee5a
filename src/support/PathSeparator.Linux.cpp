// The path separator of Linux paths, where the program cuts a path at its last separator.
#include "support/Files.h"

const wchar_t PathSeparator = L'/';
