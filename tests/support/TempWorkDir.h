/*
 * Gives a test a private directory as the process's current directory, so relative paths land
 * there, and goes back to the old one at the end. The current directory belongs to the whole
 * process, so nested objects must end in reverse order. The two helpers read and write whole files
 * in binary mode, with no newline translation.
 */
#pragma once
// Runs a test inside a fresh temporary working directory.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

class TempWorkDir {
public:
    // "venue-test-" and six random characters in the system's temporary
    // folder (/tmp), owner-only, made by this test alone.
    TempWorkDir()
    {
        previous_ = std::filesystem::current_path();
        std::random_device random;
        static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            std::string name = "venue-test-";
            for (int i = 0; i < 6; ++i)
                name += kLetters[random() % (sizeof kLetters - 1)];
            const std::filesystem::path candidate = std::filesystem::temp_directory_path() / name;
            // False means the name is already taken, so an existing folder is not adopted and
            // another name is drawn; other failures throw.
            if (std::filesystem::create_directory(candidate)) {
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::replace);
                path_ = candidate;
            }
        }
        if (path_.empty())
            throw std::runtime_error("no temporary folder could be made");
        std::filesystem::current_path(path_);
    }
    ~TempWorkDir()
    {
        // Leave the folder first, since Windows refuses to remove a current directory.
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        // A test may have taken permissions away; the owner gets them back so that removal can
        // work.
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
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}
