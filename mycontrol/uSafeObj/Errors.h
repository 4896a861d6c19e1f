#pragma once
// Root class and the error types shared by every unit.

#include <exception>
#include <string>
#include <utility>

// Common root: anything a guard may own and destroy through the base.
class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = default;
    TObject& operator=(const TObject&) = default;
    virtual ~TObject() = default;
};

// Base of all errors raised by this program. The message is the operator-facing
// text; what() gives it as UTF-8 for anything that only speaks narrow strings.
class Exception : public std::exception, public TObject {
public:
    explicit Exception(std::u16string message);
    const std::u16string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    std::u16string message_;
    std::string utf8_;
};

// The silent abort: ends a handler that has already told the operator why.
class EAbort : public Exception {
public:
    EAbort() : Exception(u"Operation aborted") {}
};

class EAssertionFailed : public Exception {
public:
    // The defaults name the place that raised it.
    explicit EAssertionFailed(const char* file = __builtin_FILE(), int line = __builtin_LINE());
};

class EListError : public Exception {
public:
    using Exception::Exception;
};

// A file that could not be created (or put in place).
class EFCreateError : public Exception {
public:
    using Exception::Exception;
};

// A write to a stream that made no progress, e.g. on a full disk.
class EWriteError : public Exception {
public:
    EWriteError() : Exception(u"Stream write error") {}
    explicit EWriteError(std::u16string message) : Exception(std::move(message)) {}
};

// Fills a "%s"/"%d" style template in order; used for the fixed message templates.
std::u16string FormatMessage(std::u16string_view templ, std::initializer_list<std::u16string_view> args);
