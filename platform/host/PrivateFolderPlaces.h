#pragma once
// Where the host keeps a folder of the user's alone (host state, pipes, machines' work folders):
// places that nobody else can take from the user, tried in order.
#include <filesystem>
#include <string>
#include <vector>

namespace platform::host {

// $XDG_RUNTIME_DIR/<name> alone when that folder is the user's own and nobody else may write it;
// else /tmp/<name>-<uid> (in $TMPDIR when set), then, for when another user made that name first (it is a name anyone
// can guess), <home>/.cache/kivotos/<name>. A place is used only once it is checked to be private.
std::vector<std::filesystem::path> PrivateFolderPlaces(const std::string& name);
// Why $XDG_RUNTIME_DIR is not used; empty when it is.
std::string WhyRuntimeFolderIsNotTrusted(const char* runtime);
// Makes the place's parents (the home cache ones owner-only) and the place itself, mode 0700.
// False with errno set when it cannot be made; true also when it exists (to be checked).
bool MakePrivateFolder(const std::filesystem::path& place);

}  // namespace platform::host
