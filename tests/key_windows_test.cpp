// The key runtime on Windows: kavro2.dll beside the program, loaded from
// there alone, never from the current folder (the operator's Documents,
// where any download can put a DLL of that name).
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "hasp_unit/KeyId.h"
#include "hasp_unit/KeyRuntimeLibrary.h"
#include "platform/ExecutableFolder.h"
#include "platform/LibrarySearch.h"
#include "support/KeyAnswerRows.h"
#include "support/TempWorkDir.h"

namespace fs = std::filesystem;

namespace {

// The stand-in runtime, as CMake built it, in a folder of its own; the
// build's paths are Unix ones, which Wine shows on drive Z:.
const std::string kStandIn = "Z:" FAKE_KAVRO2;

TEST(KeyWindows, TheRuntimeIsLookedForBesideTheProgramOnly)
{
    const auto candidates = KeyRuntimeLibrary::DefaultCandidates();
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0], ExecutableFolder() + "kavro2.dll");
}

TEST(KeyWindows, TheStandInNamedByItsFullPathGivesItsKey)
{
    KeyRuntimeLibrary runtime({kStandIn});
    ASSERT_TRUE(runtime.Available());
    EXPECT_EQ(ReadKeyId(runtime), u"1096271622");
}

// The same answers as on Linux, read by Windows' own XML DOM.
TEST(KeyWindows, EachAnswerGivesTheSameIdAsOnLinux)
{
    const TempWorkDir dir;
    KeyRuntimeLibrary runtime({kStandIn});
    ASSERT_TRUE(runtime.Available());
    for (const KeyAnswerRow& row : KeyAnswerRows()) {
        SCOPED_TRACE(row.name);
        WriteBytes("answer.xml", row.answer);
        ::_putenv_s("FAKE_HASP_ANSWER_FILE", "answer.xml");
        ::_putenv_s("FAKE_HASP_STATUS", std::to_string(row.status).c_str());
        EXPECT_EQ(ReadKeyId(runtime), row.id);
    }
    ::_putenv_s("FAKE_HASP_ANSWER_FILE", "");
    ::_putenv_s("FAKE_HASP_STATUS", "");
}

TEST(KeyWindows, ADllOfTheSameNameInTheCurrentFolderIsNeverLoaded)
{
    const TempWorkDir workDir;
    fs::copy_file(fs::u8path(kStandIn), "kavro2.dll");
    // By name, as a careless loader would ask: not found, since the search
    // never includes the current folder.
    KeyRuntimeLibrary byName({"kavro2.dll"});
    EXPECT_FALSE(byName.Available());
    EXPECT_EQ(ReadKeyId(byName), u"");

    RestrictLibrarySearch();
    const HMODULE planted = ::LoadLibraryW(L"kavro2.dll");
    EXPECT_EQ(planted, nullptr) << "LoadLibrary took the current folder's kavro2.dll";
    if (planted)
        ::FreeLibrary(planted);
}

TEST(KeyWindows, NoRuntimeMeansNoKey)
{
    KeyRuntimeLibrary missing({ExecutableFolder() + "no-such-runtime.dll"});
    EXPECT_FALSE(missing.Available());
    EXPECT_EQ(ReadKeyId(missing), u"");
}

}  // namespace
