#pragma once
#include <string>

// The address of the configuration reference document that ships with the program.
std::wstring ConfigurationReferenceAddress();

// Opens an address with the user's browser (the shell's "open"); false when nothing opens it.
bool OpenAddress(const std::wstring& address);

// Opens the configuration reference in the user's browser.
bool OpenConfigurationReference();

// The address of the project's page: the copy of README.md that ships with the program.
std::wstring ProjectPageAddress();
