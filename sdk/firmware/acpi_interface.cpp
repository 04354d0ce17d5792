#include "sdk/firmware/acpi_interface.h"

CACPIInterface::CACPIInterface(int boardHash, int boardSum, int flags)
    : CInterface(INTERFACE_ACPI), boardHash(boardHash), boardSum(boardSum), flags(flags) {}
CACPIInterface::~CACPIInterface() {}
int CACPIInterface::Init() { return 1; }
void CACPIInterface::Close() {}
