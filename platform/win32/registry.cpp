// The registry view of the ".htm" association. The desktop's default handler
// for text/html comes from the mimeapps.list files (user first, then the
// system's), its command from the handler's .desktop entry; both are read
// when a value is queried, so a changed default shows at once.
#include "platform/win32/registry.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32/errors.h"
#include "platform/win32/handles.h"
#include "platform/win32/modules.h"
#include "platform/win32/shell.h"

namespace win32 {
namespace {

// An open key of the HKEY_CLASSES_ROOT view. It records only where the key lies; DefaultValue
// works out the value again at each query.
class RegistryKey : public KernelObject {
public:
    HKEY root = nullptr;
    std::string path;  // below the root, '\' separated, no leading separator
};

// A key that owns a fixed set of values, made by NewValueKey. ResolveKey does not accept it, so
// nothing can be opened below it and RegQueryValueA answers ERROR_INVALID_HANDLE for it.
class ValueKey : public KernelObject {
public:
    std::map<std::string, RegistryValue> values;  // by lower-case name
};

std::string Lower(std::string s) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 can become.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    // Without this test a blank string would make substr throw, since npos lies past its end.
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// The value of key in [section] of a desktop-style ini file, or "".
std::string IniValue(const std::string& file, const std::string& section, const std::string& key) {
    std::ifstream in(file);
    if (!in) return "";
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[') {
            // Each header line sets this anew, so the wanted section ends at the next header.
            inSection = line == "[" + section + "]";
            continue;
        }
        if (!inSection) continue;
        const size_t eq = line.find('=');
        // The line is split at the first '=', so a value may contain more of them: "Exec=env A=1
        // app %u" gives "env A=1 app %u". The first matching key wins, even when its value is
        // empty.
        if (eq != std::string::npos && Trim(line.substr(0, eq)) == key) return Trim(line.substr(eq + 1));
    }
    return "";
}

// A desktop id names a file; it must not climb out of the applications folder.
bool IsPlainDesktopId(const std::string& id) {
    // ".desktop" has 8 characters, so 9 demands at least one before it. The length test has to
    // come first, or size() - 8 could wrap below zero.
    if (id.size() < 9 || id.size() > 200 || id.compare(id.size() - 8, 8, ".desktop") != 0) return false;
    for (char c : id) {
        const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return id[0] != '.';
}

std::string DesktopFile(const desktop::User& user, const std::string& id) {
    if (!IsPlainDesktopId(id)) return "";
    // The directories are tried in the order given, so an entry in an earlier one hides the same
    // id in a later one. Opening the file is the test that it exists and can be read.
    for (const auto& dir : desktop::DataDirs(user)) {
        const std::string file = dir + "/applications/" + id;
        std::ifstream probe(file);
        if (probe) return file;
    }
    return "";
}

// The default handler of a type: the first listed id that is installed.
std::string DefaultHandler(const desktop::User& user, const std::string& type) {
    std::vector<std::string> lists;
    // The order of this list is the precedence: all configuration directories come before any data
    // directory, and within a data directory mimeapps.list comes before defaults.list.
    for (const auto& dir : desktop::ConfigDirs(user)) lists.push_back(dir + "/mimeapps.list");
    for (const auto& dir : desktop::DataDirs(user)) {
        lists.push_back(dir + "/applications/mimeapps.list");
        lists.push_back(dir + "/applications/defaults.list");
    }
    for (const auto& list : lists) {
        const std::string ids = IniValue(list, "Default Applications", type);
        std::stringstream ss(ids);
        std::string id;
        // With "a.desktop;b.desktop;" and only b installed, the answer is b.desktop. When no id of
        // a list is installed, the search goes on with the next list.
        while (std::getline(ss, id, ';')) {
            id = Trim(id);
            if (!id.empty() && !DesktopFile(user, id).empty()) return id;
        }
    }
    return "";
}

// The handler's Exec line as a command with the address as "%1": the first
// file or address field code becomes "%1", the other field codes go.
std::string HandlerCommand(const desktop::User& user, const std::string& id) {
    const std::string file = DesktopFile(user, id);
    if (file.empty()) return "";
    const std::string exec = IniValue(file, "Desktop Entry", "Exec");
    std::string command;
    bool placed = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        // A '%' at the very end has no code after it and is copied as it stands.
        if (exec[i] != '%' || i + 1 >= exec.size()) {
            command.push_back(exec[i]);
            continue;
        }
        const char code = exec[++i];
        if (code == '%') {
            command.push_back('%');
        } else if (code == 'u' || code == 'U' || code == 'f' || code == 'F') {
            if (!placed) {
                // An odd number of quotes so far means the field code sits inside quotes, and
                // adding more would close them early. Both app %u and app "%u" therefore become
                // app "%1".
                const bool inQuotes = std::count(command.begin(), command.end(), '"') % 2 == 1;
                command += inQuotes ? "%1" : "\"%1\"";
                placed = true;
            }
        }
        // %i, %c, %k and the deprecated codes are dropped.
    }
    command = Trim(command);
    // This has to precede the next step: a handler without an Exec line would otherwise yield a
    // command made of the address alone.
    if (command.empty()) return "";
    // A command with no address field still has to receive the address, so app becomes app "%1".
    if (!placed) command += " \"%1\"";
    return command;
}

bool IsPredefined(HKEY key) {
    return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_USERS;
}

// Joins a key path and a subkey, dropping separators at both ends of the subkey: "\.htm\" below an
// empty base gives ".htm". A null subkey means the base itself.
std::string JoinPath(const std::string& base, const char* sub) {
    std::string tail = sub != nullptr ? sub : "";
    while (!tail.empty() && tail.front() == '\\') tail.erase(tail.begin());
    while (!tail.empty() && tail.back() == '\\') tail.pop_back();
    if (base.empty()) return tail;
    if (tail.empty()) return base;
    return base + "\\" + tail;
}

// Resolves a key to its default value. Answers false when the key does not
// exist in the view.
bool DefaultValue(HKEY root, const std::string& path, std::string& value) {
    if (root != HKEY_CLASSES_ROOT) return false;
    const desktop::User user = desktop::CurrentDesktopUser();
    // The lower-case copy is for comparing only. The desktop id is later cut from the original
    // path, because it names a file and file names may depend on case.
    const std::string lower = Lower(path);
    if (lower == ".htm" || lower == ".html") {
        value = DefaultHandler(user, "text/html");
        return !value.empty();
    }
    // The web protocol's handler: the desktop's handler of http addresses,
    // else its handler of web pages.
    if (lower == "http\\shell\\open\\command") {
        // This key is tested before the general suffix below, which it also matches; there "http"
        // would be taken for a desktop id and refused.
        std::string id = DefaultHandler(user, "x-scheme-handler/http");
        if (id.empty()) id = DefaultHandler(user, "text/html");
        value = id.empty() ? "" : HandlerCommand(user, id);
        return !value.empty();
    }
    const std::string suffix = "\\shell\\open\\command";
    // Something must stand before the 19 characters of the suffix: "a.desktop\shell\open\command"
    // has 28, which leaves the id "a.desktop".
    if (lower.size() > suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0) {
        value = HandlerCommand(user, path.substr(0, path.size() - suffix.size()));
        return !value.empty();
    }
    // Keys in between, such as "a.desktop\shell", do not exist in the view, so a command key has
    // to be opened by its whole path.
    return false;
}

// Turns a handle and a subkey into a root and a path below it. It checks only the handle, not
// whether the resulting key exists; a handle that is neither a predefined root nor a RegistryKey
// answers false.
bool ResolveKey(HKEY key, const char* subKey, HKEY& root, std::string& path) {
    if (IsPredefined(key)) {
        root = key;
        path = JoinPath("", subKey);
        return true;
    }
    auto opened = LookupHandleAs<RegistryKey>(key);
    if (!opened) return false;
    root = opened->root;
    path = JoinPath(opened->path, subKey);
    return true;
}

// RegQueryValueExA's size rules: no buffer asks the size; a buffer too
// small gets ERROR_MORE_DATA and the size, and nothing is copied.
LONG CopyBytes(const void* value, DWORD needed, BYTE* data, DWORD* size) {
    // size must not be null here; the callers see to that.
    if (data == nullptr) {
        *size = needed;
        return ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    // An empty value may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (needed) std::memcpy(data, value, needed);
    *size = needed;
    return ERROR_SUCCESS;
}

LONG QueryValueKey(const ValueKey& key, LPCSTR valueName, LPDWORD type, LPBYTE data, LPDWORD size) {
    // A null name looks up the empty name, the default value. The keys of the map are already
    // lower case, so only the asked name is converted.
    auto it = key.values.find(Lower(valueName != nullptr ? valueName : ""));
    if (it == key.values.end()) return ERROR_FILE_NOT_FOUND;
    if (size == nullptr && data != nullptr) return ERROR_INVALID_PARAMETER;
    // Written before the size check, so a caller that gets ERROR_MORE_DATA already knows the type.
    if (type != nullptr) *type = it->second.type;
    if (size == nullptr) return ERROR_SUCCESS;
    // The stored bytes are copied as they are, with no zero added, so a string value has to carry
    // its own.
    return CopyBytes(it->second.data.data(), static_cast<DWORD>(it->second.data.size()), data, size);
}

LONG CopyValue(const std::string& value, BYTE* data, DWORD* size) {
    // The closing zero counts as part of the value: "a.desktop" needs 10 bytes.
    return CopyBytes(value.c_str(), static_cast<DWORD>(value.size() + 1), data, size);
}

}  // namespace
}  // namespace win32

using namespace win32;

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, DWORD desired, PHKEY result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    HKEY root = nullptr;
    std::string path;
    if (!ResolveKey(key, subKey, root, path)) return ERROR_INVALID_HANDLE;
    if (root == HKEY_LOCAL_MACHINE) {
        const auto& keys = machine::Current().env.localMachineKeys;
        // The whole path is looked up in lower case, so the machine's map must hold its keys that
        // way.
        auto found = keys.find(Lower(path));
        if (found == keys.end()) return ERROR_FILE_NOT_FOUND;
        std::map<std::string, RegistryValue> values;
        // The values are copied into the new key, so an open key keeps what the machine held at
        // this moment.
        for (const auto& [name, value] : found->second) values[name] = RegistryValue{value.type, value.data};
        *result = NewValueKey(std::move(values));
        return ERROR_SUCCESS;
    }
    std::string ignored;
    // A key exists when it has a default value, so opening works the value out and discards it. A
    // later query computes it again and can still answer ERROR_FILE_NOT_FOUND if the handler has
    // gone.
    if (!DefaultValue(root, path, ignored)) return ERROR_FILE_NOT_FOUND;
    auto opened = std::make_shared<RegistryKey>();
    opened->root = root;
    opened->path = path;
    *result = static_cast<HKEY>(NewHandle(opened));
    return ERROR_SUCCESS;
}

LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, LONG* size) {
    HKEY root = nullptr;
    std::string path;
    if (!ResolveKey(key, subKey, root, path)) return ERROR_INVALID_HANDLE;
    if (size == nullptr && data != nullptr) return ERROR_INVALID_PARAMETER;
    std::string value;
    if (!DefaultValue(root, path, value)) return ERROR_FILE_NOT_FOUND;
    // A negative size counts as 0; cast directly, it would become a huge buffer length.
    DWORD n = size != nullptr && *size > 0 ? static_cast<DWORD>(*size) : 0;
    const LONG status = CopyValue(value, reinterpret_cast<BYTE*>(data), &n);
    // Also done after ERROR_MORE_DATA, so the caller learns how much room to provide.
    if (size != nullptr) *size = static_cast<LONG>(n);
    return status;
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
    // Keys with their own values are tried first, because ResolveKey would reject such a handle.
    if (auto valueKey = LookupHandleAs<ValueKey>(key)) return QueryValueKey(*valueKey, valueName, type, data, size);
    HKEY root = nullptr;
    std::string path;
    if (!ResolveKey(key, nullptr, root, path)) return ERROR_INVALID_HANDLE;
    // Only the default value (no name) exists in this view.
    if (valueName != nullptr && valueName[0] != '\0') return ERROR_FILE_NOT_FOUND;
    if (size == nullptr && data != nullptr) return ERROR_INVALID_PARAMETER;
    std::string value;
    if (!DefaultValue(root, path, value)) return ERROR_FILE_NOT_FOUND;
    if (type != nullptr) *type = REG_SZ;
    if (size == nullptr) return ERROR_SUCCESS;
    return CopyValue(value, data, size);
}

LONG RegCloseKey(HKEY key) {
    // Predefined roots are constants and not handles from NewHandle, so there is nothing to
    // release.
    if (IsPredefined(key)) return ERROR_SUCCESS;
    // The type is checked before the release, so a handle of another kind, such as a token, is
    // refused and stays open.
    if ((!LookupHandleAs<RegistryKey>(key) && !LookupHandleAs<ValueKey>(key)) || !ReleaseHandle(key))
        return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}

HKEY win32::NewValueKey(std::map<std::string, RegistryValue> values) {
    auto key = std::make_shared<ValueKey>();
    // Names that differ only in case fall together and the last in map order stays: of "Name" and
    // "name" it is the value of "name".
    for (auto& [name, value] : values) key->values[Lower(name)] = std::move(value);
    return static_cast<HKEY>(NewHandle(key));
}

// The Reg functions can be found through GetProcAddress only by the rows added here.
void win32::exports::Registry(ExportTable& table) {
    //               module      name                function                    since
    table.push_back({"advapi32", "RegOpenKeyExA", KELO_PROC(RegOpenKeyExA), kAnyVersion});
    table.push_back({"advapi32", "RegQueryValueA", KELO_PROC(RegQueryValueA), kAnyVersion});
    table.push_back({"advapi32", "RegQueryValueExA", KELO_PROC(RegQueryValueExA), kAnyVersion});
    table.push_back({"advapi32", "RegCloseKey", KELO_PROC(RegCloseKey), kAnyVersion});
}
