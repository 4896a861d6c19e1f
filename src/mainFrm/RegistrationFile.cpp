#include "mainFrm/RegistrationFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "codepage/CodePage.h"
#include "codepage/LocaleText.h"
#include "posix/StateFolder.h"

namespace {

constexpr char kTemporaryPrefix[] = ".tmp-";

[[noreturn]] void CannotCreate(const std::u16string& fullPath, int error)
{
    throw EFCreateError(FormatMessage(u"Cannot create file \"%s\". %s", {fullPath, codepage::SystemErrorText(error)}));
}

// The working directory with a trailing separator; "./" when it has no name
// any more (removed) or cannot be told.
std::u16string WorkingDirectory()
{
    char* cwd = ::getcwd(nullptr, 0);  // any length
    if (!cwd)
        return u"./";
    std::u16string path = codepage::FromUtf8(cwd);
    std::free(cwd);
    if (!path.ends_with(u'/'))
        path += u'/';
    return path;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// Somebody else's folder (root excepted) could be read or redirected by its
// owner: a shared working directory must not hand the files to another user.
bool BelongsToAnotherUser(const struct stat& info)
{
    return info.st_uid != ::geteuid() && info.st_uid != 0;
}

// "注册文件" in the working directory, made when missing and opened once; the
// operator's own link there is followed, anybody else's is refused.
FileDescriptor OpenRegistrationFolder(const std::u16string& fullPath)
{
    const std::string name = codepage::ToUtf8(kRegistrationFolder);
    FileDescriptor entry(::openat(AT_FDCWD, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0 && errno == ENOENT) {
        if (::mkdir(name.c_str(), 0777) != 0 && errno != EEXIST)
            CannotCreate(fullPath, errno);
        entry = FileDescriptor(::openat(AT_FDCWD, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    struct stat info {};
    if (entry.get() < 0 || ::fstat(entry.get(), &info) != 0)
        CannotCreate(fullPath, errno);

    FileDescriptor folder;
    if (S_ISLNK(info.st_mode)) {
        if (BelongsToAnotherUser(info))
            CannotCreate(fullPath, EACCES);
        // The link read through the descriptor is the one just checked, even
        // if the name has been pointed elsewhere since.
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(entry.get(), "", target.data(), target.size());
        if (length < 0)
            CannotCreate(fullPath, errno);
        target.resize(static_cast<std::size_t>(length));
        folder = FileDescriptor(::openat(AT_FDCWD, target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    } else if (S_ISDIR(info.st_mode)) {
        folder = FileDescriptor(::openat(entry.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    } else {
        CannotCreate(fullPath, ENOTDIR);
    }
    if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0)
        CannotCreate(fullPath, errno);
    if (BelongsToAnotherUser(info))
        CannotCreate(fullPath, EACCES);
    return folder;
}

std::size_t NameMax(int folder)
{
    const long nameMax = ::fpathconf(folder, _PC_NAME_MAX);
    return nameMax > 0 ? static_cast<std::size_t>(nameMax) : NAME_MAX;
}

std::string UniqueTemporaryName()
{
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
    // Short, so that a venue name near the length limit still fits beside it.
    return kTemporaryPrefix + std::to_string(::getpid()) + "." + std::to_string(counter++) + "." +
           std::to_string(random());
}

// Temporary files whose store died before renaming them: ".tmp-<pid>.…" of a
// process that no longer runs.
void RemoveLeftovers(int folder)
{
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return;
    DIR* entries = ::fdopendir(copy);
    if (!entries) {
        ::close(copy);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(kTemporaryPrefix))
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name.data() + sizeof kTemporaryPrefix - 1, &end, 10);
        if (pid <= 0 || *end != '.')
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            stale.emplace_back(name);
    }
    ::closedir(entries);
    for (const std::string& name : stale)
        ::unlinkat(folder, name.c_str(), 0);
}

// A venue name as one file name: no separators or control characters, short
// enough to leave room for the time.
std::string RecoveryBaseName(const std::u16string& venueName)
{
    std::string name = codepage::ToUtf8(venueName);
    for (char& c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20)
            c = '_';
    std::size_t keep = std::min<std::size_t>(name.size(), 160);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;  // never half a character
    name.resize(keep);
    if (name.empty() || name.starts_with('.'))
        name.insert(0, "_");
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &local);
    return name + stamp;
}

}  // namespace

PendingRegistrationFile::PendingRegistrationFile(const std::u16string& venueName)
    : venueName_(venueName), fullPath_(WorkingDirectory() + kRegistrationFolder + u"/" + venueName + u".dat")
{
    // The venue name is operator input that becomes a path: it may name an
    // existing subfolder of the registration folder but never lead out of it.
    if (venueName.find(u'\0') != std::u16string::npos)
        CannotCreate(fullPath_, EINVAL);
    const std::vector<std::string> components = Split(codepage::ToUtf8(venueName), '/');
    for (const std::string& component : components)
        if (component == "..")
            CannotCreate(fullPath_, EACCES);
    if (components.back().empty())
        CannotCreate(fullPath_, EINVAL);  // no file name left, only ".dat"

    folder_ = OpenRegistrationFolder(fullPath_);
    const std::size_t nameMax = NameMax(folder_.get());
    fileName_ = components.back() + ".dat";
    if (fileName_.size() > nameMax)
        CannotCreate(fullPath_, ENAMETOOLONG);
    for (const std::string& component : components)
        if (component.size() > nameMax)
            CannotCreate(fullPath_, ENAMETOOLONG);

    // Each subfolder is opened relative to the one before, never through a
    // link, and checked as opened: no path is looked up twice.
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        if (components[i].empty() || components[i] == ".")
            continue;
        FileDescriptor next(
            ::openat(folder_.get(), components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (next.get() < 0) {
            const int error = errno;
            // The kernel says "not a directory" for a link; the link is the cause.
            if (error == ENOTDIR && ::fstatat(folder_.get(), components[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode))
                CannotCreate(fullPath_, ELOOP);
            CannotCreate(fullPath_, error);
        }
        if (::fstat(next.get(), &info) != 0)
            CannotCreate(fullPath_, errno);
        if (BelongsToAnotherUser(info))
            CannotCreate(fullPath_, EACCES);
        folder_ = std::move(next);
    }

    // A folder (or FIFO, socket, device) at the name would only refuse the
    // rename after the server has issued the file.
    struct stat existing {};
    if (::fstatat(folder_.get(), fileName_.c_str(), &existing, 0) == 0 && !S_ISREG(existing.st_mode))
        CannotCreate(fullPath_, S_ISDIR(existing.st_mode) ? EISDIR : EEXIST);

    RemoveLeftovers(folder_.get());
    temporaryName_ = UniqueTemporaryName();
    temporary_ = FileDescriptor(::openat(folder_.get(), temporaryName_.c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (temporary_.get() < 0) {
        const int error = errno;
        temporaryName_.clear();
        CannotCreate(fullPath_, error);
    }
}

PendingRegistrationFile::~PendingRegistrationFile()
{
    if (!temporaryName_.empty())
        ::unlinkat(folder_.get(), temporaryName_.c_str(), 0);
}

void PendingRegistrationFile::Store(std::string_view answerBytes, SafeGuard& streamGuard, const WriteFunction& write)
{
    TMemoryStream* stream = nullptr;
    GuardObject(new TMemoryStream, stream, streamGuard);
    stream->bytes.assign(answerBytes);

    try {
        if (temporaryName_.empty())
            throw EWriteError();  // stored once already
        // A replaced file keeps its mode (an operator may have made it 0600).
        struct stat existing {};
        if (::fstatat(folder_.get(), fileName_.c_str(), &existing, 0) == 0 && S_ISREG(existing.st_mode))
            ::fchmod(temporary_.get(), existing.st_mode & 07777);
        if (!write(temporary_.get(), stream->bytes) || ::fsync(temporary_.get()) != 0 || !temporary_.Close())
            throw EWriteError();
        if (::renameat(folder_.get(), temporaryName_.c_str(), folder_.get(), fileName_.c_str()) != 0)
            CannotCreate(fullPath_, errno);
    } catch (const EWriteError& e) {
        throw EWriteError(e.Message() + u"\n" + KeepRecoveryCopy(venueName_, stream->bytes));
    } catch (const EFCreateError& e) {
        throw EFCreateError(e.Message() + u"\n" + KeepRecoveryCopy(venueName_, stream->bytes));
    }
    temporaryName_.clear();
    ::fsync(folder_.get());  // makes the rename itself durable; the file is whole either way
}

std::u16string KeepRecoveryCopy(const std::u16string& venueName, std::string_view answerBytes) noexcept
{
    try {
        const auto failed = [](int error) {
            return FormatMessage(u"服务器发来的注册文件也无法另存：%s", {codepage::SystemErrorText(error)});
        };
        const StateFolder state = OpenStateFolder();
        if (state.directory.get() < 0)
            return failed(state.error);
        const std::string base = RecoveryBaseName(venueName);
        for (int attempt = 1; attempt < 100; ++attempt) {
            const std::string name = base + (attempt == 1 ? "" : "-" + std::to_string(attempt)) + ".dat";
            FileDescriptor file(::openat(state.directory.get(), name.c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (file.get() < 0 && errno == EEXIST)
                continue;
            if (file.get() < 0)
                return failed(errno);
            if (!WriteAll(file.get(), answerBytes) || ::fsync(file.get()) != 0 || !file.Close()) {
                const int error = errno;
                ::unlinkat(state.directory.get(), name.c_str(), 0);
                return failed(error);
            }
            return FormatMessage(u"服务器发来的注册文件已另存为 \"%s\"",
                                 {codepage::FromUtf8(state.path + "/" + name)});
        }
        return failed(EEXIST);
    } catch (...) {
        return u"服务器发来的注册文件也无法另存";
    }
}
