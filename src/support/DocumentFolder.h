#pragma once
#include <string>

// The folder of the documents the program opens (README.md, doc/ConfigurationReference.html and
// the schema it links): the executable's folder, or where an installation puts them.
std::wstring DocumentFolder();
