// The application framework: application object, windows, dialogs, controls
// and drawing, in the shape the reporter application was written against.
#pragma once

#include "platform/mfc/user.h"
#include "platform/mfc/gdi.h"
#include "platform/mfc/wnd.h"
#include "platform/mfc/controls.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/winapp.h"
