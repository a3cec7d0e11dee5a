// The record of answered configurations: what a damaged or forged record gives (nothing), what a
// written one reads back as, and when a file counts as answered.
#include <string>

#include <gtest/gtest.h>

#include "config/AnsweredConfigurations.h"
#include "support/Sha256.h"

namespace {

// Builds a record through the same helpers a caller would use, sends it through text and back, and
// then asks the copy rather than the original.
TEST(AnsweredConfigurations, AWrittenRecordReadsBackAsItWas) {
    AnsweredConfigurations record;
    // The reference is still used for the hash comparison below; adding to GuestStateFiles in
    // between touches a different container and leaves it valid.
    AnsweredConfiguration& entry = record.Entry("/home/user/vm/A.kvt");
    entry.ContentHash = Sha256Hex("text");
    AddAnswered(entry, "/srv/images/disk.vhdx", false);
    // The same path again, now for writing: it must widen the existing answer, not add a second
    // one. Three calls therefore leave two files.
    AddAnswered(entry, "/srv/images/disk.vhdx", true);
    // Backslashes need escaping in JSON, so this path also tests that escaping in both directions.
    AddAnswered(entry, "C:\\Images\\setup.iso", false);
    record.GuestStateFiles.push_back({"/home/user/vm/A.vmgs", "/home/user/vm/A.kvt"});

    AnsweredConfigurations read = ParseAnsweredConfigurations(SerializeAnsweredConfigurations(record));
    ASSERT_EQ(read.Configurations.size(), 1u);
    const AnsweredConfiguration* again = read.Find("/home/user/vm/A.kvt");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->ContentHash, entry.ContentHash);
    ASSERT_EQ(again->Files.size(), 2u);
    // The write permission given by the second call must have replaced the read-only answer of the
    // first.
    EXPECT_TRUE(IsAnswered(*again, "/srv/images/disk.vhdx", true));
    EXPECT_TRUE(IsAnswered(*again, "C:\\Images\\setup.iso", false));
    EXPECT_FALSE(IsAnswered(*again, "C:\\Images\\setup.iso", true)) << "reading was allowed, not writing";
    EXPECT_FALSE(IsAnswered(*again, "/srv/images/other.vhdx", false));
    // This has to be an ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(read.GuestStateOwnerOf("/home/user/vm/A.vmgs"), nullptr);
    EXPECT_EQ(*read.GuestStateOwnerOf("/home/user/vm/A.vmgs"), "/home/user/vm/A.kvt");
    EXPECT_EQ(read.GuestStateOwnerOf("/home/user/vm/B.vmgs"), nullptr);
}

// The guest state list may be absent, unlike the version and the configurations. When present it
// must be an array, as a case in the next test shows.
TEST(AnsweredConfigurations, ARecordWithoutGuestStateOwnersNamesNone) {
    auto read = ParseAnsweredConfigurations(R"({"Version": 1, "Configurations": []})");
    EXPECT_TRUE(read.Configurations.empty());
    EXPECT_TRUE(read.GuestStateFiles.empty());
}

// Refusal means std::invalid_argument and no partial record. Most cases differ from a valid record
// in one point, such as a missing member, a wrong type, a relative path or an upward step.
TEST(AnsweredConfigurations, ADamagedOrForgedRecordIsRefusedWhole) {
    // Valid despite its empty hash, which shows that the cases below with an empty hash are
    // refused for their other defect.
    const std::string good = R"({"Path": "/vm/A.kvt", "ContentHash": "", "Files": [{"Path": "/x", "Writable": true}]})";
    // The null character is written as a JSON escape inside a raw string, so the parser produces
    // it; a real one would end the C string early. The last case gives one guest state file two
    // owners.
    const char* cases[] = {
        "",
        "not json",
        "[]",
        R"({"Configurations": []})",
        R"({"Version": 2, "Configurations": []})",
        R"({"Version": "1", "Configurations": []})",
        R"({"Version": 1.5, "Configurations": []})",
        R"({"Version": 1})",
        R"({"Version": 1, "Configurations": {}})",
        R"({"Version": 1, "Configurations": [1]})",
        R"({"Version": 1, "Configurations": [{"Path": "vm/A.kvt", "ContentHash": "", "Files": []}]})",
        R"({"Version": 1, "Configurations": [{"Path": "/vm/../etc/A.kvt", "ContentHash": "", "Files": []}]})",
        R"({"Version": 1, "Configurations": [{"Path": "/vm/A.kvt", "Files": []}]})",
        R"({"Version": 1, "Configurations": [{"Path": "/vm/A.kvt", "ContentHash": ""}]})",
        R"({"Version": 1, "Configurations": [{"Path": "/vm/A.kvt", "ContentHash": "", "Files": [{"Path": "/x"}]}]})",
        R"({"Version": 1, "Configurations": [{"Path": "/vm/A.kvt", "ContentHash": "", "Files": [{"Path": "/x", "Writable": 1}]}]})",
        R"({"Version": 1, "Configurations": [{"Path": "/vm/A.kvt", "ContentHash": "", "Files": [{"Path": "../../x", "Writable": true}]}]})",
        R"({"Version": 1, "Configurations": [{"Path": "/vm/A.kvt", "ContentHash": "", "Files": [{"Path": "/a\u0000b", "Writable": true}]}]})",
        R"({"Version": 1, "Configurations": [], "GuestStateFiles": {}})",
        R"({"Version": 1, "Configurations": [], "GuestStateFiles": [{"Path": "/a.vmgs"}]})",
        R"({"Version": 1, "Configurations": [], "GuestStateFiles": [{"Path": "/a.vmgs", "Configuration": "a.kvt"}]})",
        R"({"Version": 1, "Configurations": [], "GuestStateFiles": [{"Path": "/a.vmgs", "Configuration": "/a.kvt"},
            {"Path": "/a.vmgs", "Configuration": "/b.kvt"}]})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ParseAnsweredConfigurations(text), std::invalid_argument);
    }
    SCOPED_TRACE("the same configuration twice");
    EXPECT_THROW(ParseAnsweredConfigurations(R"({"Version": 1, "Configurations": [)" + good + "," + good + "]}"),
                 std::invalid_argument);
    // The control for the check above: one copy of the entry is accepted, so the repeated path is
    // what caused the refusal.
    EXPECT_NO_THROW(ParseAnsweredConfigurations(R"({"Version": 1, "Configurations": [)" + good + "]}"));
}

// Digests are expected as lowercase hexadecimal. The million-byte text fills exactly 1000000 / 64
// = 15625 blocks, so its padding needs a block of its own, while the empty text consists of
// padding alone.
TEST(Sha256, KnownDigests) {
    struct Case {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // The length identifies the case; printing the text would put a million characters into a
        // failure message.
        SCOPED_TRACE(c.text.size());
        EXPECT_EQ(Sha256Hex(c.text), c.digest);
    }
}

}  // namespace
