#include "store/CutOffReplace_win.h"

#include <string_view>

#include "codepage/CodePage.h"
#include "store/KeepAnswer.h"
#include "store/StoreSteps.h"
#include "uSafeObj/LogWriter.h"

namespace {

constexpr wchar_t kRecordEnding[] = L".target";

std::wstring RecordOf(const std::wstring& temporaryPath)
{
    return temporaryPath + kRecordEnding;
}

bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A name the record may hold: a file of the folder itself, a registration file's.
bool PlainFileName(const std::wstring& name)
{
    return name.size() > 4 && name.ends_with(L".dat") && name.find_first_of(L"\\/:") == std::wstring::npos;
}

std::string ReadWhole(HANDLE file)
{
    std::string bytes;
    char chunk[1 << 16];
    DWORD got = 0;
    while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    return bytes;
}

// The answer a cut-off replace left in its temporary, into the recovery
// folder: where putting it in place failed.
void KeepAside(const std::wstring& temporary, const std::wstring& target, const std::u16string& shownTarget)
{
    WindowsHandle file(::CreateFileW(temporary.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.valid())
        return;  // left for the next store to try again
    const std::string bytes = ReadWhole(file.get());
    file.Close();
    const std::wstring venue = target.substr(0, target.size() - 4);
    const RecoveryCopy copy = KeepRecoveryCopy(U16(venue), bytes);
    if (!copy.kept) {
        Report(u"a replace of " + shownTarget + u" was cut off, and its issued answer could not be put in place nor "
               u"kept (" + copy.where + u"); it stays in its temporary for the next store");
        return;
    }
    ::DeleteFileW(temporary.c_str());
    Report(u"a replace of " + shownTarget + u" was cut off, and its issued answer could not be put in place; "
           u"the server's answer is kept in " + copy.where);
}

// One dead store's record: what its replace left, put right.
void FinishOne(const std::wstring& folder, const std::wstring& temporary, const std::wstring& target,
               const std::u16string& shownFolder)
{
    const std::wstring replaced = folder + L"\\" + target;
    const std::wstring backup = BackupOf(temporary);
    const std::u16string shownTarget = shownFolder + U16(target);
    const bool answer = Exists(temporary);
    const bool old = Exists(backup);
    const bool placed = Exists(replaced);
    if (answer && !placed) {
        // Cut off between the steps: the old file aside, the answer not yet in.
        if (::MoveFileExW(temporary.c_str(), replaced.c_str(), MOVEFILE_WRITE_THROUGH)) {
            if (old)
                ::DeleteFileW(backup.c_str());
            Report(u"a replace of " + shownTarget + u" was cut off: the issued answer, whole in its temporary, "
                   u"was put in place");
        } else {
            KeepAside(temporary, target, shownTarget);
        }
    } else if (answer) {
        // Cut off before anything moved: the replace is made now.
        if (old || !::ReplaceFileW(replaced.c_str(), temporary.c_str(), backup.c_str(),
                                   REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
            KeepAside(temporary, target, shownTarget);
            return;
        }
        ::DeleteFileW(backup.c_str());
        Report(u"a replace of " + shownTarget + u" was cut off before it began: the issued answer, whole in its "
               u"temporary, was put in place");
    } else if (old && placed) {
        ::DeleteFileW(backup.c_str());  // done but for the backup's removal
    } else if (old && ::MoveFileExW(backup.c_str(), replaced.c_str(), MOVEFILE_WRITE_THROUGH)) {
        Report(u"a replace of " + shownTarget + u" was cut off with no new file left: the old registration file "
               u"was put back under its name");
    }
}

}  // namespace

std::wstring BackupOf(const std::wstring& temporaryPath)
{
    return temporaryPath + L".old";
}

TReplaceRecord::TReplaceRecord(const std::wstring& temporaryPath, const std::wstring& target)
    : path_(RecordOf(temporaryPath)), backup_(BackupOf(temporaryPath))
{
    WindowsHandle record(::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!record.valid()) {
        path_.clear();
        return;
    }
    const std::string name = Utf8(target);
    DWORD written = 0;
    if (!::WriteFile(record.get(), name.data(), static_cast<DWORD>(name.size()), &written, nullptr) ||
        written != name.size() || !::FlushFileBuffers(record.get())) {
        record.Close();
        ::DeleteFileW(path_.c_str());
        path_.clear();
        return;
    }
    handle_ = std::move(record);
}

TReplaceRecord::~TReplaceRecord()
{
    if (path_.empty())
        return;
    handle_.Close();
    if (!Exists(backup_))
        ::DeleteFileW(path_.c_str());
}

std::set<std::wstring> FinishCutOffReplaces(const std::wstring& folder, const std::u16string& shownFolder)
{
    std::set<std::wstring> live;
    WIN32_FIND_DATAW entry {};
    const HANDLE search = ::FindFirstFileExW((folder + L"\\.tmp-*" + kRecordEnding).c_str(), FindExInfoBasic, &entry,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return live;
    do {
        const std::wstring name = entry.cFileName;
        if (!name.ends_with(kRecordEnding) || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        const std::wstring temporaryName = name.substr(0, name.size() - std::wstring_view(kRecordEnding).size());
        if (!IsTemporaryName(Utf8(temporaryName)))
            continue;
        const std::wstring path = folder + L"\\" + name;
        // Held without sharing by a store that is replacing now.
        WindowsHandle record(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!record.valid()) {
            live.insert(temporaryName);
            continue;
        }
        const std::wstring target = Wide(ReadWhole(record.get()));
        record.Close();
        if (PlainFileName(target))
            FinishOne(folder, folder + L"\\" + temporaryName, target, shownFolder);
        if (Exists(BackupOf(folder + L"\\" + temporaryName)) || Exists(folder + L"\\" + temporaryName))
            live.insert(temporaryName);  // not finished: kept for the next store, its answer with it
        else
            ::DeleteFileW(path.c_str());
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return live;
}
