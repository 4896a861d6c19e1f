// The day's log on Windows: beside the program for a run from the build
// folder, in %LOCALAPPDATA%\venue-register where that folder cannot take it
// and always for an installed program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "codepage/CodePage.h"
#include "platform/ExecutableFolder.h"
#include "support/TempWorkDir.h"
#include "uSafeObj/LogFormat.h"
#include "uSafeObj/LogThread.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A path as the program holds paths: UTF-8, with a trailing separator.
std::string FolderOf(const fs::path& path)
{
    return codepage::ToUtf8(path.u16string()) + "\\";
}

class FixedClock : public IClock {
public:
    std::tm Now() override
    {
        std::tm t{};
        t.tm_year = 2024 - 1900;
        t.tm_mon = 0;
        t.tm_mday = 5;
        t.tm_hour = 9;
        t.tm_min = 7;
        t.tm_sec = 3;
        return t;
    }
};

// Writes one line through a writer for `folder` ("" as an installed build
// has it) and gives what the file at `expected` then holds.
std::string WriteOne(const std::string& folder, const std::u16string& text, const fs::path& expected)
{
    std::atomic<bool> terminated{false};
    TLogThread::Options options;
    options.folder = folder;
    options.clock = std::make_shared<FixedClock>();
    TLogThread writer(terminated, options);
    writer.fQueue->Push(text);
    EXPECT_TRUE(writer.WaitUntilWritten(20s));
    return ReadBytes(expected);
}

class LogWindows : public ::testing::Test {
protected:
    void SetUp() override { ::_wputenv_s(L"LOCALAPPDATA", local_.Path().c_str()); }
    fs::path StateFile() const { return local_.Path() / L"venue-register" / L"2024-01-05.txt"; }

private:
    TempWorkDir local_;
};

TEST_F(LogWindows, TheDaysFileBesideTheProgramInTheCodePageWithCrLf)
{
    EXPECT_TRUE(ExecutableFolder().ends_with("\\"));
    const TempWorkDir folder;
    const std::string written =
        WriteOne(FolderOf(folder.Path()), u"第一行", folder.Path() / L"2024-01-05.txt");
    EXPECT_EQ(written, "2024-01-05 09:07:03\t" + codepage::Narrow(u"第一行") + "\r\n");
}

TEST_F(LogWindows, AFolderThatCannotTakeItAndAnInstalledBuildUseTheStateFolder)
{
    const TempWorkDir folder;
    EXPECT_EQ(WriteOne(FolderOf(folder.Path() / L"no-such-folder"), u"elsewhere", StateFile()),
              "2024-01-05 09:07:03\telsewhere\r\n");
    fs::remove(StateFile());
    EXPECT_EQ(WriteOne("", u"installed", StateFile()), "2024-01-05 09:07:03\tinstalled\r\n");
}

TEST_F(LogWindows, AFolderAtTheDaysNameLosesTheLineAndTheWriterGoesOn)
{
    const TempWorkDir folder;
    fs::create_directory(folder.Path() / L"2024-01-05.txt");
    EXPECT_EQ(WriteOne(FolderOf(folder.Path()), u"lost", folder.Path() / L"2024-01-05.txt"), "");
    EXPECT_TRUE(fs::is_empty(folder.Path() / L"2024-01-05.txt"));
}

}  // namespace
