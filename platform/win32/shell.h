// Starting programs the way the shell does, without a shell: ShellExecuteA
// hands an address to the desktop's opener (xdg-open), WinExec runs a command
// line split into an argument vector. When the process runs as root, both
// start the program as the invoking user (sudo or pkexec), never as root:
// with no invoking user ShellExecuteA prints the address and WinExec starts
// nothing. The program gets the environment without the KELO_ settings.
// Arguments are never interpreted by a command interpreter.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/types.h"

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

// Results of ShellExecuteA (as an HINSTANCE value; above 32 is success) and
// of WinExec (above 31 is success).
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

HINSTANCE ShellExecuteA(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show);
UINT WinExec(LPCSTR commandLine, UINT show);

namespace win32 {

// What would be started. kind is "ShellExecute" (argv: verb, file) or
// "WinExec" (argv: the split command line).
struct ShellLaunch {
    std::string kind;
    std::vector<std::string> argv;
};

// Test hook: while set, nothing is started; the hook is called instead and
// its answer is the call's result. Reset with an empty function.
using ShellLaunchHook = std::function<int(const ShellLaunch&)>;
void SetShellLaunchHook(ShellLaunchHook hook);

// Splits a command line into words the way a command line is read on
// Windows: blanks separate words, double quotes group them, backslashes
// before a quote escape it. No other character is special.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

}  // namespace win32

// The desktop session that programs started for the user belong to. When the
// process runs as root, that is the invoking user (SUDO_UID with SUDO_USER,
// else PKEXEC_UID), not root: the browser and the file associations are
// theirs.
namespace win32::desktop {

struct User {
    bool switchUser = false;     // true when started programs must drop to uid/gid
    bool noDesktopUser = false;  // root with no invoking user: start nothing
    unsigned uid = 0;
    unsigned gid = 0;
    std::vector<unsigned> groups;
    std::string name;
    std::string home;
};

User CurrentDesktopUser();

// A graphical session to show a page in: an X display or a Wayland socket.
bool HasGraphicalSession();

// $XDG_CONFIG_HOME, $XDG_DATA_HOME and the system directory lists for the
// desktop user (the invoking user's own defaults when switching from root).
std::vector<std::string> ConfigDirs(const User& user);
std::vector<std::string> DataDirs(const User& user);

}  // namespace win32::desktop
