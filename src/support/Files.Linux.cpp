/*
 * Supplies the Linux separator; the header's extern declaration gives the const external linkage.
 */
#include "support/Files.h"

const wchar_t PathSeparator = L'/';
