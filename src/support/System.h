#pragma once
// Questions about the running process and the host, and the system actions the program takes.
#include "support/ConfigurationReference.h"
#include "support/DirectoryChain.h"
#include "support/ModulePath.h"
#include "support/PackageIdentity.h"
#include "support/PerUserDataFolder.h"
#include "support/ThemeMode.h"
#include "support/UserSid.h"
#include "support/VmmsService.h"
#include "support/WindowsVersion.h"
