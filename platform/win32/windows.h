// The Windows-style layer: the one header that the library and the
// application include to reach the operating system and the hardware driver.
// Every declaration here is our own; each area lives in a header of its own.
#pragma once

#include "platform/win32/types.h"
#include "platform/win32/errors.h"
#include "platform/win32/handles.h"
#include "platform/win32/sync.h"
#include "platform/win32/threads.h"
#include "platform/win32/time.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/modules.h"
#include "platform/win32/files.h"
#include "platform/win32/services.h"
#include "platform/win32/security.h"
#include "platform/win32/privileges.h"
#include "platform/win32/resources.h"
#include "platform/win32/devices.h"
#include "platform/win32/display.h"
#include "platform/win32/processor.h"
#include "platform/win32/registry.h"
#include "platform/win32/internet.h"
#include "platform/win32/shell.h"
#include "platform/win32/console.h"
#include "platform/win32/firmware.h"
#include "platform/win32/wmi.h"
#include "platform/win32/version.h"
#include "platform/win32/virtualization.h"
