/*
 * Compares the save options byte for byte: backslashes and quotes are escaped, ü is written as the
 * UTF-8 bytes C3 BC, and forward slashes stay unchanged.
 */
#include <gtest/gtest.h>

#include "window/SaveOptions.h"

TEST(CloseSaveOptions, OneCompactLineWithThePathFirstAndItsBackslashesEscaped) {
    EXPECT_EQ(BuildSaveOptionsDocument(L"C:\\VMs\\Büro \"1\".SaveState.vmrs"),
              "{\"SaveStateFilePath\":\"C:\\\\VMs\\\\B\xC3\xBCro \\\"1\\\".SaveState.vmrs\",\"SaveType\":\"ToFile\"}");
    EXPECT_EQ(BuildSaveOptionsDocument(L"/srv/vm/Lab.SaveState.vmrs"),
              "{\"SaveStateFilePath\":\"/srv/vm/Lab.SaveState.vmrs\",\"SaveType\":\"ToFile\"}");
}
