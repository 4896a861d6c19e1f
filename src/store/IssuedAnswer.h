#pragma once
// The one owner of a registration request's answer, from the file made
// before the server is asked until the answer is stored, kept aside, saved
// or dropped. It is known to every ending (a signal, a lost display, a
// logout) from the moment it is made: whatever ends the program meanwhile
// finds it, waits for it while it is being written, and keeps what it holds
// or says why it could not. Handing it from the request to the window is no
// step at all: it stays where every ending looks, the window only takes it up.
//
// | state     | what is true                                  | who works on it      | what an ending does           |
// |-----------|-----------------------------------------------|----------------------|-------------------------------|
// | Preparing | the venue's file is being checked and made    | the request's thread | waits its limit; sends nothing|
// | Prepared  | its temporary is ready; the server is asked   | the request's thread | waits its limit; the temporary goes |
// | Writing   | the answer is in and being put in its file    | that thread, or 重试 | waits for it, however long    |
// | Placed    | the answer is the venue's registration file   | nobody               | nothing                       |
// | KeptAside | the answer is in the recovery folder          | nobody               | nothing                       |
// | Held      | no file took it: only this object has it      | the window's box     | keeps it, or is called off    |
// | Saved     | the operator saved it as a file of their own  | nobody               | nothing                       |
// | Dropped   | the operator confirmed dropping it            | nobody               | nothing                       |
// | Kept      | an ending kept it (its file or a folder)      | nobody               | nothing                       |
// | Lost      | an ending that went ahead found nowhere for it| nobody               | nothing                       |
//
// Preparing → Prepared (refused: the owner ends, nothing sent); Prepared →
// Writing (no answer or a refusal: the owner ends); Writing → Placed,
// KeptAside or Held; Held → Writing (重试), Saved, Dropped, Kept or Lost.
//
// Locks, always taken in this order: the list of answers (held by an ending
// while it works on one, so that none is destroyed under it), then one
// answer's own (held while its file or bytes are worked on), then the
// requests' lock (RequestsInFlight), the locks inside the store and the log.
// An ending holds the list while it writes an answer out, so the window's
// look at it (AnyHeld, CalledOff) waits for that write. The window never holds an answer's
// lock across a box: an ending on the window's own thread (exit() on a lost
// display) would need it.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "store/RegistrationFile.h"

struct Keeping;

class TIssuedAnswer {
public:
    enum class State { Preparing, Prepared, Writing, Placed, KeptAside, Held, Saved, Dropped, Kept, Lost };

    explicit TIssuedAnswer(std::u16string venueName);
    // Gone from every ending's view; an ending called off while it was held goes ahead now.
    ~TIssuedAnswer();
    TIssuedAnswer(const TIssuedAnswer&) = delete;
    TIssuedAnswer& operator=(const TIssuedAnswer&) = delete;

    State Now() const noexcept { return state_.load(); }
    const std::u16string& VenueName() const noexcept { return venueName_; }

    // The request's thread. Every check before asking, and the temporary;
    // throws what refused it (nothing is to be sent then).
    void Prepare(std::size_t room = kLargestAnswerBytes);
    // The accepted answer's bytes become this object's at once, then go to
    // the venue's file, or the recovery folder, or stay held here.
    void Store(std::string&& bytes);
    // After Store or Retry: what the operator is told (the failure and where
    // the answer is now, or why it is still only here), and the error that
    // said it when the answer went aside.
    std::u16string Message() const;
    std::exception_ptr Failure() const;
    // Where it is: the stored file, the recovery copy, the operator's file,
    // or where an ending kept it.
    std::u16string Where() const;

    // The window, once Held. Run off the window's thread: they write files.
    // 重试: the venue's file again, then the recovery folder.
    State Retry();
    // 另存为…: `save` writes the bytes to the operator's file and returns
    // the system's reason, or empty once they are on the disk.
    State SaveAs(const std::u16string& shownPath, const std::function<std::u16string(const std::string&)>& save);
    // 放弃, confirmed. False when an ending kept it meanwhile.
    bool Drop();
    // The window shows the held answer's box from now on.
    void TakeUp() noexcept;

    // Why an ending was called off, for the operator; empty when none was.
    std::u16string CalledOff() const;

    // Called on the ending's thread after it has kept an answer or been
    // called off, so that the window can show it; set by the window.
    static void SetNotice(std::function<void()> notice);
    // Some answer has nowhere else to be: an ending must keep it.
    static bool AnyHeld() noexcept;

private:
    friend bool KeepHeldAnswer(bool final) noexcept;
    void Keep(bool final, bool& nothingLeft) noexcept;
    void Settle(const Keeping& keeping);

    const std::u16string venueName_;
    std::atomic<State> state_{State::Preparing};
    mutable std::mutex lock_;
    std::optional<PendingRegistrationFile> file_;  // Prepared, until the answer is in it
    std::string bytes_;                           // Held: the answer's only copy (Writing: the store's stream has it)
    std::u16string message_;
    std::exception_ptr failure_;
    std::u16string where_;
    std::u16string calledOff_;
    bool takenUp_ = false;  // the window's box shows it
};

// The ending step: every answer still to keep is kept, or it says why not.
// True when nothing is left unkept (with `final`, always).
bool KeepHeldAnswer(bool final) noexcept;
