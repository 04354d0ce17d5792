// The software interface: the operating system (name, edition, architecture,
// service pack and build), the default browser and the user agent, the
// firewall setting, the administrator state, the DirectX version and the
// virtual-machine type, read once when the root creates it.
#pragma once

#include <cstdint>

#include "sdk/core/interface.h"
#include "sdk/core/list.h"
#include "sdk/core/utils.h"

enum VM_TYPE : int {
    VM_NONE = 0,
    VM_VMWARE = 1,
    VM_VIRTUALPC = 2,
};

// An installed application; nothing fills the list yet.
class CApplication {
public:
    virtual ~CApplication() {}
};

class CSoftwareInterface : public CInterface {
public:
    CSoftwareInterface();
    ~CSoftwareInterface() override;
    int Init() override { return 1; }
    void Close() override {}

    // Reads every source once; 1.
    int Scan();

    const char* GetOSName() const { return osName; }
    const char* GetBuildText() const { return buildText; }

    void ReadOSVersion();
    void AppendProductType(int major, int minor, int spMajor, int spMinor);
    void ReadBrowser();
    void ReadUserAgent();
    int ReadFirewall();
    int IsAdministrator();
    void ReadDirectX();
    // The DirectX version from the system's DirectX files (the diagnostics
    // provider has no stand-in here): number and text ("9.0c"); always 1.
    int GetDirectXVersion(int* number, char* text, int textSize);

    static bool IsVirtualPC();
    static bool IsVMware();

    // The Windows edition text of a GetProductInfo product type.
    static const char* EditionText(uint32_t productType);

    int platformId = -1;
    int osMajorVersion = -1;
    int osMinorVersion = -1;
    int servicePackMajor = -1;
    int servicePackMinor = -1;
    char* osName;     // 1024 bytes, owned
    char* buildText;  // 512 bytes, owned
    int firewall = -1;
    int vmType = -1;  // VM_TYPE
    char* userAgent;    // 1024 bytes, owned
    char* browserName;  // 512 bytes, owned
    CFileVersionInfo* browserVersion;  // owned
    int directXVersion = -1;  // (major * 256 + minor) * 256 + letter (a = 1)
    char directXText[64] = {};
    CTList<CApplication>* applications;  // owned
    int administrator = 0;

private:
    static constexpr int kOSNameSize = 1024;
    static constexpr int kBuildTextSize = 512;
};
