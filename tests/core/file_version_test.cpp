// File version information read from a Windows image's version resource.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "tests/support/version_image.h"

namespace {

using testsupport::Bytes;

using testsupport::Put16;
using testsupport::Put32;
using testsupport::VersionBlock;

Bytes Image(const Bytes& version) { return testsupport::VersionImage(version); }

// Returns the path of a new file holding the content, which the caller unlinks. The name is a
// local array because mkstemp overwrites the X characters in place.
std::string WriteTemp(const Bytes& content) {
    char name[] = "/tmp/kelo-version-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) {
        (void)!write(fd, content.data(), content.size());
        close(fd);
    }
    return name;
}

TEST(FileVersion, ReadsTheNumbersAndTextsOfAnImage) {
    std::string path = WriteTemp(Image(VersionBlock("Zarvo 100% Software")));
    CFileVersionInfo info;
    ZARVOSDK::GetFileVersion(path.c_str(), &info);
    EXPECT_EQ(info.major, 1);
    EXPECT_EQ(info.minor, 2);
    EXPECT_EQ(info.build, 3);
    EXPECT_EQ(info.revision, 4);
    EXPECT_STREQ(info.fileVersion, "1.2.3.4 (build)");
    EXPECT_STREQ(info.companyName, "Zarvo 100% Software");
    unlink(path.c_str());
}

TEST(FileVersion, DamagedImagesLeaveTheRecordUnchanged) {
    Bytes good = Image(VersionBlock("Maker"));
    // Cuts the file 0x40 bytes past offset 0x200, where the resource directory starts, so the tree
    // refers to data beyond the end.
    Bytes truncated(good.begin(), good.begin() + 0x240);
    Bytes badRoot = good;
    Put16(badRoot, 0x258, 0xFFFF);  // root node longer than its resource
    Bytes noResource = good;
    // Clears the address of the resource entry in the data directories: the optional header is at
    // 0x58, its directories 96 bytes in, and entry 2 another 16.
    Put32(noResource, 0x58 + 96 + 16, 0);
    Bytes loop = good;
    // The high bit marks an offset to a subdirectory and the remaining bits are 0, the root's own
    // offset. A reader that followed it without a depth limit would not end.
    Put32(loop, 0x200 + 0x2C, 0x80000000u);  // the name level points back at the root
    for (const Bytes* image : {&truncated, &badRoot, &noResource, &loop}) {
        std::string path = WriteTemp(*image);
        // A fresh record for each image, so the -1 checked below is the initial value and not a
        // leftover.
        CFileVersionInfo info;
        ZARVOSDK::GetFileVersion(path.c_str(), &info);
        EXPECT_EQ(info.major, -1);
        EXPECT_STREQ(info.fileVersion, "");
        unlink(path.c_str());
    }
    CFileVersionInfo info;
    ZARVOSDK::GetFileVersion("/bin/sh", &info);  // a Linux executable has no version resource
    ZARVOSDK::GetFileVersion("/nonexistent/browser.exe", &info);
    EXPECT_EQ(info.major, -1);
    EXPECT_EQ(info.minor, -1);
    EXPECT_EQ(info.build, -1);
    EXPECT_EQ(info.revision, -1);
    EXPECT_STREQ(info.fileVersion, "");
    EXPECT_STREQ(info.companyName, "");
}

}  // namespace
