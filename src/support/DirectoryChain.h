#pragma once

// Creates every missing folder of `path`, outermost first. False with the last error set when
// a folder cannot be created; folders that exist already count as created.
bool CreateDirectoryChain(const wchar_t* path);
