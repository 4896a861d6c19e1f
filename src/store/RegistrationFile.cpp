#include "store/RegistrationFile.h"
#include "store/StoreSteps.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <random>
#include <utility>

#include "codepage/CodePage.h"
#include "codepage/LocaleText.h"
#include "platform/FolderFiles.h"
#include "platform/LocalTime.h"
#include "platform/StateFolder.h"
#include "platform/WorkingFolder.h"
#include "uSafeObj/LogWriter.h"
#include "uSafeObj/RequestsInFlight.h"

namespace {

constexpr char kTemporaryPrefix[] = ".tmp-";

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

namespace {

// The registration files prepared and not yet destroyed, for an ending that
// runs no destructor. The lock is held while one is destroyed, so the
// ending never finds one half gone.
std::mutex pendingLock;
std::vector<PendingRegistrationFile*> pending;

std::u16string Mebibytes(unsigned long long bytes)
{
    // Tenths by integer arithmetic: the same text in every locale.
    const unsigned long long tenths = (bytes * 10 + (1ull << 19)) >> 20;
    return codepage::FromUtf8(std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB");
}

}  // namespace

std::u16string NoRoomReason(const std::u16string& systemText, unsigned long long needed,
                            std::optional<unsigned long long> free)
{
    std::u16string reason = systemText + u" (" + Mebibytes(needed) + u" needed";
    if (free)
        reason += u", " + Mebibytes(*free) + u" free";
    return reason + u")";
}

void KeepTrackOfTemporary(PendingRegistrationFile* file)
{
    // Whatever ends the program removes what is still pending, after the
    // window's held answer has had its chance.
    AddEndingStep(kRemoveTemporariesStep, [](bool) noexcept {
        PendingRegistrationFile::RemoveAllTemporaries();
        return true;
    });
    std::lock_guard guard(pendingLock);
    pending.push_back(file);
}

PendingRegistrationFile::~PendingRegistrationFile()
{
    std::lock_guard guard(pendingLock);
    pending.erase(std::remove(pending.begin(), pending.end(), this), pending.end());
    RemoveTemporary();
}

void PendingRegistrationFile::RemoveAllTemporaries() noexcept
{
    std::lock_guard guard(pendingLock);
    for (PendingRegistrationFile* file : pending)
        file->RemoveTemporary();
}

void CannotCreate(const std::u16string& fullPath, int error)
{
    throw EFCreateError(FormatMessage(u"Cannot create file \"%s\". %s", {fullPath, ErrorText(error)}));
}

void CannotCreateBecause(const std::u16string& fullPath, const std::u16string& reason)
{
    throw EFCreateError(FormatMessage(u"Cannot create file \"%s\". %s", {fullPath, reason}));
}

void NameRefusedByFileSystem(const std::u16string& fullPath)
{
    CannotCreateBecause(fullPath, u"此文件夹所在的文件系统不接受这个文件名");
}

std::string UniqueTemporaryName()
{
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
    // Short, so that a venue name near the length limit still fits beside it.
    return kTemporaryPrefix + std::to_string(CurrentProcessId()) + "." + std::to_string(counter++) + "." +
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

PendingRegistrationFile::PendingRegistrationFile(const std::u16string& venueName, std::size_t room)
    : venueName_(venueName),
      room_(room),
      fullPath_(WorkingDirectory() + kRegistrationFolder + char16_t(kPathSeparator) + venueName + u".dat")
{
    if (const std::u16string refusal = WorkingFolderRefusal(); !refusal.empty())
        CannotCreateBecause(fullPath_, refusal);
    Prepare();
}

void PendingRegistrationFile::Store(std::string&& answerBytes, SafeGuard& streamGuard, const WriteFunction& write)
{
    // The caller's string holds the bytes until the stream does; whichever
    // holds them feeds the recovery file when anything below fails.
    std::string* bytes = &answerBytes;
    const auto fail = [&]<class Error>(const std::u16string& reason, Error*) {
        bool kept = false;
        std::u16string message = KeepAfterFailure(reason, *bytes, kept);
        if (!kept)
            throw EAnswerNotKept(std::move(message), std::make_shared<std::string>(std::move(*bytes)));
        throw Error(std::move(message));
    };
    try {
        TMemoryStream* stream = nullptr;
        GuardObject(new TMemoryStream, stream, streamGuard);
        stream->bytes = std::move(answerBytes);  // up to 16 MiB: moved, never copied
        bytes = &stream->bytes;
        std::lock_guard guard(pendingLock);  // an ending's clean-up waits for the file to be in place
        PutInPlace(*bytes, write);
    } catch (const EWriteError& e) {
        fail(e.Message(), static_cast<EWriteError*>(nullptr));
    } catch (const EFCreateError& e) {
        fail(e.Message(), static_cast<EFCreateError*>(nullptr));
    } catch (const Exception& e) {
        fail(e.Message(), static_cast<Exception*>(nullptr));
    } catch (const std::exception& e) {
        // Out of memory, a thread or lock that failed: the answer is kept all the same.
        std::u16string message;
        try {
            message = codepage::FromUtf8(e.what());
        } catch (...) {
        }
        fail(message, static_cast<Exception*>(nullptr));
    } catch (...) {
        fail(u"未知错误", static_cast<Exception*>(nullptr));
    }
    Report(u"registration file stored: " + fullPath_);
}

std::u16string PendingRegistrationFile::KeepAfterFailure(const std::u16string& reason, std::string_view answerBytes,
                                                         bool& kept) const noexcept
{
    const RecoveryCopy copy = KeepRecoveryCopy(venueName_, answerBytes);
    kept = copy.kept;
    // A box can be closed unseen (a session's quit): the log and stderr keep where the answer is.
    try {
        std::u16string line = u"registration file " + fullPath_ + u" not stored (" + reason + u"); ";
        line += copy.kept ? u"the server's answer is kept in " + copy.where
                          : u"the server's answer could not be kept either (" + copy.where +
                                u"); it is held by the window";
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

namespace {

RecoveryCopy KeepCopyIn(StateFolder (*openFolder)() noexcept, const std::u16string& venueName,
                        std::string_view answerBytes) noexcept
{
    RecoveryCopy copy;
    try {
        const auto failed = [&](const std::string& about, int error) {
            copy.where = codepage::FromUtf8(about) + u": " + ErrorText(error);
            return copy;
        };
        const StateFolder state = openFolder();
        if (state.directory.get() < 0) {
            copy.where = codepage::FromUtf8(state.Reason());
            return copy;
        }
        const std::string base = RecoveryBaseName(venueName);
        int error = 0;
        for (int attempt = 1; attempt < 100; ++attempt) {
            const std::string name = base + (attempt == 1 ? "" : "-" + std::to_string(attempt)) + ".dat";
            const std::string path = state.path + kPathSeparator + name;
            FileDescriptor file = CreateNewFile(state.directory, state.path, name, true, error);
            if (file.get() < 0 && IsAlreadyExists(error))
                continue;
            if (file.get() < 0)
                return failed(path, error);
            // The C library's write and close speak errno; the sync the platform's code.
            const bool written = WriteAll(file.get(), answerBytes);
            std::u16string reason = written ? u"" : codepage::SystemErrorText(errno);
            if (written && !SyncToDisk(file, error))
                reason = ErrorText(error);
            if (!file.Close() && reason.empty())
                reason = codepage::SystemErrorText(errno);
            if (!reason.empty()) {
                RemoveFile(state.directory, state.path, name);
                copy.where = codepage::FromUtf8(path) + u": " + reason;
                return copy;
            }
            copy.kept = true;
            copy.where = codepage::FromUtf8(path);
            return copy;
        }
        return failed(state.path, error);
    } catch (...) {
        copy.kept = false;
        copy.where.clear();
        return copy;
    }
}

}  // namespace

RecoveryCopy KeepRecoveryCopy(const std::u16string& venueName, std::string_view answerBytes) noexcept
{
    return KeepCopyIn(OpenStateFolder, venueName, answerBytes);
}

RecoveryCopy KeepLastResortCopy(const std::u16string& venueName, std::string_view answerBytes) noexcept
{
    return KeepCopyIn(OpenLastResortFolder, venueName, answerBytes);
}
