// The key runtime's answer read with Windows' own XML DOM ("Microsoft.XmlDom"),
// driven by late-bound calls: nothing of an XML library in the program.
#include "hasp_unit/KeyAnswer.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what, HRESULT result)
{
    char text[128];
    std::snprintf(text, sizeof text, "the XML component: %s failed (0x%08lX)", what, static_cast<unsigned long>(result));
    throw std::runtime_error(text);
}

// COM on this thread while the answer is read; a thread that already has it
// (the window's, which Qt gives OLE) keeps its own.
class ComOnThisThread {
public:
    ComOnThisThread() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))
    {
        if (FAILED(result_) && result_ != RPC_E_CHANGED_MODE)
            Fail("CoInitializeEx", result_);
    }
    ComOnThisThread(const ComOnThisThread&) = delete;
    ComOnThisThread& operator=(const ComOnThisThread&) = delete;
    ~ComOnThisThread()
    {
        if (SUCCEEDED(result_))
            ::CoUninitialize();
    }

private:
    HRESULT result_;
};

class Variant {
public:
    Variant() noexcept { ::VariantInit(&value_); }
    explicit Variant(bool flag) noexcept : Variant()
    {
        value_.vt = VT_BOOL;
        value_.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
    }
    explicit Variant(const std::u16string& text) : Variant()
    {
        value_.bstrVal = ::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
        if (!value_.bstrVal)
            throw std::bad_alloc();
        value_.vt = VT_BSTR;
    }
    Variant(Variant&& other) noexcept : value_(other.value_) { ::VariantInit(&other.value_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    Variant& operator=(Variant&&) = delete;
    ~Variant() { ::VariantClear(&value_); }

    VARIANT* get() noexcept { return &value_; }
    const VARIANT& operator*() const noexcept { return value_; }
    bool IsTrue() const noexcept { return value_.vt == VT_BOOL && value_.boolVal != VARIANT_FALSE; }
    // The object it holds, if any; the variant keeps its own reference.
    IDispatch* Object() const noexcept { return value_.vt == VT_DISPATCH ? value_.pdispVal : nullptr; }
    // An integer of any width as a long; nothing where it holds none.
    std::optional<long> Integer() const
    {
        VARIANT number;
        ::VariantInit(&number);
        if (FAILED(::VariantChangeType(&number, const_cast<VARIANT*>(&value_), 0, VT_I4)))
            return std::nullopt;
        return number.lVal;
    }
    std::u16string Text() const
    {
        if (value_.vt != VT_BSTR || !value_.bstrVal)
            return {};
        return std::u16string(reinterpret_cast<const char16_t*>(value_.bstrVal), ::SysStringLen(value_.bstrVal));
    }

private:
    VARIANT value_;
};

// One object of the component, reached by member names as a script would.
class Dispatch {
public:
    explicit Dispatch(IDispatch* object) noexcept : object_(object)
    {
        if (object_)
            object_->AddRef();
    }
    Dispatch(const Dispatch&) = delete;
    Dispatch& operator=(const Dispatch&) = delete;
    ~Dispatch()
    {
        if (object_)
            object_->Release();
    }

    void Put(const wchar_t* name, Variant&& value) { Check(name, Invoke(name, DISPATCH_PROPERTYPUT, {&value})); }
    Variant Get(const wchar_t* name)
    {
        Variant out;
        Check(name, Invoke(name, DISPATCH_PROPERTYGET, {}, &out));
        return out;
    }
    Variant Call(const wchar_t* name, std::initializer_list<Variant*> arguments)
    {
        Variant out;
        Check(name, Invoke(name, DISPATCH_METHOD, arguments, &out));
        return out;
    }
    HRESULT TryCall(const wchar_t* name, std::initializer_list<Variant*> arguments)
    {
        Variant out;
        return Invoke(name, DISPATCH_METHOD, arguments, &out);
    }

private:
    HRESULT Invoke(const wchar_t* name, WORD kind, std::initializer_list<Variant*> arguments, Variant* out = nullptr)
    {
        DISPID id = 0;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        if (const HRESULT result = object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id); FAILED(result))
            return result;
        // The arguments go last one first.
        std::vector<VARIANT> values;
        for (auto it = std::rbegin(arguments); it != std::rend(arguments); ++it)
            values.push_back(*(*it)->get());  // a shallow copy: the call only reads them
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS parameters{values.data(), kind == DISPATCH_PROPERTYPUT ? &named : nullptr,
                              static_cast<UINT>(values.size()), kind == DISPATCH_PROPERTYPUT ? 1u : 0u};
        return object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &parameters, out ? out->get() : nullptr,
                               nullptr, nullptr);
    }
    static void Check(const wchar_t* name, HRESULT result)
    {
        if (FAILED(result)) {
            std::string member;
            for (; *name; ++name)
                member += static_cast<char>(*name);  // the names are ASCII
            Fail(member.c_str(), result);
        }
    }

    IDispatch* object_;
};

// An XML declaration anywhere but at the very start makes the text not
// well-formed; loadXML skips the blanks before one, so they are looked for here.
bool DeclarationAfterBlanks(const std::u16string& text)
{
    const std::size_t start = text.find_first_not_of(u" \t\r\n");
    if (start == 0 || start == std::u16string::npos || text.compare(start, 5, u"<?xml") != 0)
        return false;
    return text.size() > start + 5 && std::u16string_view(u" \t\r\n").find(text[start + 5]) != std::u16string_view::npos;
}

}  // namespace

std::u16string FirstKeyIdAttribute(const std::u16string& answer)
{
    if (DeclarationAfterBlanks(answer))
        return {};
    const ComOnThisThread com;
    CLSID type{};
    if (const HRESULT result = ::CLSIDFromProgID(L"Microsoft.XmlDom", &type); FAILED(result))
        Fail("Microsoft.XmlDom is not registered", result);
    IDispatch* created = nullptr;
    if (const HRESULT result = ::CoCreateInstance(type, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                                  reinterpret_cast<void**>(&created));
        FAILED(result))
        Fail("Microsoft.XmlDom could not be made", result);
    Dispatch document(created);
    created->Release();

    document.Put(L"async", Variant(false));
    document.Put(L"validateOnParse", Variant(false));
    document.Put(L"resolveExternals", Variant(false));
    // No document type is read at all where the component knows the setting;
    // one that slips through is refused below, before anything is looked up.
    Variant prohibit(std::u16string(u"ProhibitDTD")), yes(true);
    document.TryCall(L"setProperty", {&prohibit, &yes});
    Variant language(std::u16string(u"SelectionLanguage")), xpath(std::u16string(u"XPath"));
    document.TryCall(L"setProperty", {&language, &xpath});

    Variant text(answer);
    const bool loaded = document.Call(L"loadXML", {&text}).IsTrue();
    // The component's own verdict: its parse error's code, 0 when well-formed.
    const Variant parseError = document.Get(L"parseError");
    if (!parseError.Object())
        Fail("parseError", E_POINTER);
    Dispatch error(parseError.Object());
    if (!loaded || error.Get(L"errorCode").Integer().value_or(-1) != 0)
        return {};
    if (document.Get(L"doctype").Object())
        return {};
    Variant path(std::u16string(u"//haspscope/hasp"));
    const Variant found = document.Call(L"selectSingleNode", {&path});
    if (!found.Object())
        return {};
    Dispatch hasp(found.Object());
    Variant name(std::u16string(u"id"));
    return hasp.Call(L"getAttribute", {&name}).Text();
}
