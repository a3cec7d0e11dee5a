#pragma once
// The user's data home of the XDG base directories, where the platform keeps records of the
// user's own (the drive letters of removable volumes, the saved states' key).
#include <string>

namespace platform {

// $XDG_DATA_HOME when it is an absolute path, else the home folder's .local/share ($HOME, then
// the account's own home); empty when none is known.
std::string UserDataHome();

}  // namespace platform
