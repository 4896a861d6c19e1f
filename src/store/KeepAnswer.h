#pragma once
// The places that keep an issued answer, tried in one order by one function:
// the venue's own registration file, the recovery folder, the last-resort
// folder. Whoever keeps an answer (the store's failure path, the operator's
// 重试, an ending) calls it, and it leaves the one line on record that says
// where the answer went, or why nowhere.

#include <string>
#include <string_view>
#include <vector>

// Why an answer is being kept: which places are tried, and what the line on
// record says when none takes it.
enum class Occasion {
    StoreFailed,  // its file refused it: the recovery folder; unkept, the window holds it
    Retry,        // the operator's 重试: its file, then the recovery folder
    Ending,       // an ending that is called off when nothing takes it: every place
    FinalEnding,  // an ending that goes ahead all the same: every place; unkept, it is lost
};

// Where the copy of an answer went in one folder: its path, or why it could
// not be kept there (the path it was meant for and the system's reason).
struct RecoveryCopy {
    bool kept = false;
    std::u16string where;
    std::u16string OperatorLine() const;
};

struct Keeping {
    bool kept = false;
    bool stored = false;                // kept as the venue's own registration file
    std::u16string where;               // the file that holds it, when kept
    std::u16string failure;             // why the venue's own file did not take it
    std::vector<RecoveryCopy> refusals;  // the folders tried after it that refused it, in order
    // For the operator: the failure, then where the answer is now, or why
    // the last place tried could not take it either. Empty when stored.
    std::u16string Message() const;
    // Every refusal, for a line or a box that must say why nowhere took it.
    std::u16string Why() const;
};

// Tries the places `occasion` names in order. `failure` is why the venue's
// file already refused it (StoreFailed); `held` says whether the window
// holds the answer now (for the line at an ending). Never throws, and never
// leaves without its line on record.
Keeping KeepAnswer(Occasion occasion, const std::u16string& venueName, std::string_view bytes,
                   const std::u16string& failure = {}, bool held = true) noexcept;

// "<working directory>注册文件/<venue>.dat", as the operator is shown it.
std::u16string RegistrationFilePath(const std::u16string& venueName);

// The copy written owner-only into the state folder, or into the last-resort
// folder, named after the venue and the time.
RecoveryCopy KeepRecoveryCopy(const std::u16string& venueName, std::string_view answerBytes) noexcept;
RecoveryCopy KeepLastResortCopy(const std::u16string& venueName, std::string_view answerBytes) noexcept;
