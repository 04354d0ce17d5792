#include "tests/support/profile_dir.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "sdk/driver/kmdriver.h"

namespace testsupport {

std::string MakeProfileDir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (!mkdtemp(buffer.data())) return "";
    return buffer.data();
}

void RemoveTree(const std::string& path) {
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string child = path + "/" + name;
            if (e->d_type == DT_DIR)
                RemoveTree(child);
            else
                unlink(child.c_str());
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

CKMDriver* StartDriver(const std::string& base, std::string* error) {
    auto* driver = new CKMDriver;
    // The application carries its driver images as resources 106 on.
    for (int i = 0; i < DRIVER_IMAGE_COUNT; ++i) driver->imageResources[i] = 106 + i;
    int code = 0;
    int started = driver->Init(base.c_str(), &code, 1);
    // The driver lock is machine-wide: another host test, of this suite or
    // of another tree, may hold it for its whole run. Init gives up after
    // its own time-out; a test waits for the other one to end.
    for (int attempt = 0; !started && code == static_cast<int>(WAIT_TIMEOUT) && attempt < 30; ++attempt)
        started = driver->Init(base.c_str(), &code, 1);
    if (!started) {
        if (error) *error = "driver Init failed: " + std::to_string(code);
        delete driver;
        return nullptr;
    }
    if (!driver->Lock(&code, 5000)) {
        if (error) *error = "driver Lock failed: " + std::to_string(code);
        driver->Shutdown(1, 1);
        delete driver;
        return nullptr;
    }
    return driver;
}

void StopDriver(CKMDriver* driver) {
    if (!driver) return;
    driver->Unlock();
    driver->Shutdown(1, 1);
    delete driver;
}

}  // namespace testsupport
