// Loading a graphics vendor's display library. The vendor's driver installs
// it in the system directory; the library is looked for there only, so a
// file of the same name planted beside the program or in the current
// directory is never loaded into a process that runs with administrative
// rights.
#pragma once

#include "platform/win32/windows.h"

// The module from the system directory, or null.
HMODULE LoadSystemLibrary(const char* name);

// The entry point `name` of `module` as a function of type Fn; false (and
// null) when the module lacks it.
template <typename Fn>
bool TakeEntryPoint(HMODULE module, const char* name, Fn* out) {
    *out = module ? reinterpret_cast<Fn>(GetProcAddress(module, name)) : nullptr;
    return *out != nullptr;
}
