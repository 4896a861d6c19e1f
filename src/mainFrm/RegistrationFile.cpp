#include "mainFrm/RegistrationFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/acl.h>
#include <acl/libacl.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "codepage/CodePage.h"
#include "codepage/LocaleText.h"
#include "platform/LocalTime.h"
#include "platform/StateFolder.h"
#include "uSafeObj/LogWriter.h"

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

// Exactly the form UniqueTemporaryName() gives: ".tmp-" and three runs of
// digits between dots, nothing else. A registration file ends in ".dat", so
// a venue named ".tmp-99999" is never taken for one.
bool IsTemporaryName(std::string_view name)
{
    if (!name.starts_with(kTemporaryPrefix))
        return false;
    name.remove_prefix(sizeof kTemporaryPrefix - 1);
    for (int run = 0; run < 3; ++run) {
        if (run > 0 && !name.starts_with('.'))
            return false;
        name.remove_prefix(run > 0 ? 1 : 0);
        const std::size_t digits = std::min(name.find_first_not_of("0123456789"), name.size());
        if (digits == 0 || digits > 10)
            return false;
        name.remove_prefix(digits);
    }
    return name.empty();
}

// A store holds this lock on its temporary until it is renamed or removed,
// wherever that store runs: another PID namespace, or another machine on a
// network share, where its process number says nothing here.
bool LockTemporary(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// Temporary files whose store died before renaming them: of the store's own
// form, held by no store, and older than any exchange could take.
void RemoveLeftovers(int folder)
{
    constexpr std::time_t kOlderThan = 10 * 60;  // the longest exchange (30 s) and a wide margin
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return;
    DIR* entries = ::fdopendir(copy);
    if (!entries) {
        ::close(copy);
        return;
    }
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(entries))
        if (IsTemporaryName(entry->d_name))
            candidates.emplace_back(entry->d_name);
    ::closedir(entries);
    const std::time_t now = std::time(nullptr);
    for (const std::string& name : candidates) {
        FileDescriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info {};
        if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (now - info.st_mtime < kOlderThan || !LockTemporary(file.get()))
            continue;  // a store may still be writing it, or holds it
        ::unlinkat(folder, name.c_str(), 0);
    }
}

// The kernel's rule for replacing a file in a sticky folder (/tmp-like,
// mode 1777): only the file's owner, the folder's owner, or a process that
// may override ownership (root) may. Found after the answer, it would cost
// the issued file.
bool MayReplaceInStickyFolder(const struct stat& folder, const struct stat& file)
{
    const uid_t me = ::geteuid();
    return !(folder.st_mode & S_ISVTX) || me == 0 || file.st_uid == me || folder.st_uid == me;
}

// A replaced file keeps what says who may read it: its mode, its group
// (where this user may set it) and exactly its access control list. The list
// is set even when the mode says it all: the new file was created with the
// folder's default entries, which the old file did not have.
void TakePermissionsOf(int oldFile, const struct stat& old, int newFile)
{
    // The group first: changing it can clear set-id bits that the mode then restores.
    (void)::fchown(newFile, static_cast<uid_t>(-1), old.st_gid);  // refused unless we may: then ours stays
    ::fchmod(newFile, old.st_mode & 07777);
    if (oldFile < 0)
        return;
    if (acl_t acl = ::acl_get_fd(oldFile)) {
        (void)::acl_set_fd(newFile, acl);  // a file system without lists keeps the mode set above
        ::acl_free(acl);
    }
}

// A venue name as one file name that any file system holds (exFAT, FAT and
// Windows refuse :?*|"<> and more): ASCII letters, digits, space and -_.
// stay, as do characters beyond ASCII (the Chinese of most names); anything
// else becomes "_". Short enough to leave room for the time.
std::string RecoveryBaseName(const std::u16string& venueName)
{
    std::string name = codepage::ToUtf8(venueName);
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool safe = byte >= 0x80 || (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                          (byte >= 'a' && byte <= 'z') || c == ' ' || c == '-' || c == '_' || c == '.';
        if (!safe)
            c = '_';
    }
    std::size_t keep = std::min<std::size_t>(name.size(), 160);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;  // never half a character
    name.resize(keep);
    if (name.empty() || name.starts_with('.') || name.starts_with(' '))
        name.insert(0, "_");
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    const std::tm local = LocalTime(now);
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

    // A folder (or FIFO, socket, device) at the name, or another user's file
    // in a sticky folder, would only refuse the rename after the server has
    // issued the file.
    struct stat existing {};
    if (::fstatat(folder_.get(), fileName_.c_str(), &existing, 0) == 0 && !S_ISREG(existing.st_mode))
        CannotCreate(fullPath_, S_ISDIR(existing.st_mode) ? EISDIR : EEXIST);
    struct stat entry {};  // what the rename replaces: the entry itself, a link included
    struct stat folderInfo {};
    if (::fstatat(folder_.get(), fileName_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstat(folder_.get(), &folderInfo) == 0 && !MayReplaceInStickyFolder(folderInfo, entry))
        CannotCreate(fullPath_, EPERM);

    // Which names a folder holds is the file system's to say, not a list's:
    // exFAT and FAT refuse :?*|"<>, others refuse what is not valid UTF-8.
    // Found only at the rename, it would cost the issued file. So the name is
    // made once, exclusively, and removed again.
    if (::fstatat(folder_.get(), fileName_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        FileDescriptor probe(
            ::openat(folder_.get(), fileName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (probe.get() < 0 && errno != EEXIST) {
            // exfat-fuse says "no such file" for a name it refuses in a folder
            // that is open here: the name is the cause, and the text says so.
            if (errno == ENOENT || errno == EINVAL || errno == EILSEQ)
                throw EFCreateError(FormatMessage(u"Cannot create file \"%s\". %s",
                                                  {fullPath_, u"此文件夹所在的文件系统不接受这个文件名"}));
            CannotCreate(fullPath_, errno);
        }
        if (probe.get() >= 0) {
            probe.Close();
            ::unlinkat(folder_.get(), fileName_.c_str(), 0);
        }
    }

    RemoveLeftovers(folder_.get());
    temporaryName_ = UniqueTemporaryName();
    temporary_ = FileDescriptor(::openat(folder_.get(), temporaryName_.c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (temporary_.get() < 0) {
        const int error = errno;
        temporaryName_.clear();
        CannotCreate(fullPath_, error);
    }
    // Held until the file is renamed or removed: the clean-up of another store
    // leaves a locked temporary alone. A file system without locks still stores.
    lock_ = FileDescriptor(::fcntl(temporary_.get(), F_DUPFD_CLOEXEC, 0));
    if (lock_.get() >= 0)
        (void)LockTemporary(lock_.get());
}

PendingRegistrationFile::~PendingRegistrationFile()
{
    if (!temporaryName_.empty())
        ::unlinkat(folder_.get(), temporaryName_.c_str(), 0);
    lock_.Close();  // only now: the name was still held until it went
}

void PendingRegistrationFile::Store(std::string&& answerBytes, SafeGuard& streamGuard, const WriteFunction& write)
{
    // The caller's string holds the bytes until the stream does; whichever
    // holds them feeds the recovery file when anything below fails.
    const std::string* bytes = &answerBytes;
    const auto kept = [&](const std::u16string& reason) { return KeepAfterFailure(reason, *bytes); };
    try {
        TMemoryStream* stream = nullptr;
        GuardObject(new TMemoryStream, stream, streamGuard);
        stream->bytes = std::move(answerBytes);  // up to 16 MiB: moved, never copied
        bytes = &stream->bytes;

        if (temporaryName_.empty())
            throw EWriteError();  // stored once already
        struct stat existing {};
        if (::fstatat(folder_.get(), fileName_.c_str(), &existing, 0) == 0 && S_ISREG(existing.st_mode)) {
            const FileDescriptor old(
                ::openat(folder_.get(), fileName_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            TakePermissionsOf(old.get(), existing, temporary_.get());
        }
        if (!write(temporary_.get(), *bytes) || ::fsync(temporary_.get()) != 0 || !temporary_.Close())
            throw EWriteError();
        if (::renameat(folder_.get(), temporaryName_.c_str(), folder_.get(), fileName_.c_str()) != 0)
            CannotCreate(fullPath_, errno);
    } catch (const EWriteError& e) {
        throw EWriteError(kept(e.Message()));
    } catch (const EFCreateError& e) {
        throw EFCreateError(kept(e.Message()));
    } catch (const Exception& e) {
        throw Exception(kept(e.Message()));
    } catch (const std::exception& e) {
        // Out of memory, a thread or lock that failed: the answer is kept all the same.
        std::u16string message;
        try {
            message = codepage::FromUtf8(e.what());
        } catch (...) {
        }
        throw Exception(kept(message));
    } catch (...) {
        throw Exception(kept(u"未知错误"));
    }
    temporaryName_.clear();
    lock_.Close();
    ::fsync(folder_.get());  // makes the rename itself durable; the file is whole either way
    Report(u"registration file stored: " + fullPath_);
}

std::u16string PendingRegistrationFile::KeepAfterFailure(const std::u16string& reason,
                                                         std::string_view answerBytes) const noexcept
{
    const RecoveryCopy copy = KeepRecoveryCopy(venueName_, answerBytes);
    // A box can be closed unseen (a session's quit): the log and stderr keep where the answer is.
    try {
        std::u16string line = u"registration file " + fullPath_ + u" not stored (" + reason + u"); ";
        line += copy.kept ? u"the server's answer is kept in " + copy.where
                          : u"the server's answer could not be kept either (" + copy.where + u")";
        std::replace(line.begin(), line.end(), u'\n', u' ');
        Report(line);
        return reason + u"\n" + copy.OperatorLine();
    } catch (...) {
        return reason;
    }
}

std::u16string RecoveryCopy::OperatorLine() const
{
    if (kept)
        return FormatMessage(u"服务器发来的注册文件已另存为 \"%s\"", {where});
    if (where.empty())
        return u"服务器发来的注册文件也无法另存";
    return FormatMessage(u"服务器发来的注册文件也无法另存：%s", {where});
}

RecoveryCopy KeepRecoveryCopy(const std::u16string& venueName, std::string_view answerBytes) noexcept
{
    RecoveryCopy copy;
    try {
        const auto failed = [&](const std::string& about, int error) {
            copy.where = codepage::FromUtf8(about) + u": " + codepage::SystemErrorText(error);
            return copy;
        };
        const StateFolder state = OpenStateFolder();
        if (state.directory.get() < 0) {
            copy.where = codepage::FromUtf8(state.Reason());
            return copy;
        }
        const std::string base = RecoveryBaseName(venueName);
        for (int attempt = 1; attempt < 100; ++attempt) {
            const std::string name = base + (attempt == 1 ? "" : "-" + std::to_string(attempt)) + ".dat";
            const std::string path = state.path + "/" + name;
            FileDescriptor file(::openat(state.directory.get(), name.c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (file.get() < 0 && errno == EEXIST)
                continue;
            if (file.get() < 0)
                return failed(path, errno);
            if (!WriteAll(file.get(), answerBytes) || ::fsync(file.get()) != 0 || !file.Close()) {
                const int error = errno;
                ::unlinkat(state.directory.get(), name.c_str(), 0);
                return failed(path, error);
            }
            copy.kept = true;
            copy.where = codepage::FromUtf8(path);
            return copy;
        }
        return failed(state.path, EEXIST);
    } catch (...) {
        copy.kept = false;
        copy.where.clear();
        return copy;
    }
}
