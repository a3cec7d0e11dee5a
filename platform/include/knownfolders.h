#pragma once
// Identifiers of the user's known folders.
#include <minwindef.h>

using KNOWNFOLDERID = GUID;
using REFKNOWNFOLDERID = const KNOWNFOLDERID&;

// {F1B32785-6FBA-4FCF-9D55-7B8E7F157091}
inline constexpr KNOWNFOLDERID FOLDERID_LocalAppData = {0xF1B32785,
                                                        0x6FBA,
                                                        0x4FCF,
                                                        {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
