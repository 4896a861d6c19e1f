#pragma once
// A USB stick's exFAT for one test, mounted through exfat-fuse from an image
// on a loop device (root, with exfatprogs and exfat-fuse installed); not
// mounted otherwise, and the test says so.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "support/TempWorkDir.h"

class ExfatStick {
public:
    ExfatStick()
    {
        if (::geteuid() != 0 || system("command -v mkfs.exfat mount.exfat-fuse losetup >/dev/null") != 0)
            return;
        const std::string image = (std::filesystem::temp_directory_path() / ("exfat-" + std::to_string(getpid()) + ".img")).string();
        mount_ = std::filesystem::temp_directory_path() / ("exfat-" + std::to_string(getpid()));
        std::filesystem::create_directories(mount_);
        const std::string make = "truncate -s 32M " + image + " && mkfs.exfat " + image +
                                 " >/dev/null && losetup -f --show " + image + " > " + image + ".loop";
        if (system(make.c_str()) != 0)
            return;
        loop_ = ReadBytes(image + ".loop");
        loop_.erase(loop_.find_last_not_of('\n') + 1);
        std::filesystem::remove(image + ".loop");
        std::filesystem::remove(image);  // gone once the loop device lets go of it
        mounted_ = system(("mount.exfat-fuse " + loop_ + " " + mount_.string() + " >/dev/null 2>&1").c_str()) == 0;
    }
    ~ExfatStick()
    {
        if (mounted_)
            (void)system(("umount " + mount_.string()).c_str());
        if (!loop_.empty())
            (void)system(("losetup -d " + loop_).c_str());
        std::error_code ignored;
        std::filesystem::remove(mount_, ignored);
    }
    bool Mounted() const { return mounted_; }
    const std::filesystem::path& Path() const { return mount_; }

private:
    std::filesystem::path mount_;
    std::string loop_;
    bool mounted_ = false;
};

