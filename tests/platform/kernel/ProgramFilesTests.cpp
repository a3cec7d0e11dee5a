// The program's files beside a build's executable, or where an installation puts them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "kernel/ProgramFiles.h"

namespace fs = std::filesystem;
using platform::kernel::FindProgramFile;
using platform::kernel::InstalledFiles;
using platform::kernel::InstalledFolder;

namespace {

TEST(ProgramFiles, BesideTheExecutableFirstThenWhereTheInstallationPutsThem) {
    // mkdtemp writes the final name over the X's, so the pattern must be a modifiable string.
    std::string pattern = (fs::temp_directory_path() / "kivotos-layout-XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data());
    const fs::path bin = root / "usr" / "bin";
    fs::create_directories(bin);
    // The folders are derived from the parent of `bin` and need not exist: only usr/bin has been
    // created so far.
    EXPECT_EQ(InstalledFolder(InstalledFiles::Data, bin), root / "usr" / "share" / "kivotos");
    EXPECT_EQ(InstalledFolder(InstalledFiles::Modules, bin), root / "usr" / "lib" / "kivotos");

    struct Case {
        const char* what;
        InstalledFiles kind;
        const char* name;
        // Where a copy is placed before the search. With neither, the path beside the executable
        // is still returned, so the caller has a name to report.
        bool beside, installed;
        fs::path expected;
    } cases[] = {
        {"installed only", InstalledFiles::Data, "resources", false, true, root / "usr/share/kivotos/resources"},
        {"a build's copy wins", InstalledFiles::Data, "doc", true, true, bin / "doc"},
        {"nowhere: beside, for the error", InstalledFiles::Data, "missing", false, false, bin / "missing"},
        {"module installed", InstalledFiles::Modules, "display.so", false, true, root / "usr/lib/kivotos/display.so"},
        {"module beside", InstalledFiles::Modules, "beside.so", true, false, bin / "beside.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the search.
        if (c.beside) std::ofstream(bin / c.name) << "x";
        if (c.installed) {
            // Only created when a case needs it, so the first case also covers the step from no
            // installed folder to one.
            fs::create_directories(InstalledFolder(c.kind, bin));
            std::ofstream(InstalledFolder(c.kind, bin) / c.name) << "x";
        }
        EXPECT_EQ(FindProgramFile(c.kind, c.name, bin), c.expected);
    }
    fs::remove_all(root);
}

}  // namespace
