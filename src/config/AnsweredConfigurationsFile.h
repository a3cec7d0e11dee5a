#pragma once
// The record of answered configurations as a file in the program's per-user data folder, and
// how the program's own writes of a configuration keep what was answered for it.
#include <string>
#include <string_view>

#include "config/AnsweredConfigurations.h"

// "answered-configurations" in the per-user data folder.
std::wstring AnsweredConfigurationsPath();
// The record as the file holds it; empty when there is none yet, or when it cannot be read or is
// damaged (every file is then asked about again, which loses nothing). Throws hresult_error only
// when the per-user data folder cannot be found.
AnsweredConfigurations ReadAnsweredConfigurations();
// Replaces the file as a whole, owner-only. Throws hresult_error.
void WriteAnsweredConfigurations(const AnsweredConfigurations& record);

// The program wrote the configuration file at `path` with `fileText` (mark included): what was
// answered for it stays answered for the new content. Nothing when it has no entry; a failure is
// traced, not thrown (the file is written; the user is only asked again).
void RecordProgramWrite(const std::wstring& path, std::string_view fileText);

// The program made the configuration file at `path` from files the user chose: every file it
// names outside its folder counts as allowed (an older entry for that path is replaced). A
// failure is traced, not thrown: the file is written, and its start then asks.
void RecordChosenFiles(const std::wstring& path);
