#include "store/RegistrationFile.h"
#include "store/StoreSteps.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <csignal>
#include <dirent.h>
#include <optional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/acl.h>
#include <acl/libacl.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "codepage/CodePage.h"
#include "platform/FolderFiles.h"
#include "store/KeepAnswer.h"
#include "store/VenueName.h"

// The folder, reached through descriptors: every call is relative to it.
struct PlatformFile {
    FileDescriptor folder;
    // The same open file as the temporary, holding the store's lock on it
    // until it is renamed or removed, after the written file has been closed.
    FileDescriptor lock;
};

const NameRules kSystemNameRules = NameRules::Unix;

namespace {

// Somebody else's folder (root excepted) could be read or redirected by its
// owner: a shared working directory must not hand the files to another user.
bool BelongsToAnotherUser(const struct stat& info)
{
    return info.st_uid != ::geteuid() && info.st_uid != 0;
}

// A store holds this lock on its temporary until it is renamed or removed,
// wherever that store runs: another PID namespace, or another machine on a
// network share, where its process number says nothing here.
bool LockTemporary(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// Whether a lock taken here is seen by every store that can reach the
// folder: not on a network share (another machine's store locks its own
// copy of the state, or nothing) nor through FUSE (bindfs, sshfs, a
// stick's exFAT, whose locks stay in this kernel's view of the mount).
bool LocksReachEveryStore(int folder)
{
    struct statfs info {};
    if (::fstatfs(folder, &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x73757245:  // Coda
    case 0x47504653:  // GPFS
    case 0x0BD00BD0:  // Lustre
    case 0x7461636F:  // OCFS2
    case 0x01161970:  // GFS2
        return false;
    default:
        return true;
    }
}

// The process number in a temporary's name is that of a live process here.
bool ProcessMayBeAlive(const std::string& temporaryName)
{
    const pid_t pid = static_cast<pid_t>(std::strtol(temporaryName.c_str() + 5, nullptr, 10));  // after ".tmp-"
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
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
// folder's default entries, which the old file did not have. `oldFile` is
// an O_PATH descriptor: none of this needs the right to read the old file
// (a colleague's, readable by a service account only).
void TakePermissionsOf(int oldFile, const struct stat& old, int newFile)
{
    // The group first: changing it can clear set-id bits that the mode then restores.
    (void)::fchown(newFile, static_cast<uid_t>(-1), old.st_gid);  // refused unless we may: then ours stays
    ::fchmod(newFile, old.st_mode & 07777);
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(oldFile);
    acl_t acl = ::acl_get_file(byDescriptor.c_str(), ACL_TYPE_ACCESS);
    if (!acl)
        return;  // no list to read (no /proc): the mode set above says who may read
    (void)::acl_set_fd(newFile, acl);  // a file system without lists keeps the mode set above
    ::acl_free(acl);
}

// Room on the disk for the answer, taken now: once the server has issued
// the file, a full disk would cost it. 0, or why there is none.
int ReserveRoom(int file, std::size_t room)
{
    const auto size = static_cast<off_t>(room);
    if (size == 0 || ::fallocate(file, 0, 0, size) == 0)
        return 0;
    const int error = errno;
    if (error != EOPNOTSUPP && error != ENOSYS)
        return error;
    // A file system that cannot allocate (ramfs, exFAT through FUSE) takes
    // the room as it is written: zeros, synced, so that the disk has given
    // it now. The answer is written over them from the start.
    static const std::string zeros(1 << 16, '\0');
    for (off_t at = 0; at < size;) {
        const auto chunk = static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(zeros.size())));
        const ssize_t written = ::pwrite(file, zeros.data(), chunk, at);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : ENOSPC;
        at += written;
    }
    return ::fsync(file) == 0 ? 0 : errno;
}

// The free room of the folder's file system, as it reports it; none when it
// reports no size at all (ramfs).
std::optional<unsigned long long> FreeRoom(int folder)
{
    struct statvfs info {};
    if (::fstatvfs(folder, &info) != 0 || info.f_blocks == 0)
        return std::nullopt;
    return static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
}

}  // namespace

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

unsigned long CurrentProcessId()
{
    return static_cast<unsigned long>(::getpid());
}

PlatformFile* NewPlatformFile()
{
    return new PlatformFile();
}

void PlatformFileDeleter::operator()(PlatformFile* file) const noexcept
{
    delete file;
}

// The steps of Prepare(), in its order.

[[noreturn]] void RefuseName(const std::u16string& fullPath, NameRefusal refusal)
{
    CannotCreate(fullPath, refusal == NameRefusal::AccessDenied ? EACCES : EINVAL);
}

// "注册文件" in the working directory, made when missing and opened once; the
// operator's own link there is followed, anybody else's is refused.
void OpenRegistrationFolder(PlatformFile& file, const std::u16string& fullPath)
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
    file.folder = std::move(folder);
}

// Each subfolder is opened relative to the one before, never through a
// link, and checked as opened: no path is looked up twice.
void EnterSubfolder(PlatformFile& file, const std::u16string& fullPath, const std::u16string& subfolder)
{
    const std::string name = codepage::ToUtf8(subfolder);
    FileDescriptor next(::openat(file.folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (next.get() < 0) {
        const int error = errno;
        // The kernel says "not a directory" for a link; the link is the cause.
        if (error == ENOTDIR && ::fstatat(file.folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(info.st_mode))
            CannotCreate(fullPath, ELOOP);
        CannotCreate(fullPath, error);
    }
    if (::fstat(next.get(), &info) != 0)
        CannotCreate(fullPath, errno);
    if (BelongsToAnotherUser(info))
        CannotCreate(fullPath, EACCES);
    file.folder = std::move(next);
}

// A folder (or FIFO, socket, device) at the name, or another user's file
// in a sticky folder, would only refuse the rename after the server has
// issued the file.
bool CheckTarget(PlatformFile& file, const std::u16string& fullPath, const std::u16string& fileName)
{
    const std::string name = codepage::ToUtf8(fileName);
    struct stat existing {};
    if (::fstatat(file.folder.get(), name.c_str(), &existing, 0) == 0 && !S_ISREG(existing.st_mode))
        CannotCreate(fullPath, S_ISDIR(existing.st_mode) ? EISDIR : EEXIST);
    struct stat entry {};  // what the rename replaces: the entry itself, a link included
    struct stat folderInfo {};
    const bool stands = ::fstatat(file.folder.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
    if (stands && ::fstat(file.folder.get(), &folderInfo) == 0 && !MayReplaceInStickyFolder(folderInfo, entry))
        CannotCreate(fullPath, EPERM);
    return stands;
}

// Which names a folder holds, and how long they may be, is the file
// system's to say, not a list's or a byte count's: exFAT and FAT refuse
// :?*|"<> and count UTF-16 units, others refuse what is not valid UTF-8.
// Found only at the rename, it would cost the issued file. So a name
// made of the same characters and as long, "~<venue>.da", which is no
// venue's file, is made once, exclusively, and removed again; the
// venue's own name is never touched. One that exists already (another
// store's) shows the name is held, and is left alone.
void ProbeName(PlatformFile& file, const std::u16string& fullPath, const std::u16string& fileName)
{
    const std::string name = codepage::ToUtf8(fileName);
    const std::string probeName = "~" + name.substr(0, name.size() - 1);
    FileDescriptor probe(
        ::openat(file.folder.get(), probeName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (probe.get() < 0 && errno != EEXIST) {
        // exfat-fuse says "no such file" for a name it refuses in a folder
        // that is open here: the name is the cause, and the text says so.
        if (errno == ENOENT || errno == EINVAL || errno == EILSEQ)
            NameRefusedByFileSystem(fullPath);
        CannotCreate(fullPath, errno);
    }
    if (probe.get() >= 0) {
        probe.Close();
        ::unlinkat(file.folder.get(), probeName.c_str(), 0);
    }
}

// Temporary files whose store died before renaming them: of the store's own
// form, and left by a dead store as IsLeftover() tells. Removed, they give
// the room they took back to the disk. Should a store elsewhere lose its
// temporary all the same, its rename fails and the answer goes to the
// recovery folder: never a cut-off file in place.
void RemoveLeftovers(PlatformFile& file)
{
    const int folder = file.folder.get();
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
    const bool locksReach = LocksReachEveryStore(folder);
    for (const std::string& name : candidates) {
        FileDescriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info {};
        if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        const long long age = static_cast<long long>(std::time(nullptr)) - static_cast<long long>(info.st_mtime);
        // A store of this machine's that reaches the folder another way (a
        // FUSE view of it) holds its lock where this one cannot see it: its
        // process, alive, says it may be writing. Only ever a reason to keep.
        if (IsLeftover(!LockTemporary(file.get()) || ProcessMayBeAlive(name), locksReach, age))
            ::unlinkat(folder, name.c_str(), 0);
    }
}

FileDescriptor MakeTemporary(PlatformFile& file, const std::u16string& fullPath, std::string& temporaryName)
{
    FileDescriptor temporary;
    for (int attempt = 0;; ++attempt) {
        temporaryName = UniqueTemporaryName();
        temporary = FileDescriptor(::openat(file.folder.get(), temporaryName.c_str(),
                                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (temporary.get() < 0) {
            const int error = errno;
            temporaryName.clear();
            CannotCreate(fullPath, error);
        }
        // Held until the file is renamed or removed: the clean-up of another
        // store leaves a locked temporary alone. A file system without locks
        // still stores.
        file.lock = FileDescriptor(::fcntl(temporary.get(), F_DUPFD_CLOEXEC, 0));
        if (file.lock.get() < 0 || !LockTemporary(file.lock.get()))
            return temporary;
        // Between its making and its lock, another store's clean-up may have
        // taken it for a dead store's: then it is made again.
        struct stat made {};
        struct stat named {};
        if (::fstat(temporary.get(), &made) != 0 ||
            (::fstatat(file.folder.get(), temporaryName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
             named.st_ino == made.st_ino && named.st_dev == made.st_dev) ||
            attempt == 3)
            return temporary;
    }
}

void TakeRoom(PlatformFile& file, const std::u16string& fullPath, FileDescriptor& temporary,
              std::string& temporaryName, std::size_t room)
{
    if (const int error = ReserveRoom(temporary.get(), room); error != 0) {
        ::unlinkat(file.folder.get(), temporaryName.c_str(), 0);  // no destructor runs for a failed constructor
        temporaryName.clear();
        if (error == ENOSPC)
            CannotCreateBecause(fullPath, NoRoomReason(ErrorText(error), room, FreeRoom(file.folder.get())));
        CannotCreate(fullPath, error);
    }
}

void PendingRegistrationFile::RemoveTemporary() noexcept
{
    if (!temporaryName_.empty())
        ::unlinkat(platform_->folder.get(), temporaryName_.c_str(), 0);
    temporaryName_.clear();
    platform_->lock.Close();  // only now: the name was still held until it went
}


void PendingRegistrationFile::PutInPlace(std::string_view bytes)
{
    if (temporaryName_.empty())
        throw EWriteError();  // stored once already
    // The file the rename replaces, held by a descriptor that needs no read
    // permission and looked at through it.
    const FileDescriptor old(::openat(platform_->folder.get(), fileName_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat existing {};
    if (old.get() >= 0 && ::fstat(old.get(), &existing) == 0 && S_ISREG(existing.st_mode))
        TakePermissionsOf(old.get(), existing, temporary_.get());
    // Written over the reserved room, then cut to the answer's length.
    if (!WriteAnswer(temporary_.get(), bytes) || ::ftruncate(temporary_.get(), static_cast<off_t>(bytes.size())) != 0 ||
        ::fsync(temporary_.get()) != 0 || !temporary_.Close())
        throw EWriteError();
    if (::renameat(platform_->folder.get(), temporaryName_.c_str(), platform_->folder.get(), fileName_.c_str()) != 0)
        CannotCreate(fullPath_, errno);
    temporaryName_.clear();
    platform_->lock.Close();
    ::fsync(platform_->folder.get());  // makes the rename itself durable; the file is whole either way
}
