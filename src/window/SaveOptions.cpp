/*
 * Builds the save options with nlohmann::json, whose dump escapes backslashes: C:\a is written as
 * C:\\a.
 */
#include "window/SaveOptions.h"

#include <nlohmann/json.hpp>

#include "support/Text.h"

std::string BuildSaveOptionsDocument(const std::wstring& saveStateFilePath) {
    nlohmann::json options;
    options["SaveStateFilePath"] = WideToUtf8(saveStateFilePath);
    options["SaveType"] = "ToFile";
    return options.dump();
}
