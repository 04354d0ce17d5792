// The software interface: the operating system and the software
// environment. Until the software inventory is built its scan fills
// nothing and every value stays unknown.
#pragma once

#include "sdk/core/interface.h"
#include "sdk/core/utils.h"

class CSoftwareInterface : public CInterface {
public:
    CSoftwareInterface();
    ~CSoftwareInterface() override;
    int Init() override { return 1; }
    void Close() override {}

    // Fills the operating-system record; 1.
    int Scan();

    const char* GetOSName() const { return osName; }
    const char* GetBuildText() const { return buildText; }

    int platformId = -1;
    int osMajorVersion = -1;
    int osMinorVersion = -1;
    int servicePackMajor = -1;
    int servicePackMinor = -1;
    char* osName;     // 1024 bytes, owned
    char* buildText;  // 512 bytes, owned
    int firewall = -1;
    int vmType = -1;  // 0 none, 1 VMware, 2 Virtual PC
    char* userAgent;    // 1024 bytes, owned
    char* browserName;  // 512 bytes, owned
    CFileVersionInfo* browserVersion;  // owned
    int directXVersion = -1;
    char directXText[64] = {};
    int administrator = 0;
};
