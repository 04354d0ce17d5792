#include "sdk/firmware/dmi_interface.h"

#include <cstring>

CDMI_OEM_Strings::~CDMI_OEM_Strings() {
    for (char* s : strings) delete[] s;
}

CDMI_Additional_Information::~CDMI_Additional_Information() {
    if (!strings) return;
    for (int i = 0; i < count; ++i) delete[] strings[i];
    delete[] strings;
}

CDMIInterface::CDMIInterface()
    : CInterface(INTERFACE_DMI), structures(new CTList<CDMIStructure>), tableBuffer(DMI_TABLE_BUFFER_SIZE, 0) {}

CDMIInterface::~CDMIInterface() {
    structures->DeleteAll();
    delete structures;
}

CDMIStructure* CDMIInterface::FindStructure(int type) const {
    CTListIterator<CDMIStructure> it(structures);
    for (CDMIStructure* s = it.First(); s; s = it.Next())
        if (s->type == type) return s;
    return nullptr;
}

int CDMIInterface::IsQEMU() const { return 0; }
int CDMIInterface::Scan() { return 0; }
void CDMIInterface::CleanString(char*) {}
