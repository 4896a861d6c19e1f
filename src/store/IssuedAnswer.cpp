#include "store/IssuedAnswer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/OrderlyEnd.h"
#include "store/KeepAnswer.h"
#include "uSafeObj/Errors.h"
#include "uSafeObj/LogWriter.h"
#include "uSafeObj/RequestsInFlight.h"

namespace {

// Every answer alive, for the ending. Held by an ending while it works on
// one: an answer's destructor waits, so that none goes under the ending.
// Never destroyed: an ending that went ahead past its wait may exit()
// while a request's thread still ends its answer.
std::mutex answersLock;
std::vector<TIssuedAnswer*>& answers = *new std::vector<TIssuedAnswer*>;
std::function<void()>& notice = *new std::function<void()>;  // under answersLock

constexpr int kKeepAnswersStep = 0;

bool Unkept(TIssuedAnswer::State state)
{
    return state == TIssuedAnswer::State::Held;
}

}  // namespace

TIssuedAnswer::TIssuedAnswer(std::u16string venueName) : venueName_(std::move(venueName))
{
    AddEndingStep(kKeepAnswersStep, KeepHeldAnswer);
    std::lock_guard guard(answersLock);
    answers.push_back(this);
}

TIssuedAnswer::~TIssuedAnswer()
{
    bool calledOff = false;
    {
        std::lock_guard guard(answersLock);
        answers.erase(std::remove(answers.begin(), answers.end(), this), answers.end());
        calledOff = !calledOff_.empty();
    }
    if (calledOff)
        EndNowIfCalledOffEarlier();
}

void TIssuedAnswer::Prepare(std::size_t room)
{
    std::lock_guard guard(lock_);
    file_.emplace(venueName_, room);
    state_ = State::Prepared;
}

void TIssuedAnswer::Store(std::string&& bytes)
{
    std::lock_guard guard(lock_);
    bytes_ = std::move(bytes);  // this object's from now on, before anything can fail
    state_ = State::Writing;
    const TStoreInProgress storing;  // finished even when an ending has waited its limit
    try {
        if (!file_) {
            // An ending that had waited its limit took the prepared file
            // back: the answer is kept as the operator's 重试 keeps it.
            Settle(KeepAnswer(Occasion::Retry, venueName_, bytes_, {}, false));
            return;
        }
        SafeGuard streamGuard;
        file_->Store(std::move(bytes_), streamGuard);
        where_ = file_->FullPath();
        state_ = State::Placed;
    } catch (const EAnswerNotKept& e) {
        bytes_ = std::move(*e.Answer());
        message_ = e.Message();
        state_ = State::Held;
    } catch (...) {
        // Kept in the recovery folder: the error's message says where.
        failure_ = std::current_exception();
        try {
            std::rethrow_exception(failure_);
        } catch (const Exception& e) {
            message_ = e.Message();
        } catch (...) {
        }
        state_ = State::KeptAside;
    }
    file_.reset();  // what is left of the temporary goes now, on this thread
    if (state_ != State::Held)
        bytes_ = std::string();
}

// Under lock_: where the ladder put the answer.
void TIssuedAnswer::Settle(const Keeping& keeping)
{
    message_ = keeping.Message();
    where_ = keeping.where;
    state_ = keeping.stored ? State::Placed : keeping.kept ? State::KeptAside : State::Held;
    if (state_ != State::Held)
        bytes_ = std::string();
}

std::u16string TIssuedAnswer::Message() const
{
    std::lock_guard guard(lock_);
    return message_;
}

std::exception_ptr TIssuedAnswer::Failure() const
{
    std::lock_guard guard(lock_);
    return failure_;
}

std::u16string TIssuedAnswer::Where() const
{
    std::lock_guard guard(lock_);
    return where_;
}

TIssuedAnswer::State TIssuedAnswer::Retry()
{
    std::lock_guard guard(lock_);
    if (state_ != State::Held)
        return state_;
    state_ = State::Writing;
    const TStoreInProgress storing;
    Settle(KeepAnswer(Occasion::Retry, venueName_, bytes_, {}, true));  // the window's box holds it
    return state_;
}

TIssuedAnswer::State TIssuedAnswer::SaveAs(const std::u16string& shownPath,
                                           const std::function<std::u16string(const std::string&)>& save)
{
    std::lock_guard guard(lock_);
    if (state_ != State::Held)
        return state_;
    state_ = State::Writing;
    const TStoreInProgress storing;
    std::u16string failed;
    try {
        failed = save(bytes_);
    } catch (const Exception& e) {
        failed = e.Message();
    } catch (...) {
        failed = u"未知错误";
    }
    if (failed.empty()) {
        where_ = shownPath;
        bytes_ = std::string();
        state_ = State::Saved;
        Report(u"registration file saved by the operator as: " + shownPath);
    } else {
        message_ = FormatMessage(u"无法保存为 \"%s\"：%s", {shownPath, failed});
        state_ = State::Held;
    }
    return state_;
}

bool TIssuedAnswer::Drop()
{
    std::lock_guard guard(lock_);
    if (state_ != State::Held)
        return false;
    bytes_ = std::string();
    state_ = State::Dropped;
    Report(u"the server's answer for venue " + venueName_ + u" was dropped by the operator, unstored");
    return true;
}

void TIssuedAnswer::TakeUp() noexcept
{
    std::lock_guard guard(lock_);
    takenUp_ = true;
}

std::u16string TIssuedAnswer::CalledOff() const
{
    std::lock_guard guard(answersLock);
    return calledOff_;
}

void TIssuedAnswer::SetNotice(std::function<void()> callback)
{
    std::lock_guard guard(answersLock);
    notice = std::move(callback);
}

bool TIssuedAnswer::AnyHeld() noexcept
{
    std::lock_guard guard(answersLock);
    return std::any_of(answers.begin(), answers.end(), [](const TIssuedAnswer* answer) { return Unkept(answer->Now()); });
}

// Under answersLock.
void TIssuedAnswer::Keep(bool final, bool& nothingLeft) noexcept
{
    switch (state_.load()) {
    case State::Held:
    case State::Writing:
        break;
    case State::Prepared: {
        // Asked or about to be: an ending that has waited its limit gives the
        // room back, unless the request's thread is at its file right now.
        std::unique_lock guard(lock_, std::try_to_lock);
        if (guard.owns_lock() && state_ == State::Prepared && EndingHasBegun())
            file_.reset();
        return;
    }
    default:
        return;  // done, or being prepared by a thread whose request will not be sent
    }
    std::lock_guard guard(lock_);  // a store, 重试 or 另存为… under way ends first
    if (state_ != State::Held)
        return;
    const Keeping keeping =
        KeepAnswer(final ? Occasion::FinalEnding : Occasion::Ending, venueName_, bytes_, {}, takenUp_);
    if (keeping.kept) {
        where_ = keeping.where;
        bytes_ = std::string();
        state_ = State::Kept;
    } else if (final) {
        state_ = State::Lost;
    } else {
        try {
            calledOff_ = keeping.Why();
        } catch (...) {
            calledOff_ = u"?";
        }
        nothingLeft = false;
    }
    if (notice)
        notice();
}

bool KeepHeldAnswer(bool final) noexcept
{
    std::lock_guard guard(answersLock);
    bool nothingLeft = true;
    for (TIssuedAnswer* answer : answers)
        answer->Keep(final, nothingLeft);
    return nothingLeft || final;
}
