#pragma once
// A disk image file that does not exist yet. It is written unnamed (or, where the file system
// cannot do that, under its name and removed again on failure) and gets its name only when
// complete, so no reader ever sees half an image and an existing file is never touched.
#include <sys/types.h>

#include <string>

#include "vhd/ImageFile.h"

namespace platform::vhd {

class NewImageFile final : public ImageFile {
public:
    // `path` in the host's encoding. Throws ServiceFailure (ThrowImageWriteError):
    // ERROR_FILE_EXISTS when the name is taken, ERROR_PATH_NOT_FOUND when its folder is missing,
    // or the code of another failure.
    // `unnamedWhileWriting` false takes the named way even where the file system offers the
    // unnamed one.
    explicit NewImageFile(std::string path, bool unnamedWhileWriting = true);
    // Discards the file unless it was published.
    ~NewImageFile() override;
    NewImageFile(const NewImageFile&) = delete;
    NewImageFile& operator=(const NewImageFile&) = delete;

    void Write(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    void Fill(std::uint64_t offset, std::uint64_t length, std::uint8_t value) override;
    void SetLength(std::uint64_t length) override;

    // Flushes the contents and gives the file its name; ERROR_FILE_EXISTS if someone took the
    // name meanwhile. Returns the open descriptor, which the caller then owns.
    int Publish();

private:
    void Discard() noexcept;
    // Sets the mode exactly (the umask only ever takes rights away); on failure discards.
    void RestrictToOwner(mode_t mode);

    std::string path_;
    int descriptor_ = -1;
    bool unnamed_ = false;
    bool published_ = false;
};

}  // namespace platform::vhd
