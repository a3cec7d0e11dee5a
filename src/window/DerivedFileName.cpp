// The names of the files a machine gets beside its configuration, made from its Name.
#include "window/DerivedFileName.h"

std::string DerivedFileName(const std::string& name, const char* suffix) {
    std::string file = name;
    for (char& c : file) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes of multi-byte characters are all above 0x7F: a name's letters stay as they are.
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
    }
    return file + suffix;
}
