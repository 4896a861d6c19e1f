#include "mainFrm/RegistrationFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "codepage/CodePage.h"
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

std::u16string SystemErrorText(int error)
{
    std::u16string text = codepage::FromUtf8(std::strerror(error));
    if (!text.empty() && text.back() == u'.')
        text.pop_back();
    return text;
}

[[noreturn]] void CannotCreate(const std::u16string& fullPath, int error)
{
    throw EFCreateError(FormatMessage(u"Cannot create file \"%s\". %s", {fullPath, SystemErrorText(error)}));
}

std::u16string WorkingDirectory()
{
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? codepage::FromUtf8(buffer) : u".";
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

}  // namespace

void StoreRegistrationFile(const std::u16string& venueName, const std::u16string& answerText,
                           SafeGuard& streamGuard)
{
    const std::string folder = codepage::ToUtf8(kRegistrationFolder);
    ::mkdir(folder.c_str(), 0777);  // its failure shows up when the file is created

    TMemoryStream* stream = nullptr;
    GuardObject(new TMemoryStream, stream, streamGuard);
    stream->bytes = codepage::Narrow(answerText);

    const std::u16string fullPath = WorkingDirectory() + u"/" + kRegistrationFolder + u"/" + venueName + u".dat";
    const std::string target = folder + "/" + codepage::ToUtf8(venueName) + ".dat";
    const std::size_t lastSlash = target.rfind('/');
    const std::string parent = target.substr(0, lastSlash);
    const std::string name = target.substr(lastSlash + 1);

    // The venue name is operator input that becomes a path: it may name an
    // existing subfolder of the registration folder but never lead out of it.
    if (venueName.find(u'\0') != std::u16string::npos)
        CannotCreate(fullPath, EINVAL);
    if (HasParentComponent(venueName))
        CannotCreate(fullPath, EACCES);
    FileDescriptor directory(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0)
        CannotCreate(fullPath, errno);
    if (!IsInside(directory.get(), folder))
        CannotCreate(fullPath, EACCES);

    // Short, so that a venue name near the length limit still fits.
    TemporaryFile temporary(directory.get(), ".tmp-" + UniqueSuffix());
    FileDescriptor file(::openat(directory.get(), temporary.Name().c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (file.get() < 0)
        CannotCreate(fullPath, errno);

    if (!WriteAll(file.get(), stream->bytes))
        throw EWriteError();
    if (::fsync(file.get()) != 0 || !file.Close())
        throw EWriteError();

    if (::renameat(directory.get(), temporary.Name().c_str(), directory.get(), name.c_str()) != 0)
        CannotCreate(fullPath, errno);
    temporary.Keep();
    ::fsync(directory.get());  // makes the rename itself durable; the file is whole either way
}
