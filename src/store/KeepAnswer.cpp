#include "store/KeepAnswer.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <optional>

#include "codepage/CodePage.h"
#include "codepage/LocaleText.h"
#include "platform/FolderFiles.h"
#include "platform/LocalTime.h"
#include "platform/StateFolder.h"
#include "store/RegistrationFile.h"
#include "store/StoreSeams.h"
#include "store/StoreSteps.h"
#include "uSafeObj/Errors.h"
#include "uSafeObj/LogWriter.h"

namespace {

// Made before anything is kept: the line that stands in for one that could
// not be put together (memory ran out), so that no outcome goes unrecorded.
const std::u16string kUnwritableLine =
    u"an issued registration file's outcome could not be written out in full (out of memory); "
    u"look in the recovery and last-resort folders";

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

RecoveryCopy KeepCopyIn(const StateFolder& state, const std::u16string& venueName, std::string_view answerBytes) noexcept
{
    RecoveryCopy copy;
    try {
        const auto failed = [&](const std::string& about, int error) {
            copy.where = codepage::FromUtf8(about) + u": " + ErrorText(error);
            return copy;
        };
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

// What an error says, whatever it is: nothing thrown while keeping an answer
// may skip the next place or the line on record.
std::u16string Said(const std::exception_ptr& error) noexcept
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        try {
            return codepage::FromUtf8(e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    try {
        return u"未知错误";
    } catch (...) {
        return {};
    }
}

// The venue's own file, prepared for exactly these bytes and put in place;
// empty when stored, else why not.
std::optional<std::u16string> RefusalOfVenueFile(const std::u16string& venueName, std::string_view bytes,
                                                 std::u16string& path) noexcept
{
    try {
        PendingRegistrationFile file(venueName, bytes.size());
        path = file.FullPath();
        file.Place(bytes);
        return std::nullopt;
    } catch (...) {
        return Said(std::current_exception());
    }
}

std::u16string OneLine(std::u16string text)
{
    std::replace(text.begin(), text.end(), u'\n', u' ');
    return text;
}

// The line on record for what became of the answer.
std::u16string LineFor(Occasion occasion, const Keeping& keeping, const std::u16string& venueName, std::size_t size,
                       const std::u16string& path, bool held)
{
    if (occasion == Occasion::StoreFailed || occasion == Occasion::Retry) {
        if (keeping.stored)
            return u"registration file stored: " + keeping.where;
        std::u16string line = u"registration file " + path + u" not stored (" + OneLine(keeping.failure) + u"); ";
        if (keeping.kept)
            return line + u"the server's answer is kept in " + keeping.where;
        const std::u16string where = keeping.refusals.empty() ? std::u16string() : keeping.refusals.back().where;
        return line + u"the server's answer could not be kept either (" + OneLine(where) + u"); " +
               (held ? u"it is held by the window" : u"it is held for the ending, which tries the last-resort folder");
    }
    const std::u16string about = u"the server's answer for venue " + venueName + u" (" +
                                 codepage::FromUtf8(std::to_string(size)) + u" bytes)";
    if (keeping.kept)
        return about + (held ? u", held by the window," : u", which no file had taken yet,") +
               u" was kept as the program was asked to end: " + keeping.where;
    if (occasion == Occasion::FinalEnding)
        return about + u" is lost: the program ended and nowhere could keep it (" + OneLine(keeping.Why()) + u")";
    return u"not ending: " + about + u" could not be kept anywhere (" + OneLine(keeping.Why()) + u"); it is still held " +
           (held ? u"by the window" : u"here") + u", and a second signal ends the program without it";
}

}  // namespace

std::u16string RegistrationFilePath(const std::u16string& venueName)
{
    return WorkingDirectory() + kRegistrationFolder + char16_t(kPathSeparator) + venueName + u".dat";
}

std::u16string RecoveryCopy::OperatorLine() const
{
    if (kept)
        return FormatMessage(u"服务器发来的注册文件已另存为 \"%s\"", {where});
    if (where.empty())
        return u"服务器发来的注册文件也无法另存";
    return FormatMessage(u"服务器发来的注册文件也无法另存：%s", {where});
}

std::u16string Keeping::Message() const
{
    if (stored)
        return {};
    if (kept)
        return failure + u"\n" + RecoveryCopy{true, where}.OperatorLine();
    return refusals.empty() ? failure : failure + u"\n" + refusals.back().OperatorLine();
}

std::u16string Keeping::Why() const
{
    std::u16string why = failure;
    for (const RecoveryCopy& refusal : refusals)
        why += (why.empty() ? u"" : u"; ") + refusal.OperatorLine();
    return why;
}

RecoveryCopy KeepRecoveryCopy(const std::u16string& venueName, std::string_view answerBytes) noexcept
{
    return KeepCopyIn(OpenStateFolder(), venueName, answerBytes);
}

RecoveryCopy KeepLastResortCopy(const std::u16string& venueName, std::string_view answerBytes) noexcept
{
    return KeepCopyIn(OpenLastResortFolder(CurrentStoreSeams().lastResortBase), venueName, answerBytes);
}

Keeping KeepAnswer(Occasion occasion, const std::u16string& venueName, std::string_view bytes,
                   const std::u16string& failure, bool held) noexcept
{
    Keeping keeping;
    std::u16string path;
    try {
        keeping.failure = failure;
        path = RegistrationFilePath(venueName);
        if (occasion != Occasion::StoreFailed) {
            if (const auto refusal = RefusalOfVenueFile(venueName, bytes, path)) {
                keeping.failure = *refusal;
            } else {
                keeping.kept = keeping.stored = true;
                keeping.where = path;
            }
        }
        const bool lastResort = occasion == Occasion::Ending || occasion == Occasion::FinalEnding;
        for (auto* keep : {&KeepRecoveryCopy, &KeepLastResortCopy}) {
            if (keeping.kept || (keep == &KeepLastResortCopy && !lastResort))
                break;
            RecoveryCopy copy = keep(venueName, bytes);
            if (copy.kept) {
                keeping.kept = true;
                keeping.where = std::move(copy.where);
            } else {
                keeping.refusals.push_back(std::move(copy));
            }
        }
    } catch (...) {
        // Out of memory between places: what was kept stays kept, and is said.
    }
    try {
        Report(LineFor(occasion, keeping, venueName, bytes.size(), path, held));
    } catch (...) {
        Report(kUnwritableLine);
    }
    return keeping;
}
