#include "store/RegistrationFile.h"
#include "store/StoreSteps.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <random>
#include <utility>

#include "codepage/CodePage.h"
#include "codepage/LocaleText.h"
#include "platform/FolderFiles.h"
#include "platform/WorkingFolder.h"
#include "store/KeepAnswer.h"
#include "store/StoreSeams.h"
#include "uSafeObj/LogWriter.h"
#include "uSafeObj/RequestsInFlight.h"

namespace {

constexpr char kTemporaryPrefix[] = ".tmp-";

StoreSeams seams;

}  // namespace

namespace {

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

void SetStoreSeams(StoreSeams replacement)
{
    seams = std::move(replacement);
}

const StoreSeams& CurrentStoreSeams() noexcept
{
    return seams;
}

bool WriteAnswer(int fd, std::string_view bytes)
{
    return seams.write ? seams.write(fd, bytes) : WriteAll(fd, bytes);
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

bool IsLeftover(bool heldByAStore, bool locksReachEveryStore, long long ageSeconds)
{
    if (heldByAStore)
        return false;
    return locksReachEveryStore || ageSeconds >= kLeftoverAgeSeconds;
}

PendingRegistrationFile::PendingRegistrationFile(const std::u16string& venueName, std::size_t room)
    : venueName_(venueName), room_(room), fullPath_(RegistrationFilePath(venueName)), platform_(NewPlatformFile())
{
    Prepare();
}

PendingRegistrationFile::~PendingRegistrationFile()
{
    RemoveTemporary();
}

// Every check that can be made before the request, and the temporary, in the
// order each later one relies on the earlier; each system answers each step.
void PendingRegistrationFile::Prepare()
{
    // Refused whole (the installed program's Documents out of reach): the
    // file named is the one it wanted, not one among the program's files.
    if (const std::u16string refusal = WorkingFolderRefusal(); !refusal.empty()) {
        const std::u16string wanted = WorkingFolderWanted();
        if (wanted.empty())
            throw EFCreateError(refusal);
        CannotCreateBecause(wanted + kRegistrationFolder + char16_t(kPathSeparator) + venueName_ + u".dat", refusal);
    }
    const VenueNameParts name = SplitVenueName(venueName_, kSystemNameRules);
    if (name.refusal != NameRefusal::None)
        RefuseName(fullPath_, name.refusal);
    OpenRegistrationFolder(*platform_, fullPath_);
    for (const std::u16string& subfolder : name.subfolders)
        EnterSubfolder(*platform_, fullPath_, subfolder);
    const std::u16string fileName = name.fileName + u".dat";
    fileName_ = codepage::ToUtf8(fileName);
    // Something at the name shows the file system holds it: only a free name is tried.
    if (!CheckTarget(*platform_, fullPath_, fileName))
        ProbeName(*platform_, fullPath_, fileName);
    // Dead stores' temporaries go first: the room they took comes back before this one takes its own.
    RemoveLeftovers(*platform_);
    temporary_ = MakeTemporary(*platform_, fullPath_, temporaryName_);
    TakeRoom(*platform_, fullPath_, temporary_, temporaryName_, room_);
}

void PendingRegistrationFile::Place(std::string_view bytes)
{
    PutInPlace(bytes);  // said by whoever keeps the answer, once
}

void PendingRegistrationFile::Store(std::string&& answerBytes, SafeGuard& streamGuard)
{
    // The caller's string holds the bytes until the stream does; whichever
    // holds them feeds the recovery file when anything below fails.
    std::string* bytes = &answerBytes;
    std::exception_ptr failed;
    try {
        TMemoryStream* stream = nullptr;
        GuardObject(new TMemoryStream, stream, streamGuard);
        stream->bytes = std::move(answerBytes);  // up to 16 MiB: moved, never copied
        bytes = &stream->bytes;
        PutInPlace(*bytes);
    } catch (...) {
        failed = std::current_exception();
    }
    if (!failed) {
        Report(u"registration file stored: " + fullPath_);
        return;
    }
    std::u16string reason = u"未知错误";
    bool createError = false;
    bool writeError = false;
    try {
        std::rethrow_exception(failed);
    } catch (const EFCreateError& e) {
        reason = e.Message();
        createError = true;
    } catch (const EWriteError& e) {
        reason = e.Message();
        writeError = true;
    } catch (const Exception& e) {
        reason = e.Message();
    } catch (const std::exception& e) {
        // Out of memory, a thread or lock that failed: the answer is kept all the same.
        try {
            reason = codepage::FromUtf8(e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    const Keeping keeping = KeepAnswer(Occasion::StoreFailed, venueName_, *bytes, reason, !EndingHasBegun());
    std::u16string message = keeping.Message();
    if (!keeping.kept)
        throw EAnswerNotKept(std::move(message), std::make_shared<std::string>(std::move(*bytes)));
    if (createError)
        throw EFCreateError(std::move(message));
    if (writeError)
        throw EWriteError(std::move(message));
    throw Exception(std::move(message));
}
