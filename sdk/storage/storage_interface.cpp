#include "sdk/storage/storage_interface.h"

#include "sdk/core/root.h"

CDrive::CDrive(int index)
    : CCompositeDevice(DEVICE_DRIVE), index(index), model(new char[512]()), firmware(new char[512]()),
      serialNumber(new char[512]()) {}

CDrive::~CDrive() {
    delete[] path;
    delete[] model;
    delete[] firmware;
    delete[] serialNumber;
}

CStorageInterface::CStorageInterface(int boardHash, int boardSum, int flags)
    : CInterface(INTERFACE_STORAGE), flags(flags), boardHash(boardHash), boardSum(boardSum) {}

CStorageInterface::~CStorageInterface() { delete drives; }

int CStorageInterface::Init() { return 1; }

CDrive* CStorageInterface::GetDrive(int n) const {
    if (!drives || n < 0) return nullptr;
    CTListIterator<CDevice> it(drives);
    int i = 0;
    for (CDevice* d = it.First(); d; d = it.Next(), ++i)
        if (i == n) return static_cast<CDrive*>(d);
    return nullptr;
}

void CStorageInterface::AddDrive(CDrive* drive) {
    if (!drives) drives = new CTList<CDevice>;
    drives->Add(drive);
    ZARVOSDK::GetInstance()->GetDevices()->Add(drive);
}
