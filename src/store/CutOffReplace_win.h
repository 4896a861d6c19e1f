#pragma once
// A replace that the store itself records as begun, so that one cut off (a
// kill or a power cut between ReplaceFileW's steps) is finished by the next
// store, and nothing else is ever taken for one. While the old file is
// replaced it is moved aside under "<temporary>.old", a name only the store
// makes (its temporary's, which has a random part), never "<venue>.old" that
// an operator may keep. Right before the replace, "<temporary>.target"
// records which file it replaces: the new answer is then whole and flushed
// in the temporary. The record is held open without sharing until the
// replace is done, so a live store's is never taken for a dead one's.

#include <set>
#include <string>

#include "platform/WindowsHandle_win.h"

// The name the old file has while the replace runs.
std::wstring BackupOf(const std::wstring& temporaryPath);

class TReplaceRecord {
public:
    // Records the replace of `target` (a name in the folder) by
    // `temporaryPath`. A record that cannot be written (a full disk) leaves
    // the replace to go on unrecorded, as it would have without one.
    TReplaceRecord(const std::wstring& temporaryPath, const std::wstring& target);
    // Done, or the old file put back: the record goes. Not when the old file
    // is still under its backup name: the next store puts it back.
    ~TReplaceRecord();
    TReplaceRecord(const TReplaceRecord&) = delete;
    TReplaceRecord& operator=(const TReplaceRecord&) = delete;

private:
    std::wstring path_;
    std::wstring backup_;
    WindowsHandle handle_;
};

// Finishes every replace in `folder` whose store died inside it, as its
// record and what is left say: the new answer put in place (or, where it
// cannot be, kept in the recovery folder), the old file put back when the
// new one is gone, the backup removed once the new file is in place.
// Returns the temporaries that a live store's record still names, which no
// clean-up may take.
std::set<std::wstring> FinishCutOffReplaces(const std::wstring& folder, const std::u16string& shownFolder);
