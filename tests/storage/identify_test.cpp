// Drive identification from IDENTIFY DEVICE data: the public drive blobs
// compared with what hdparm decodes from the same words, and the decoder's
// edge cases on blobs with words replaced.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/storage/drive_machine.h"

namespace {

using drivetest::DriveMachine;

// Strips spaces, tabs and carriage returns from the end, then spaces and tabs from the front. A
// string of blanks alone is already empty after the loop; find_first_not_of then returns npos, and
// the test for it is needed because substr(npos) would throw.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b);
}

// Values read from hdparm's text for one drive. A line missing from the text leaves the default,
// so a firstSupported of -1 means that no version was found.
struct Hdparm {
    std::string model, serial, firmware;
    int firstSupported = -1;
    bool ssd = false, trim = false;
};

// Goes through the text once, line by line. If the file can't be opened, the first getline fails
// and the defaults come back, without an error of its own.
Hdparm ReadHdparm(const std::string& path) {
    Hdparm h;
    std::ifstream in(path);
    std::string line;
    // Looks at the current line, which it captures by reference, and hands back the trimmed rest
    // after the key. Without a match, *out stays as it was.
    auto after = [&](const char* key, std::string* out) {
        size_t at = line.find(key);
        if (at == std::string::npos) return false;
        *out = Trim(line.substr(at + strlen(key)));
        return true;
    };
    bool standards = false;
    while (std::getline(in, line)) {
        std::string v;
        if (after("Model Number:", &v)) h.model = v;
        if (after("Serial Number:", &v)) h.serial = v;
        if (after("Firmware Revision:", &v)) h.firmware = v;
        // A "Supported:" counts only after a line that begins with "Standards:", and clearing the
        // flag lets only the first one count. std::stoi stops at the first character that is no
        // digit, so "8 7 6 5" gives 8.
        if (line.rfind("Standards:", 0) == 0) standards = true;
        if (standards && after("Supported:", &v)) {
            h.firstSupported = std::stoi(v);
            standards = false;
        }
        if (line.find("Nominal Media Rotation Rate: Solid State Device") != std::string::npos) h.ssd = true;
        if (line.find("TRIM supported") != std::string::npos) h.trim = true;
    }
    return h;
}

// Base names of the blobs, sorted because readdir promises no order. The size check keeps n.size()
// - 7 from wrapping below zero and leaves out a file called just ".skblob". A directory that can't
// be opened gives an empty list.
std::vector<std::string> BlobNames() {
    std::vector<std::string> names;
    DIR* d = opendir(drivetest::DrivesDir().c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 7 && n.compare(n.size() - 7, 7, ".skblob") == 0) names.push_back(n.substr(0, n.size() - 7));
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DriveIdentify, EveryPublicBlobAsHdparmDecodesIt) {
    std::vector<std::string> names = BlobNames();
    // Without this minimum an empty or wrong directory would let the loop run zero times and the
    // test pass.
    ASSERT_GE(names.size(), 19u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Hdparm h = ReadHdparm(drivetest::DrivesDir() + "/" + name + ".hdparm.txt");
        // Parsed here a second time, apart from the machine, to have the raw identify bytes for
        // the SMART check below.
        machine::sim::SkBlob blob;
        ASSERT_TRUE(machine::sim::ParseSkBlob(drivetest::ReadBytes(drivetest::DrivesDir() + "/" + name + ".skblob"), &blob));
        DriveMachine m(R"([{"bus": "sata", "blob": "d.skblob"}])", {{"d.skblob", "@" + drivetest::DrivesDir() + "/" + name + ".skblob"}});
        ASSERT_TRUE(m.Loaded()) << m.Error();
        CStorageInterface* s = m.Scan();
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->GetDriveCount(), 1);
        CDrive* d = s->GetDrive(0);
        EXPECT_EQ(std::string(d->model), Trim(h.model));
        // Only trailing spaces go: a serial number right-aligned in its
        // twenty characters keeps its leading ones.
        EXPECT_EQ(Trim(d->serialNumber), Trim(h.serial));
        EXPECT_NE(std::string(d->serialNumber).back(), ' ');
        EXPECT_EQ(Trim(d->firmware), h.firmware);
        EXPECT_EQ(d->ataMajorVersion, h.firstSupported);
        EXPECT_EQ((d->flags & DRIVE_FLAG_SSD) != 0, h.ssd);
        EXPECT_EQ((d->flags & DRIVE_FLAG_TRIM) != 0, h.trim);
        // Words are stored low byte first, so word 82 starts at byte 2 * 82 = 164 and its bit 0 is
        // bit 0 of that byte.
        EXPECT_EQ((d->flags & DRIVE_FLAG_SMART) != 0, (blob.identify[164] & 1) != 0);  // word 82 bit 0
        EXPECT_EQ(d->rotationRate, -1);  // no drive of the set reports one
        EXPECT_EQ(d->busType, 11);
        EXPECT_EQ(d->identifyMethod, IDENTIFY_ATA);
        ZARVOSDK::DeleteInstance();
    }
}

TEST(DriveIdentify, WordsOfVersionRotationAndTexts) {
    // A hard disk of the set (ATA 8, word 217 = 0) with single words replaced.
    const char* kBase = "SAMSUNG_HD501LJ--CR100-12";
    struct Case {
        const char* what;
        std::map<int, uint16_t> words;
        int major, rotation, flags;
    };
    // The version is the highest bit set in word 80: 0x01F0 sets bits 4 to 8 and gives 8, 0x0070
    // sets bits 4 to 6 and gives 6. Words 217 and 169 have an effect in the version 8 rows but
    // none in the rows with version 6 or 0. In word 217 the value 1 marks an SSD, so it must not
    // appear as a speed of 1 rpm.
    const Case cases[] = {
        // what                          words replaced                           major rpm   SSD/TRIM flags
        {"version 8 by word 80 0x01F0",  {{80, 0x01F0}},                           8,    -1,   0},
        {"rotation 7200",                {{217, 7200}},                            8,    7200, 0},
        {"SSD with TRIM",                {{217, 1}, {169, 1}},                      8,    -1,   DRIVE_FLAG_SSD | DRIVE_FLAG_TRIM},
        {"SSD without TRIM",             {{217, 1}, {169, 0}},                      8,    -1,   DRIVE_FLAG_SSD},
        {"version 6 ignores 217 and 169", {{80, 0x0070}, {217, 1}, {169, 1}},        6,    -1,   0},
        {"version 6 ignores a rotation", {{80, 0x0070}, {217, 7200}},               6,    -1,   0},
        {"rotation 0xFFFF is none",      {{217, 0xFFFF}},                          8,    -1,   0},
        {"word 80 all ones: version 0",  {{80, 0xFFFF}, {217, 1}},                 0,    -1,   0},
        {"bit 15 is not a version",      {{80, 0x8000}},                           0,    -1,   0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriveMachine m(R"([{"blob": "d.skblob"}])", {{"d.skblob", drivetest::PatchedBlob(kBase, c.words)}});
        ASSERT_TRUE(m.Loaded()) << m.Error();
        CStorageInterface* s = m.Scan();
        ASSERT_EQ(s->GetDriveCount(), 1);
        CDrive* d = s->GetDrive(0);
        EXPECT_EQ(d->ataMajorVersion, c.major);
        EXPECT_EQ(d->rotationRate, c.rotation);
        // Masked to the two flags that the table covers; others, such as SMART, depend on words
        // that these cases leave alone.
        EXPECT_EQ(d->flags & (DRIVE_FLAG_SSD | DRIVE_FLAG_TRIM), c.flags);
        ZARVOSDK::DeleteInstance();
    }
}

TEST(DriveIdentify, ModelLosesTrailingSpacesFirmwareKeepsThem) {
    // "ST320410A" pads its model to 40 and its firmware "3.39" to 8.
    DriveMachine m(R"([{"blob": "d.skblob"}])", {{"d.skblob", "@" + drivetest::DrivesDir() + "/ST320410A--3.39.skblob"}});
    CStorageInterface* s = m.Scan();
    ASSERT_EQ(s->GetDriveCount(), 1);
    EXPECT_STREQ(s->GetDrive(0)->model, "ST320410A");
    EXPECT_STREQ(s->GetDrive(0)->firmware, "3.39    ");

    char text[48] = "ABCDEFGHIJK                             ";  // 11 characters and 29 spaces
    // The text is cut in place, but the return value is the length before the cut: 11 + 29 = 40,
    // not 11.
    EXPECT_EQ(CStorageInterface::TrimTrailingSpaces(text), 40);
    EXPECT_STREQ(text, "ABCDEFGHIJK");
}

TEST(DriveIdentify, NVMeTextsAtTheirOffsets) {
    DriveMachine m(R"([{"bus": "nvme", "nvme_identify": "id.bin"}])",
                   {{"id.bin", drivetest::NvmeIdentify("S4EWNX0R123456", "Example NVMe SSD 1TB", "2B2QEXM7")}});
    CStorageInterface* s = m.Scan();
    ASSERT_EQ(s->GetDriveCount(), 1);
    CDrive* d = s->GetDrive(0);
    EXPECT_STREQ(d->model, "Example NVMe SSD 1TB");
    EXPECT_STREQ(d->serialNumber, "S4EWNX0R123456");
    EXPECT_STREQ(d->firmware, "2B2QEXM7");
    // Compared whole, without a mask, so the SMART and TRIM flags must both be clear on an NVMe
    // drive.
    EXPECT_EQ(d->flags, DRIVE_FLAG_SSD);
    EXPECT_EQ(d->busType, 17);
    EXPECT_EQ(d->identifyMethod, IDENTIFY_NVME_PROTOCOL);
}

}  // namespace
