#pragma once
// What the store's tests share: the folder, an answer with bytes that only
// code page 936 gives meaning to, stores and checks in one call, a state
// folder of the test's own, and what root can do that others cannot.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <system_error>
#include <atomic>
#include <fcntl.h>
#include <stdio.h>
#include <sched.h>
#include <sys/acl.h>
#include <acl/libacl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "codepage/CodePage.h"
#include "codepage/LocaleText.h"
#include "store/KeepAnswer.h"
#include "store/RegistrationFile.h"
#include "support/StoreWriting.h"
#include "uSafeObj/LogThread.h"
#include "support/ExfatStick.h"
#include "support/TempWorkDir.h"

namespace fs = std::filesystem;

inline const fs::path kFolder = fs::u8path(u8"注册文件");
// 场所注册 € with the CP936 euro sign at 0x80.
inline const std::string kAnswerBytes = "{\"EC\":0,\"NM\":\"\xB3\xA1\xCB\xF9\xD7\xA2\xB2\xE1 \x80\"}";

// The check made before the request: the prepared file, dropped unused.
inline void Check(const std::u16string& venue)
{
    PendingRegistrationFile prepared(venue);
}

inline void Store(const std::u16string& venue, const std::string& answerBytes = kAnswerBytes)
{
    SafeGuard guard;
    PendingRegistrationFile(venue).Store(std::string(answerBytes), guard);
    EXPECT_TRUE(guard);  // the stream is still held for the caller
}

inline std::vector<std::string> FolderEntries(const fs::path& folder = kFolder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The path and the kind of error; the system's text is whatever the locale says.
inline std::string CreateErrorFor(const fs::path& workDir, const std::u16string& venue, int error)
{
    const std::string folder = workDir == "/" ? "/注册文件/" : workDir.string() + "/注册文件/";
    return "Cannot create file \"" + folder + codepage::ToUtf8(venue) + ".dat\". " +
           codepage::ToUtf8(codepage::SystemErrorText(error));
}

// The state folder the recovery copy goes to, for one test.
class StateHome {
public:
    explicit StateHome(const fs::path& path) : path_(path)
    {
        const char* old = getenv("XDG_STATE_HOME");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("XDG_STATE_HOME", path.c_str(), 1);
    }
    ~StateHome() { had_ ? setenv("XDG_STATE_HOME", old_.c_str(), 1) : unsetenv("XDG_STATE_HOME"); }
    fs::path Folder() const { return path_ / "venue-register"; }

private:
    fs::path path_;
    bool had_ = false;
    std::string old_;
};

// Runs `body` as an unprivileged user (root may write anywhere); true when it returned true.
template <class F>
bool AsUnprivilegedUser(F body)
{
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && setuid(65534) != 0)
            _exit(3);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Root can make things belong to another user and mount a small file system.
inline bool IsRoot()
{
    return geteuid() == 0;
}

// Makes a file look as old as a store that died long ago.
inline void Age(const fs::path& file, int seconds)
{
    const timespec times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// A store that is still waiting for its answer, in a PID namespace of its own
// (as in a container): its process number says nothing here, only its lock does.
class StoreElsewhere {
public:
    StoreElsewhere()
    {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            throw std::runtime_error("pipe");
        outer_ = fork();
        if (outer_ == 0) {
            close(ready[0]);
            close(release[1]);  // else the read below never sees the test let go
            const bool ownNamespace = unshare(CLONE_NEWPID) == 0;  // root only; otherwise just another process
            const pid_t inner = fork();
            if (inner == 0) {
                PendingRegistrationFile prepared(u"held");
                const std::string name = prepared.TemporaryName() + (ownNamespace ? "" : " (no namespace)");
                (void)!write(ready[1], name.c_str(), name.size());
                close(ready[1]);
                char c;
                (void)!read(release[0], &c, 1);  // until the test is done
                _exit(0);
            }
            waitpid(inner, nullptr, 0);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char buffer[256] = {};
        const ssize_t n = read(ready[0], buffer, sizeof buffer - 1);
        close(ready[0]);
        std::string said(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        ownNamespace_ = said.find(' ') == std::string::npos;
        name_ = said.substr(0, said.find(' '));
    }
    ~StoreElsewhere()
    {
        close(release_);
        waitpid(outer_, nullptr, 0);
    }
    const std::string& TemporaryName() const { return name_; }
    bool InOwnNamespace() const { return ownNamespace_; }

private:
    pid_t outer_ = -1;
    int release_ = -1;
    std::string name_;
    bool ownNamespace_ = false;
};

// The one file in a folder, or an empty path.
inline fs::path OnlyFile(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    return files.size() == 1 ? files[0] : fs::path();
}
