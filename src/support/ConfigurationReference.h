#pragma once
#include <string>

// The address of the configuration reference document that ships with the program.
std::wstring ConfigurationReferenceAddress();

// Opens the configuration reference in the user's browser.
bool OpenConfigurationReference();

// The address of the project's page: the copy of README.md that ships with the program.
std::wstring ProjectPageAddress();
