#pragma once
// Runs a test inside a fresh temporary working directory.

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>

class TempWorkDir {
public:
    TempWorkDir()
    {
        char buffer[PATH_MAX];
        previous_ = ::getcwd(buffer, sizeof buffer);
        char templ[] = "/tmp/venue-test-XXXXXX";
        if (!::mkdtemp(templ))
            throw std::runtime_error("mkdtemp");
        path_ = templ;
        std::filesystem::current_path(path_);
    }
    ~TempWorkDir()
    {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

inline std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}
