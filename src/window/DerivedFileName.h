#pragma once
// The names of the files a machine gets beside its configuration, made from its Name.
#include <string>

// Name + suffix as a file name in the configuration's folder, whatever Name holds: a path
// separator or a control character (a NUL would cut the name short) becomes '_'.
std::string DerivedFileName(const std::string& name, const char* suffix);
