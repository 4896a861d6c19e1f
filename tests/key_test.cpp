// Reading the key ID through a real dlopen of a stand-in key runtime.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "hasp_unit/KeyId.h"
#include "hasp_unit/KeyRuntimeLibrary.h"
#include "hasp_unit/VendorCode.h"
#include "support/KeyAnswerRows.h"
#include "support/TempWorkDir.h"

namespace {

// The stand-in's own record of how it was called.
struct FakeRecord {
    SharedLibrary library{FAKE_KAVRO2};  // the same instance the loader gets
    // The cast is unchecked: F must be exactly the signature of the exported function.
    template <class F>
    F Get(const char* name) { return reinterpret_cast<F>(library.Symbol(name)); }
    int FreeCalls() { return Get<int (*)()>("fake_hasp_free_calls")(); }
    const void* LastFreed() { return Get<const void* (*)()>("fake_hasp_last_freed")(); }
    const void* LastGiven() { return Get<const void* (*)()>("fake_hasp_last_given")(); }
    std::string Scope() { return Get<const char* (*)()>("fake_hasp_last_scope")(); }
    std::string Format() { return Get<const char* (*)()>("fake_hasp_last_format")(); }
    std::string VendorCode() { return Get<const char* (*)()>("fake_hasp_last_vendor_code")(); }
    void Reset() { Get<void (*)()>("fake_hasp_reset")(); }
};

TEST(KeyId, ReadsTheFirstKeyAndAlwaysHandsTheAnswerBack)
{
    const auto rows = KeyAnswerRows();
    TempWorkDir dir;
    FakeRecord fake;
    ASSERT_TRUE(fake.library);
    // The first path does not exist, so the loader has to go on to the second.
    KeyRuntimeLibrary runtime({"/nonexistent/libkavro2.so", FAKE_KAVRO2});
    ASSERT_TRUE(runtime.Available());
    for (const KeyAnswerRow& row : rows) {
        SCOPED_TRACE(row.name);
        WriteBytes("answer.xml", row.answer);
        setenv("FAKE_HASP_ANSWER_FILE", "answer.xml", 1);
        setenv("FAKE_HASP_STATUS", std::to_string(row.status).c_str(), 1);
        // Sets the call count to 0 and the last freed pointer to the made-up address 1, so a null
        // found afterwards must come from a real hasp_free call.
        fake.Reset();
        EXPECT_EQ(ReadKeyId(runtime), row.id);
        EXPECT_EQ(fake.FreeCalls(), 1);
        // With status 0 the pointer freed must be the very one handed out. With any other status
        // nothing was handed out, and the single hasp_free call gets null. The addresses are only
        // compared, as the memory is already gone.
        EXPECT_EQ(fake.LastFreed(), row.status == 0 ? fake.LastGiven() : nullptr);
    }
    EXPECT_EQ(fake.Scope(), R"(<?xml version="1.0" encoding="UTF-8" ?><haspscope/>)");
    EXPECT_EQ(fake.Format(), R"(<?xml version="1.0" encoding="UTF-8" ?> <haspformat root="haspscope"> <hasp> <attribute name="id" /> </hasp> </haspformat>)");
    // The code the build was given (tools/test gives a made-up one), unmasked.
    std::string code = std::string(KEY_VENDOR_CODE_FILE).empty() ? "" : ReadBytes(KEY_VENDOR_CODE_FILE);
    // Line breaks and other white space in the file are not part of the code that is passed on.
    std::erase_if(code, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    EXPECT_EQ(fake.VendorCode(), code);
    // The environment belongs to the whole process: left set, these would reach later tests, which
    // count on the default answer.
    unsetenv("FAKE_HASP_ANSWER_FILE");
    unsetenv("FAKE_HASP_STATUS");
}

TEST(KeyId, AnAnswerOverOneMebibyteIsNoKey)
{
    TempWorkDir dir;
    KeyRuntimeLibrary runtime({FAKE_KAVRO2});
    const std::string head = R"(<haspscope><hasp id="7"/><x a=")";
    const std::string tail = R"("/></haspscope>)";
    // The limit itself still counts: 1,048,576 bytes give the key, one byte more gives none.
    for (const auto& [size, id] : {std::pair{std::size_t{1} << 20, u"7"}, {(std::size_t{1} << 20) + 1, u""}}) {
        // The filler goes into an attribute value and brings the text to exactly `size` bytes. The
        // XML is well formed in both cases, so only the length can make the difference.
        WriteBytes("answer.xml", head + std::string(size - head.size() - tail.size(), 'x') + tail);
        setenv("FAKE_HASP_ANSWER_FILE", "answer.xml", 1);
        EXPECT_EQ(ReadKeyId(runtime), id) << size;
    }
    unsetenv("FAKE_HASP_ANSWER_FILE");
}

// A copy of the stand-in runtime in a folder of the test's, as a runtime
// beside the program would be.
TEST(KeyId, ARuntimeBesideTheProgramIsLoadedOnlyWhenNobodyElseCanHaveChangedIt)
{
    namespace fs = std::filesystem;
    // `file` and `folder` are the permissions to set, `otherOwner` gives the file to another user,
    // and `loaded` is the expected result.
    struct Row {
        const char* name;
        fs::perms file;
        fs::perms folder;
        bool otherOwner;
        bool loaded;
    };
    const fs::perms usual = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
    // Every row after the first changes one thing against it, so a wrong result points at a single
    // condition.
    const Row rows[] = {
        {"owner-only writable", usual, usual, false, true},
        {"group-writable file", usual | fs::perms::group_write, usual, false, false},
        {"world-writable file", usual | fs::perms::others_write, usual, false, false},
        {"group-writable folder", usual, usual | fs::perms::group_write, false, false},
        {"world-writable folder", usual, usual | fs::perms::others_write, false, false},
        {"file of another user", usual, usual, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only root may give a file away, so this row is skipped for other users.
        if (row.otherOwner && geteuid() != 0)
            continue;
        // Each row works in a folder of its own, since copy_file throws when the target exists.
        TempWorkDir dir;
        fs::create_directory("program");
        fs::copy_file(FAKE_KAVRO2, "program/libkavro2.so");
        if (row.otherOwner) {
            ASSERT_EQ(chown("program/libkavro2.so", 65534, 65534), 0);
        }
        // Set explicitly after copying, because the umask and the source file's mode would
        // otherwise decide.
        fs::permissions("program/libkavro2.so", row.file);
        fs::permissions("program", row.folder);
        KeyRuntimeLibrary runtime({(dir.Path() / "program/libkavro2.so").string()});
        EXPECT_EQ(runtime.Available(), row.loaded);
    }
}

TEST(KeyId, NoUsableRuntimeMeansNoKey)
{
    KeyRuntimeLibrary missing({"/nonexistent/libkavro2.so"});
    EXPECT_FALSE(missing.Available());
    EXPECT_EQ(ReadKeyId(missing), u"");

    // This one opens but has no hasp_free. It is not used at all, since an answer taken from it
    // could not be handed back.
    KeyRuntimeLibrary withoutFree({NOFREE_KAVRO2});
    EXPECT_FALSE(withoutFree.Available());
    EXPECT_EQ(ReadKeyId(withoutFree), u"");
}

TEST(KeyId, TheDemoAnswerIsOneKey)
{
    KeyRuntimeLibrary runtime({FAKE_KAVRO2});
    EXPECT_EQ(ReadKeyId(runtime), u"1096271622");
}

TEST(KeyId, RuntimeIsLookedForBesideTheProgramFirst)
{
    const auto candidates = KeyRuntimeLibrary::DefaultCandidates();
    ASSERT_EQ(candidates.size(), 2u);
    // On Linux this link names the running program, here the test itself. The first candidate is a
    // full path in that program's folder; the second is a bare name, which dlopen looks for along
    // the system's library search path.
    EXPECT_EQ(candidates[0], (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libkavro2.so").string());
    EXPECT_EQ(candidates[1], "libkavro2.so");
}

}  // namespace
