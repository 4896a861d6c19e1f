#pragma once
// A locale compiled for the test with localedef into a temporary LOCPATH, so
// tests can run under a comma decimal separator or a GBK charset whatever
// locales the machine has. Restores the "C" locale when it goes.

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

class TestLocale {
public:
    // `name` as localedef's input, e.g. "de_DE", with a charmap such as "UTF-8" or "GBK".
    TestLocale(const std::string& name, const std::string& charmap)
    {
        char templ[] = "/tmp/venue-locale-XXXXXX";
        if (!::mkdtemp(templ))
            return;
        folder_ = templ;
        const std::string locale = name + "." + charmap;
        const std::string command = "localedef -i " + name + " -f " + charmap + " " + (folder_ / locale).string() +
                                    " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0 && !std::filesystem::exists(folder_ / locale))
            return;
        ::setenv("LOCPATH", folder_.c_str(), 1);
        active_ = std::setlocale(LC_ALL, locale.c_str()) != nullptr;
    }
    ~TestLocale()
    {
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
        std::error_code ignored;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ignored);
    }
    TestLocale(const TestLocale&) = delete;
    TestLocale& operator=(const TestLocale&) = delete;

    explicit operator bool() const { return active_; }

private:
    std::filesystem::path folder_;
    bool active_ = false;
};
