#pragma once
// The user's own key for saved states: a save the host writes carries a keyed checksum made
// with it, so that a save from another user or another computer is told from this user's own.
// 32 random bytes, made on first use, in a file of the user's alone (mode 0600) in a folder of
// the user's alone (made with mode 0700) under the user's data folder.
#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace platform::host {

using SaveStateKey = std::array<std::uint8_t, 32>;

// A key file (or its folder) that someone else could have read or replaced: it is not used,
// nor replaced by a new one, since saves signed with it are the user's to judge. The message
// names the file and what is wrong with it.
class SaveStateKeyRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// $XDG_DATA_HOME/kivotos/keys/save-state.key (else under ~/.local/share); empty when no
// data folder is known.
std::filesystem::path SaveStateKeyPath();

// The key at SaveStateKeyPath(), made there when it is not there yet (two processes making it
// at once end up with the same one). Throws SaveStateKeyRefused for a key or folder that is not
// the user's alone, a key of the wrong size, or one that cannot be read or made.
SaveStateKey UserSaveStateKey();
// The same at `path`, for tests.
SaveStateKey UserSaveStateKeyAt(const std::filesystem::path& path);

}  // namespace platform::host
