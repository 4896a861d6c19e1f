#include "store/IssuedAnswer.h"

#include <optional>
#include <utility>

#include "codepage/CodePage.h"
#include "store/RegistrationFile.h"
#include "store/StoreSteps.h"
#include "platform/OrderlyEnd.h"
#include "uSafeObj/Errors.h"
#include "uSafeObj/LogWriter.h"
#include "uSafeObj/RequestsInFlight.h"

namespace {

// One answer at a time: the window's question is modal. The lock is held by
// the window while it works on the answer and by an ending while it keeps it.
std::mutex heldLock;
THeldAnswer* held = nullptr;
std::function<void()> notice;

// Where the answer went, or why it went nowhere.
std::optional<std::u16string> TryToKeep(const std::u16string& venueName, const std::string& bytes,
                                        std::u16string& why)
{
    std::optional<PendingRegistrationFile> file;
    try {
        file.emplace(venueName, bytes.size());
    } catch (const Exception& e) {
        why = e.Message();
    }
    if (file) {
        try {
            SafeGuard streamGuard;
            file->Store(std::string(bytes), streamGuard);
            return file->FullPath();
        } catch (const EAnswerNotKept& e) {
            why = e.Message();  // nor did the recovery folder take it
        } catch (const Exception& e) {
            return e.Message();  // kept in the recovery folder: the message names it
        }
    } else {
        const RecoveryCopy copy = KeepRecoveryCopy(venueName, bytes);
        if (copy.kept)
            return copy.where;
        why += u"; " + copy.OperatorLine();
    }
    const RecoveryCopy last = KeepLastResortCopy(venueName, bytes);
    if (last.kept)
        return last.where;
    why += u"; " + last.OperatorLine();
    return std::nullopt;
}

}  // namespace

THeldAnswer::THeldAnswer(std::u16string venueName, std::string bytes)
    : venueName_(std::move(venueName)), bytes_(std::move(bytes))
{
    AddEndingStep(kKeepHeldAnswerStep, KeepHeldAnswer);
    std::lock_guard guard(heldLock);
    held = this;
}

THeldAnswer::~THeldAnswer()
{
    {
        std::lock_guard guard(heldLock);
        held = nullptr;
    }
    EndNowIfCalledOffEarlier();
}

std::unique_lock<std::mutex> THeldAnswer::Use()
{
    return std::unique_lock(heldLock);
}

bool THeldAnswer::Any() noexcept
{
    std::lock_guard guard(heldLock);
    return held && held->keptBy_.empty();
}

void THeldAnswer::SetNotice(std::function<void()> callback)
{
    std::lock_guard guard(heldLock);
    notice = std::move(callback);
}

bool KeepHeldAnswer(bool final) noexcept
{
    try {
        std::lock_guard guard(heldLock);
        if (!held || !held->keptBy_.empty())
            return true;
        const std::u16string about = u"the server's answer for venue " + held->venueName_ + u" (" +
                                     codepage::FromUtf8(std::to_string(held->bytes_.size())) + u" bytes)";
        std::u16string why;
        if (const auto where = TryToKeep(held->venueName_, held->bytes_, why)) {
            held->keptBy_ = *where;
            Report(about + u", held by the window, was kept as the program was asked to end: " + *where);
            if (notice)
                notice();
            return true;
        }
        if (final) {
            Report(about + u" is lost: the program ended and nowhere could keep it (" + why + u")");
            return true;
        }
        held->calledOff_ = why;
        Report(u"not ending: " + about + u" could not be kept anywhere (" + why +
               u"); it is still held by the window, and a second signal ends the program without it");
        if (notice)
            notice();
        return false;
    } catch (...) {
        return final;
    }
}
