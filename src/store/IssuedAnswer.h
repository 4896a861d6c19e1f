#pragma once
// An issued answer that no file could take, held by the window until the
// operator has it stored, saved elsewhere or dropped. Whatever ends the
// program (a signal, a lost display, a logout) first tries once more to keep
// it: the venue's file, the recovery folder, then the last-resort folder. A
// first signal that finds nowhere to keep it is called off and the program
// stays up with it; an ending that cannot be called off says it is lost.

#include <functional>
#include <mutex>
#include <string>

class THeldAnswer {
public:
    THeldAnswer(std::u16string venueName, std::string bytes);
    // No longer held: an ending called off meanwhile goes ahead now.
    ~THeldAnswer();
    THeldAnswer(const THeldAnswer&) = delete;
    THeldAnswer& operator=(const THeldAnswer&) = delete;

    const std::u16string& VenueName() const { return venueName_; }
    const std::string& Bytes() const { return bytes_; }

    // Held while the window stores or saves the answer: an ending waits.
    [[nodiscard]] std::unique_lock<std::mutex> Use();

    // Read under Use(). Where an ending kept the answer (the program lives on
    // when a logout was called off by another program); empty while held.
    const std::u16string& KeptBy() const { return keptBy_; }
    // Why an ending was called off, for the operator; empty when none was.
    const std::u16string& CalledOff() const { return calledOff_; }

    // Called on the ending's thread after it has kept the answer or been
    // called off, so that the window can show it; set by the window.
    static void SetNotice(std::function<void()> notice);
    // An answer is held now.
    static bool Any() noexcept;

private:
    friend bool KeepHeldAnswer(bool final) noexcept;

    std::u16string venueName_;
    std::string bytes_;
    std::u16string keptBy_;
    std::u16string calledOff_;
};

// The ending step: tries the places in turn. True when kept or nothing is held.
bool KeepHeldAnswer(bool final) noexcept;
