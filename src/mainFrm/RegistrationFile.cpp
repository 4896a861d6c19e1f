#include "mainFrm/RegistrationFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "codepage/CodePage.h"
#include "codepage/LocaleText.h"
#include "posix/FileDescriptor.h"

namespace {

// A temporary file in a folder, removed unless it has been renamed into place.
class TemporaryFile {
public:
    TemporaryFile(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0); }
    const std::string& Name() const { return name_; }
    void Keep() { name_.clear(); }

private:
    int folder_;
    std::string name_;
};

[[noreturn]] void CannotCreate(const std::u16string& fullPath, int error)
{
    throw EFCreateError(FormatMessage(u"Cannot create file \"%s\". %s", {fullPath, codepage::SystemErrorText(error)}));
}

std::u16string WorkingDirectory()
{
    char buffer[PATH_MAX];
    if (!::getcwd(buffer, sizeof buffer))
        return u".";
    std::u16string path = codepage::FromUtf8(buffer);
    if (!path.ends_with(u'/'))
        path += u'/';
    return path;
}

std::string RealPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string out(resolved);
    std::free(resolved);
    return out;
}

bool HasParentComponent(const std::u16string& name)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = name.find(u'/', start);
        if (name.substr(start, slash - start) == u"..")
            return true;
        if (slash == std::u16string::npos)
            return false;
        start = slash + 1;
    }
}

// Whether the opened folder is the registration folder or lies inside it,
// after every link on the way has been followed.
bool IsInside(int openedFolder, const std::string& registrationFolder)
{
    const std::string root = RealPath(registrationFolder);
    const std::string actual = RealPath("/proc/self/fd/" + std::to_string(openedFolder));
    return !root.empty() && !actual.empty() && (actual == root || actual.starts_with(root + "/"));
}

std::string UniqueSuffix()
{
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
    return std::to_string(::getpid()) + "." + std::to_string(counter++) + "." + std::to_string(random());
}

// Somebody else's folder (root excepted) could be read by its owner: a shared
// working directory must not hand the files to another user.
bool BelongsToAnotherUser(const struct stat& info)
{
    return info.st_uid != ::geteuid() && info.st_uid != 0;
}

// The folder that will hold the venue's file, opened, and the file's name in it.
struct Target {
    FileDescriptor directory;
    std::string name;
};

// Every check that can be made before the file exists; throws the creation error.
Target OpenTarget(const std::u16string& venueName, const std::u16string& fullPath)
{
    // The venue name is operator input that becomes a path: it may name an
    // existing subfolder of the registration folder but never lead out of it.
    if (venueName.find(u'\0') != std::u16string::npos)
        CannotCreate(fullPath, EINVAL);
    if (HasParentComponent(venueName))
        CannotCreate(fullPath, EACCES);
    if (venueName.ends_with(u'/'))
        CannotCreate(fullPath, EINVAL);  // no file name left, only ".dat"

    const std::string folder = codepage::ToUtf8(kRegistrationFolder);
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
        CannotCreate(fullPath, errno);
    struct stat link {}, resolved {};
    if (::lstat(folder.c_str(), &link) == 0 && BelongsToAnotherUser(link))
        CannotCreate(fullPath, EACCES);
    if (::stat(folder.c_str(), &resolved) == 0 && BelongsToAnotherUser(resolved))
        CannotCreate(fullPath, EACCES);

    const std::string target = folder + "/" + codepage::ToUtf8(venueName) + ".dat";
    const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::size_t limit = nameMax > 0 ? static_cast<std::size_t>(nameMax) : NAME_MAX;
    for (std::size_t start = 0; start < target.size();) {
        const std::size_t slash = std::min(target.find('/', start), target.size());
        if (slash - start > limit)
            CannotCreate(fullPath, ENAMETOOLONG);
        start = slash + 1;
    }

    const std::size_t lastSlash = target.rfind('/');
    Target out{FileDescriptor(::open(target.substr(0, lastSlash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
               target.substr(lastSlash + 1)};
    if (out.directory.get() < 0)
        CannotCreate(fullPath, errno);
    if (!IsInside(out.directory.get(), folder))
        CannotCreate(fullPath, EACCES);
    if (::faccessat(out.directory.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        CannotCreate(fullPath, errno);
    return out;
}

std::u16string FullPath(const std::u16string& venueName)
{
    return WorkingDirectory() + kRegistrationFolder + u"/" + venueName + u".dat";
}

}  // namespace

void CheckRegistrationFile(const std::u16string& venueName)
{
    OpenTarget(venueName, FullPath(venueName));
}

void StoreRegistrationFile(const std::u16string& venueName, std::string_view answerBytes, SafeGuard& streamGuard)
{
    TMemoryStream* stream = nullptr;
    GuardObject(new TMemoryStream, stream, streamGuard);
    stream->bytes.assign(answerBytes);

    const std::u16string fullPath = FullPath(venueName);
    const Target target = OpenTarget(venueName, fullPath);
    const int directory = target.directory.get();

    // Short, so that a venue name near the length limit still fits.
    TemporaryFile temporary(directory, ".tmp-" + UniqueSuffix());
    FileDescriptor file(::openat(directory, temporary.Name().c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (file.get() < 0)
        CannotCreate(fullPath, errno);

    if (!WriteAll(file.get(), stream->bytes))
        throw EWriteError();
    if (::fsync(file.get()) != 0 || !file.Close())
        throw EWriteError();

    if (::renameat(directory, temporary.Name().c_str(), directory, target.name.c_str()) != 0)
        CannotCreate(fullPath, errno);
    temporary.Keep();
    ::fsync(directory);  // makes the rename itself durable; the file is whole either way
}
