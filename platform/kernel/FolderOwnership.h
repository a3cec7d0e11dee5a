#pragma once
// Files that root makes in another user's folder stay that user's: a machine run by root from
// a user's configuration must not leave files the user can no longer open or replace.

namespace platform {

// Run as root, gives the newly made file (`file`, made at `name` relative to the folder
// descriptor `dir` or AT_FDCWD) to the owner of the folder that holds it; a no-op otherwise.
// False with errno set when it fails.
bool GiveToFolderOwner(int file, int dir, const char* name);

}  // namespace platform
