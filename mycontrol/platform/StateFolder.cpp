#include "platform/StateFolder.h"

#include "codepage/CodePage.h"
#include "platform/FolderFiles.h"

std::string StateFolder::Reason() const
{
    try {
        const std::string text = refusal.empty() ? codepage::ToUtf8(ErrorText(error)) : refusal;
        return about.empty() ? text : about + ": " + text;
    } catch (...) {
        return about;
    }
}
