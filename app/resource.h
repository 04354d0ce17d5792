// Resource and control numbers of the reporter's user interface.
#pragma once

#define IDD_REPORTER_DIALOG 102   // the one dialog: logo, bar, step line, label
#define IDR_MAINFRAME 128         // icon group: the window icon, 16 x 16
#define IDR_MANIFEST 129          // the same manifest as the language-neutral one (1)
#define IDB_LOGO 131              // logo bitmap, 512 x 157, 8 bits with a colour table

#define IDC_PROGRESS 1001         // the gradient progress bar
#define IDC_STEP_TEXT 1002        // the current scan step ("DMI", "PCI", ...)
#define IDC_SCANNING_LABEL 1003   // the fixed label "Scanning"
#define IDC_LOGO_FRAME 1004       // hidden frame whose top-left corner anchors the logo

// Resource language of the dialog, the bitmap and the icon.
#define KELO_RESOURCE_LANGUAGE 1036
