#include "tests/support/sim_machine.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"

namespace simtest {
namespace {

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

}  // namespace

std::string TestData(const std::string& relative) { return std::string(KELO_TESTDATA_DIR) + "/" + relative; }

SimMachine::SimMachine(const std::string& machineJson, const std::map<std::string, std::string>& files) {
    char pattern[] = "/tmp/kelo-core-XXXXXX";
    if (!mkdtemp(pattern)) {
        error_ = "mkdtemp failed";
        return;
    }
    dir_ = pattern;
    std::ofstream(dir_ + "/machine.json") << machineJson;
    for (const auto& [name, content] : files) {
        size_t slash = name.rfind('/');
        if (slash != std::string::npos) mkdir((dir_ + "/" + name.substr(0, slash)).c_str(), 0700);
        std::ofstream out(dir_ + "/" + name, std::ios::binary);
        if (!content.empty() && content[0] == '@') {
            std::ifstream in(content.substr(1), std::ios::binary);
            out << in.rdbuf();
        } else {
            out << content;
        }
    }
    ZARVOSDK::DeleteInstance();
    auto m = machine::LoadProfile(dir_, &error_);
    if (!m) return;
    machine_ = m.get();
    machine::SetCurrent(std::move(m));
}

SimMachine::~SimMachine() {
    ZARVOSDK::DeleteInstance();
    if (driver_) {
        driver_->Unlock();
        driver_->Shutdown(1, 1);
        delete driver_;
    }
    if (machine_) machine::SetCurrent(nullptr);
    if (!dir_.empty()) RemoveTree(dir_);
}

bool SimMachine::StartDriver() {
    if (!machine_) return false;
    auto* driver = new CKMDriver;
    for (int i = 0; i < DRIVER_IMAGE_COUNT; ++i) driver->imageResources[i] = 106 + i;
    int code = 0;
    std::string base = machine_->env.tempDir.empty() ? dir_ : machine_->env.tempDir;
    if (!driver->Init(base.c_str(), &code, 1)) {
        error_ = "driver Init failed: " + std::to_string(code);
        delete driver;
        return false;
    }
    if (!driver->Lock(&code, 5000)) {
        error_ = "driver Lock failed: " + std::to_string(code);
        driver->Shutdown(1, 1);
        delete driver;
        return false;
    }
    driver_ = driver;
    ZARVOSDK::GetInstance()->SetDriver(driver_);
    return true;
}

}  // namespace simtest
