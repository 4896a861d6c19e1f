/*
 * Puts a throwing layer over SharedLibrary: a library or symbol that cannot be had ends in an
 * Exception with the loader's text, so callers never receive an empty library or a null pointer.
 */
#include "platform/SystemLibrary.h"

#include "codepage/CodePage.h"
#include "uSafeObj/Errors.h"

namespace {

[[noreturn]] void CannotLoad(const std::string& soname, const std::string& reason)
{
    throw Exception(FormatMessage(u"无法加载 %s：%s", {codepage::FromUtf8(soname), codepage::FromUtf8(reason)}));
}

}  // namespace

SharedLibrary OpenSystemLibrary(const std::string& soname)
{
    SharedLibrary library(soname);
    if (!library)
        CannotLoad(soname, library.Error());
    return library;
}

void* RequireSymbol(const SharedLibrary& library, const std::string& soname, const char* name)
{
    void* symbol = library.Symbol(name);
    if (!symbol)
        CannotLoad(soname, library.Error());
    return symbol;
}
