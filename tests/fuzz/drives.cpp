// What drives answer: the `skdump --save` pages a simulated drive is made of
// (IDENTIFY DEVICE, SMART data, thresholds, status) and the NVMe Identify
// Controller page, through the storage interface's whole identification on a
// simulated machine, and its decoders on their own. The first byte picks:
//   0  an ATA drive on SATA whose blob is the rest;
//   1  a drive behind a USB bridge (every bridge kind) with that blob;
//   2  an NVMe drive whose Identify Controller page is the rest (zero past
//      its end; the SMART log is the bytes after the first 4096).
#include <sys/stat.h>

#include <fstream>

#include "platform/machine/sim/drives.h"
#include "sdk/storage/storage_interface.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void CheckText(const char* text) {
    if (text && strnlen(text, 512) == 512) fuzz::FuzzFail("a drive text is not terminated");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        std::string d = fuzz::ScratchDir() + "/drives";
        if (mkdir(d.c_str(), 0700) != 0) fuzz::FuzzFail("mkdir");
        return d;
    }();
    fuzz::Bytes in(data, size);
    const int kind = in.Byte() % 3;
    std::vector<uint8_t> bytes = in.Rest();

    std::string drive;
    if (kind == 2) {
        std::vector<uint8_t> page(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(bytes.size(), 4096)));
        page.resize(4096, 0);
        std::vector<uint8_t> smart(bytes.size() > 4096 ? bytes.begin() + 4096 : bytes.end(), bytes.end());
        Write(dir + "/id-ctrl.bin", page);
        Write(dir + "/smart-log.bin", smart);
        drive = R"({"bus": "nvme", "nvme_identify": "id-ctrl.bin", "nvme_smart": "smart-log.bin"})";
        CStorageInterface decoder(0, 0, 0);
        CDrive d(0);
        decoder.DecodeNVMeIdentify(&d, page.data());
        CheckText(d.model);
        CheckText(d.serialNumber);
        CheckText(d.firmware);
    } else {
        machine::sim::SkBlob blob;
        if (!machine::sim::ParseSkBlob(bytes, &blob)) return 0;
        // A blob may lack IDENTIFY (a drive that answers only SMART), never
        // hold a part of it.
        if (!blob.identify.empty()) {
            if (blob.identify.size() != 512) fuzz::FuzzFail("a blob was taken with a part of an IDENTIFY page");
            CStorageInterface decoder(0, 0, 0);
            CDrive d(0);
            decoder.DecodeIdentify(&d, blob.identify.data());
            CheckText(d.model);
            CheckText(d.serialNumber);
            CheckText(d.firmware);
        }
        Write(dir + "/d.skblob", bytes);
        drive = kind == 0 ? R"({"bus": "sata", "blob": "d.skblob"})"
                          : R"({"bus": "usb", "blob": "d.skblob", "bridges": [4, 5, 6]})";
    }
    {
        std::ofstream json(dir + "/machine.json", std::ios::trunc);
        json << "{\"drives\": [" << drive << "]}";
    }
    std::string error;
    auto m = machine::LoadProfile(dir, &error);
    if (!m) return 0;
    machine::SetCurrent(std::move(m));
    ZARVOSDK::DeleteInstance();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    root->CreateStorageInterface(0, 0, STORAGE_FLAG_READ_SLEEPING | STORAGE_FLAG_USB_BRIDGES);
    if (CStorageInterface* storage = root->GetStorageInterface())
        for (int i = 0; i < storage->GetDriveCount(); ++i) {
            CDrive* d = storage->GetDrive(i);
            CheckText(d->model);
            CheckText(d->serialNumber);
            CheckText(d->firmware);
        }
    ZARVOSDK::DeleteInstance();
    machine::SetCurrent(nullptr);
    return 0;
}
