#include "sdk/software/software_interface.h"

CSoftwareInterface::CSoftwareInterface()
    : CInterface(INTERFACE_SOFTWARE),
      osName(new char[1024]()),
      buildText(new char[512]()),
      userAgent(new char[1024]()),
      browserName(new char[512]()),
      browserVersion(new CFileVersionInfo) {}

CSoftwareInterface::~CSoftwareInterface() {
    delete[] osName;
    delete[] buildText;
    delete[] userAgent;
    delete[] browserName;
    delete browserVersion;
}

int CSoftwareInterface::Scan() { return 1; }
