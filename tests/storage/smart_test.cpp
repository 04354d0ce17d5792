// SMART attributes and NVMe health into the drive's attribute table and
// sensors: every public drive blob compared with the raw bytes skdump
// prints for it, the decoders' edge cases, the paths per bus, and the gate
// that keeps a sleeping drive asleep.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/core/sensor.h"
#include "tests/storage/drive_machine.h"

namespace {

using drivetest::CallsOf;
using drivetest::DriveMachine;
using storage::Get32;

// Collects the base names of the .skblob files, so one name leads to both the blob and its
// .skdump.txt. readdir promises no order, hence the sort, which keeps the test's traces in a
// stable sequence. A directory that can't be opened gives an empty list, which the caller's
// minimum count turns into a failure.
std::vector<std::string> BlobNames() {
    std::vector<std::string> names;
    if (DIR* d = opendir(drivetest::DrivesDir().c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            // The suffix is 7 characters long. Requiring more than 7 keeps size() - 7 from
            // wrapping on short names and drops a file called just ".skblob".
            if (n.size() > 7 && n.compare(n.size() - 7, 7, ".skblob") == 0) names.push_back(n.substr(0, n.size() - 7));
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The attribute rows of skdump's table: id and the Raw column's six bytes
// (printed byte 0 first).
struct Row {
    int id;
    std::vector<uint8_t> raw;
};

// Skips everything up to the "ID#" header, then takes rows until the first line that doesn't start
// with a number or has no full raw column. A missing file gives no rows, which the caller asserts
// against.
std::vector<Row> ReadSkdump(const std::string& path) {
    std::vector<Row> rows;
    std::ifstream in(path);
    std::string line;
    bool table = false;
    while (std::getline(in, line)) {
        if (line.rfind("ID#", 0) == 0) {
            table = true;
            continue;
        }
        if (!table) continue;
        std::istringstream words(line);
        int id = 0;
        if (!(words >> id)) break;
        size_t at = line.find(" 0x");
        // The match " 0x" is 3 characters and six bytes take 12 hex digits, so a complete column
        // needs 15 characters from the match on.
        if (at == std::string::npos || at + 15 > line.size()) break;
        Row r{id, {}};
        // Byte i is the two digits at 3 + 2 * i after the match: "0x2d0000000000" gives 0x2D
        // first, then five zeros.
        for (int i = 0; i < 6; ++i) r.raw.push_back(uint8_t(std::stoi(line.substr(at + 3 + 2 * size_t(i), 2), nullptr, 16)));
        rows.push_back(r);
    }
    return rows;
}

// The counters use the low four raw bytes, least significant first: 10 27 00 00 is 10000. Bytes 4
// and 5 are ignored. The vector must hold at least four bytes.
uint32_t Raw32(const std::vector<uint8_t>& raw) { return Get32(raw.data()); }

// A blob with the IDENTIFY page of a public drive and the given SMART data.
std::string BlobWithSmart(const std::vector<uint8_t>& smart) {
    machine::sim::SkBlob blob;
    machine::sim::ParseSkBlob(drivetest::ReadBytes(drivetest::DrivesDir() + "/SAMSUNG_HD501LJ--CR100-12.skblob"), &blob);
    std::string out;
    // A blob section is a four-character tag, the payload length in four bytes, then the payload.
    auto add = [&](const char* tag, const std::vector<uint8_t>& data) {
        out.append(tag, 4);
        // The length goes most significant byte first, so 512 is written as 00 00 02 00, the
        // opposite of the byte order inside the SMART data.
        for (int s = 24; s >= 0; s -= 8) out.push_back(char(data.size() >> s));
        out.append(data.begin(), data.end());
    };
    add("IDFY", blob.identify);
    add("SMDT", smart);
    return out;
}

// SMART data with attributes in the given slots: slot, id, raw bytes.
struct Slot {
    // The slot counts from 0, so slot 27 is the 28th entry. Raw bytes start at byte 5 of a 12-byte
    // entry, so more than seven of them would run into the next slot.
    int slot, id;
    std::vector<uint8_t> raw;
};
std::vector<uint8_t> SmartData(const std::vector<Slot>& slots) {
    std::vector<uint8_t> data(512, 0);
    data[0] = 0x10;  // revision
    for (const Slot& s : slots) {
        // Entries of 12 bytes follow the 2-byte revision: slot 3 starts at 2 + 36 = 38 and its raw
        // bytes at 43. Slots not named keep id 0, which marks them empty.
        uint8_t* p = &data[2 + 12 * size_t(s.slot)];
        p[0] = uint8_t(s.id);
        p[1] = 0x03;  // flags
        // The normalised current and worst values. They differ from the raw bytes, so a decoder
        // reading at the wrong offset would show up.
        p[3] = 100;
        p[4] = 99;
        std::copy(s.raw.begin(), s.raw.end(), p + 5);
    }
    return data;
}

// An NVMe SMART / health log with the composite temperature, power cycles
// and power-on hours.
std::string NvmeHealthLog(int kelvin, uint64_t cycles, uint64_t hours) {
    std::string log(512, '\0');
    // The temperature is a 16-bit kelvin value at bytes 1 and 2, low byte first: 310 is 0x0136,
    // stored as 36 01.
    log[1] = char(kelvin & 0xFF);
    log[2] = char(kelvin >> 8);
    for (int i = 0; i < 8; ++i) {
        // Both counters are 16-byte little-endian fields, of which the low eight bytes are filled
        // and the rest stays zero. Hours of 0x100000002 put 2 in byte 128 and 1 in byte 132.
        log[112 + i] = char(cycles >> (8 * i));
        log[128 + i] = char(hours >> (8 * i));
    }
    return log;
}

// Counts over the SDK's own sensor list rather than the drive's pointers, so a sensor registered
// twice under one name shows up as 2.
int SensorsNamed(const char* name) {
    int n = 0;
    CTListIterator<CSensor> it(ZARVOSDK::GetInstance()->GetSensors());
    for (CSensor* s = it.First(); s; s = it.Next()) n += strcmp(s->GetName(), name) == 0;
    return n;
}

// skdump's printed table is the independent reference: each blob is scanned as a simulated drive,
// and the expected ids, raw bytes and sensor values are all worked out from the text rows.
TEST(DriveSmart, EveryPublicBlobAsSkdumpsRawColumn) {
    std::vector<std::string> names = BlobNames();
    // Without a lower bound, a missing or half-filled directory would let the loop below pass
    // while testing little or nothing.
    ASSERT_GE(names.size(), 19u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string base = drivetest::DrivesDir() + "/" + name;
        machine::sim::SkBlob blob;
        ASSERT_TRUE(machine::sim::ParseSkBlob(drivetest::ReadBytes(base + ".skblob"), &blob));
        ASSERT_EQ(blob.smartData.size(), 512u);
        std::vector<Row> rows = ReadSkdump(base + ".skdump.txt");
        ASSERT_FALSE(rows.empty());
        // skdump lists every filled slot of the 30; the drive keeps those of
        // the first 27 (the filled slots of the set are packed from 0).
        size_t seen = 0;
        // The first byte of an entry is its id, and 0 means an empty slot.
        for (int slot = 0; slot < 27; ++slot) seen += blob.smartData[2 + 12 * size_t(slot)] != 0;
        ASSERT_LE(seen, rows.size());
        // Thirty rows mean that all 30 slots are filled, so the first 27 must be full as well.
        if (rows.size() == 30) {
            EXPECT_EQ(seen, 27u);
        }
        // Cuts the rows that come from slots 27 to 29. Trimming at the end is right only because
        // the filled slots are packed from 0, which makes row i match table entry i.
        rows.resize(seen);

        // The "@" value names a file to load, whereas the tests with made-up SMART data pass the
        // blob's bytes themselves.
        DriveMachine m(R"([{"blob": "d.skblob"}])", {{"d.skblob", "@" + base + ".skblob"}});
        ASSERT_TRUE(m.Loaded()) << m.Error();
        CStorageInterface* s = m.Scan();
        ASSERT_EQ(s->GetDriveCount(), 1);
        CDrive* d = s->GetDrive(0);
        ASSERT_NE(d->attributes, nullptr);
        ASSERT_EQ(d->attributeCount, int(seen));
        std::map<int, std::vector<uint8_t>> raw;
        for (size_t i = 0; i < seen; ++i) {
            EXPECT_EQ(d->attributes[i].id, rows[i].id) << "entry " << i;
            EXPECT_EQ(std::vector<uint8_t>(d->attributes[i].raw, d->attributes[i].raw + 6), rows[i].raw) << "entry " << i;
            raw[rows[i].id] = rows[i].raw;
        }
        // Attribute 1 contributes its raw byte 0 alone, and -1 stands for a drive without that
        // attribute.
        EXPECT_EQ(d->readErrorRateRaw, raw.count(1) ? raw[1][0] : -1);
        // An absent attribute must leave the sensor null rather than at zero. The ASSERT in this
        // lambda leaves just the lambda, so the checks after it still run for the same drive.
        auto counter = [&](CCounterSensor* sensor, int id) {
            if (!raw.count(id)) {
                EXPECT_EQ(sensor, nullptr) << "id " << id;
                return;
            }
            ASSERT_NE(sensor, nullptr) << "id " << id;
            // The sensor's raw field is signed. The cast lets counts with the top bit set compare
            // equal to the unsigned reference.
            EXPECT_EQ(uint32_t(sensor->raw), Raw32(raw[id]));
            EXPECT_FLOAT_EQ(sensor->GetValue(), float(Raw32(raw[id])));
        };
        counter(d->powerOnHours, 9);
        counter(d->powerCycleCount, 12);
        auto temperature = [&](CTemperatureSensor* sensor, int id) {
            // A raw byte 0 of zero counts as no reading, the same as a missing attribute.
            if (!raw.count(id) || raw[id][0] == 0) {
                EXPECT_EQ(sensor, nullptr) << "id " << id;
                return;
            }
            ASSERT_NE(sensor, nullptr) << "id " << id;
            int r0 = raw[id][0];
            EXPECT_EQ(sensor->raw, r0);
            // Readings above 200 are taken as tenths of a degree: 250 becomes 25.0, while 200
            // itself would stay 200.
            EXPECT_FLOAT_EQ(sensor->GetValue(), r0 > 200 ? float(r0 * 0.1) : float(r0));
        };
        temperature(d->airFlowTemperature, 190);
        temperature(d->assemblyTemperature, 194);
        // Makes sure real data reaches the zero-byte rule, which the lambda above would otherwise
        // accept unseen.
        if (name.rfind("MCCOE64GEMPP", 0) == 0) {
            EXPECT_TRUE(raw.count(190));  // present with raw byte 0 = 0
            EXPECT_EQ(d->airFlowTemperature, nullptr);
        }
        if (name.rfind("INTEL_", 0) == 0) {
            EXPECT_EQ(d->assemblyTemperature, nullptr);
        }
        // The SDK is a singleton, so it is torn down at the end of each pass. The next drive then
        // starts with a fresh instance and no sensors from this one.
        ZARVOSDK::DeleteInstance();
    }
}

TEST(DriveSmart, DecoderEdgeCases) {
    struct Case {
        const char* what;
        std::vector<Slot> slots;
        float assembly, hours;  // -1: no sensor
        // Counts table entries, not sensors: attribute 194 with raw byte 0 zero is still listed,
        // though it creates no temperature.
        int count;
    };
    // Slot 27 is the first one beyond the 27 that are read, so its attribute is neither listed nor
    // turned into a sensor. In the last row slot 26 is still read, and the two entries close up to
    // a count of 2 despite the gaps.
    const Case cases[] = {
        // what                       slots (slot, id, raw bytes)                         Assembly hours  count
        {"194 raw 2D: 45 degrees",    {{0, 194, {0x2D, 0, 0, 0, 0, 0}}},                  45.0f,   -1,    1},
        {"194 raw 250: 25 degrees",   {{0, 194, {250, 0, 0, 0, 0, 0}}},                   25.0f,   -1,    1},
        {"194 raw byte 0 zero",       {{0, 194, {0, 0x2D, 0, 0, 0, 0}}},                  -1,      -1,    1},
        {"9 raw 10 27: 10000 hours",  {{0, 9, {0x10, 0x27, 0, 0, 0, 0}}},                 -1,      10000, 1},
        {"9 in slot 28 unseen",       {{27, 9, {0x10, 0x27, 0, 0, 0, 0}}},                -1,      -1,    0},
        {"empty slots are skipped",   {{3, 9, {1, 0, 0, 0, 0, 0}}, {26, 194, {30, 0, 0, 0, 0, 0}}}, 30.0f, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriveMachine m(R"([{"blob": "d.skblob"}])", {{"d.skblob", BlobWithSmart(SmartData(c.slots))}});
        ASSERT_TRUE(m.Loaded()) << m.Error();
        CDrive* d = m.Scan()->GetDrive(0);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->attributeCount, c.count);
        if (c.assembly < 0) {
            EXPECT_EQ(d->assemblyTemperature, nullptr);
        } else {
            ASSERT_NE(d->assemblyTemperature, nullptr);
            EXPECT_FLOAT_EQ(d->assemblyTemperature->GetValue(), c.assembly);
            EXPECT_STREQ(d->assemblyTemperature->GetName(), "Assembly");
            EXPECT_EQ(d->assemblyTemperature->GetChannel(), 0u);
        }
        if (c.hours < 0) {
            EXPECT_EQ(d->powerOnHours, nullptr);
        } else {
            ASSERT_NE(d->powerOnHours, nullptr);
            EXPECT_FLOAT_EQ(d->powerOnHours->GetValue(), c.hours);
            EXPECT_STREQ(d->powerOnHours->GetName(), "Power-On-Hours");
        }
        ZARVOSDK::DeleteInstance();
    }
}

// The scan does the first decode and a direct call does the second, with other slots, another
// order and attributes 1 and 12 gone. The table must be rebuilt while the sensors carry on.
TEST(DriveSmart, SecondDecodeReusesSensorsAndRefillsFromTheStart) {
    DriveMachine m(R"([{"blob": "d.skblob"}])",
                   {{"d.skblob", BlobWithSmart(SmartData({{0, 1, {7, 0, 0, 0, 0, 0}}, {1, 9, {5, 0, 0, 0, 0, 0}},
                                                          {2, 12, {3, 0, 0, 0, 0, 0}}, {3, 190, {40, 0, 0, 0, 0, 0}},
                                                          {4, 194, {41, 0, 0, 0, 0, 0}}}))}});
    CStorageInterface* s = m.Scan();
    CDrive* d = s->GetDrive(0);
    ASSERT_EQ(d->attributeCount, 5);
    CSensor* before[] = {d->assemblyTemperature, d->airFlowTemperature, d->powerOnHours, d->powerCycleCount};
    for (CSensor* sensor : before) ASSERT_NE(sensor, nullptr);
    EXPECT_STREQ(d->airFlowTemperature->GetName(), "Air Flow");
    EXPECT_EQ(d->airFlowTemperature->GetChannel(), 2u);
    EXPECT_STREQ(d->powerCycleCount->GetName(), "Power Cycle Count");
    EXPECT_EQ(d->powerCycleCount->GetChannel(), 1u);

    std::vector<uint8_t> again = SmartData({{5, 194, {50, 0, 0, 0, 0, 0}}, {6, 9, {6, 0, 0, 0, 0, 0}},
                                            {7, 190, {42, 0, 0, 0, 0, 0}}});
    // Called on the drive that already has its table and sensors, as a repeated reading would be.
    EXPECT_EQ(s->DecodeSMARTAttributes(again.data(), nullptr, d), 1);
    // Five entries shrink to three. They go to indexes 0 to 2 although they sit in slots 5 to 7,
    // in slot order and not sorted by id.
    EXPECT_EQ(d->attributeCount, 3);
    EXPECT_EQ(d->attributes[0].id, 194);
    EXPECT_EQ(d->attributes[1].id, 9);
    EXPECT_EQ(d->attributes[2].id, 190);
    CSensor* after[] = {d->assemblyTemperature, d->airFlowTemperature, d->powerOnHours, d->powerCycleCount};
    // Includes the power cycle sensor: attribute 12 is missing from the second data, yet its
    // sensor stays in place.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(after[i], before[i]);
    EXPECT_FLOAT_EQ(d->assemblyTemperature->GetValue(), 50.0f);
    // The range spans both decodes, 41 from the scan and 50 from the second call, which works only
    // because the sensor object was kept.
    EXPECT_FLOAT_EQ(d->assemblyTemperature->maximum, 50.0f);
    EXPECT_FLOAT_EQ(d->assemblyTemperature->minimum, 41.0f);
    EXPECT_EQ(SensorsNamed("Assembly"), 1);
    EXPECT_EQ(SensorsNamed("Power-On-Hours"), 1);
    ZARVOSDK::DeleteInstance();
}

TEST(DriveSmart, NVMeHealthLog) {
    struct Case {
        const char* what;
        int kelvin;
        uint64_t cycles, hours;
        float assembly;  // -1: no sensor
    };
    // Celsius is kelvin minus 273, and a result of 0 or below gives no sensor: 310 gives 37, 273
    // gives 0 and so none. The 273 K row still expects hours and cycles, so a missing temperature
    // doesn't discard the log.
    const Case cases[] = {
        // what              kelvin cycles hours              Assembly
        {"310 K: 37 degrees", 310,  12,    5000,              37.0f},
        {"273 K: none",       273,  12,    5000,              -1},
        {"0 K: none",         0,    0,     0,                 -1},
        {"hours above 32 bits", 300, 1,    0x100000002ull,    27.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriveMachine m(R"([{"bus": "nvme", "nvme_identify": "id.bin", "nvme_smart": "log.bin"}])",
                       {{"id.bin", drivetest::NvmeIdentify("S1", "NVMe Model", "FW1")},
                        {"log.bin", NvmeHealthLog(c.kelvin, c.cycles, c.hours)}});
        CDrive* d = m.Scan()->GetDrive(0);
        ASSERT_NE(d, nullptr);
        if (c.assembly < 0) {
            EXPECT_EQ(d->assemblyTemperature, nullptr);
        } else {
            ASSERT_NE(d->assemblyTemperature, nullptr);
            EXPECT_FLOAT_EQ(d->assemblyTemperature->GetValue(), c.assembly);
        }
        // The one row with zero hours has zero cycles too, so this test stands for both counters.
        if (c.hours == 0) {
            EXPECT_EQ(d->powerOnHours, nullptr);
            EXPECT_EQ(d->powerCycleCount, nullptr);
        } else {
            ASSERT_NE(d->powerOnHours, nullptr);
            // The raw field keeps the low 32 bits while the value uses all 64: for 0x100000002
            // hours raw is 2 and the value is about 4294967296.
            EXPECT_EQ(d->powerOnHours->raw, int(uint32_t(c.hours)));
            EXPECT_FLOAT_EQ(d->powerOnHours->GetValue(), float(double(c.hours)));
            ASSERT_NE(d->powerCycleCount, nullptr);
            EXPECT_FLOAT_EQ(d->powerCycleCount->GetValue(), float(c.cycles));
        }
        EXPECT_EQ(d->attributes, nullptr);  // NVMe drives have no ATA attributes
        ZARVOSDK::DeleteInstance();
    }
}

// Which health source each NVMe identify method uses, with the request's
// bytes, and the tests that reject an answer.
TEST(DriveSmart, NVMeHealthPathPerIdentifyMethod) {
    struct Case {
        // How the simulated drive's request paths answer. A path not named here works normally.
        const char* paths;
        int method;
        const char* source;  // "protocol", "security", "miniport", "port", "" none
        bool read;
    };
    // The rows walk down the order of attempts: protocol query, security tunnel, miniport. An
    // all-zero or error-status answer is refused like a failed call. With method 0 the drive is
    // still listed, but its health isn't asked for.
    const Case cases[] = {
        // paths                                                              method source      read
        {R"({})",                                                             1, "protocol", true},
        {R"({"protocol": "fail"})",                                           2, "security", true},
        {R"({"protocol": "fail", "security": "zero"})",                       3, "port",     true},
        {R"({"protocol": "fail", "security": "fail", "miniport": "zero"})",   0, "",         false},
        {R"({"protocol": "fail", "security": "fail", "miniport": "status"})", 0, "",         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths);
        // Index 2 and port 5 differ on purpose: the "SCSI5:" check below would fail if the drive
        // index were used in place of the port.
        DriveMachine m(std::string(R"([{"index": 2, "bus": "nvme", "port": 5, "nvme_identify": "id.bin", )") +
                           R"("nvme_smart": "log.bin", "paths": )" + c.paths + "}]",
                       {{"id.bin", drivetest::NvmeIdentify("S1", "NVMe Model", "FW1")},
                        {"log.bin", NvmeHealthLog(310, 3, 4)}});
        CDrive* d = m.Scan()->GetDrive(0);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->identifyMethod, c.method);
        EXPECT_EQ(d->assemblyTemperature != nullptr, c.read);
        auto log = m.TakeLog();
        // Drops the device number, geometry and mount queries, which the same helper also matches,
        // leaving just the health requests to count.
        std::vector<machine::DriveCall> health;
        for (const auto& call : log)
            if (drivetest::IsVolumeOrHealthCall(call) && call.code != IOCTL_STORAGE_GET_DEVICE_NUMBER &&
                call.code != IOCTL_DISK_GET_DRIVE_GEOMETRY && call.code != FSCTL_IS_VOLUME_MOUNTED)
                health.push_back(call);
        std::string source = c.source;
        if (source.empty()) {
            EXPECT_TRUE(health.empty());
        } else if (source == "protocol") {
            ASSERT_EQ(health.size(), 1u);
            const auto& in = health[0].input;
            EXPECT_EQ(health[0].code, IOCTL_STORAGE_QUERY_PROPERTY);
            // Eight bytes of property id and query type plus 40 of protocol-specific data make 48,
            // and the 4096 bytes behind them take the answer.
            ASSERT_EQ(in.size(), 48u + 4096u);
            EXPECT_EQ(Get32(&in[0]), 49u);   // protocol-specific property
            EXPECT_EQ(Get32(&in[8]), 3u);    // NVMe
            EXPECT_EQ(Get32(&in[12]), 2u);   // log page
            EXPECT_EQ(Get32(&in[16]), 2u);   // SMART / health information
            EXPECT_EQ(Get32(&in[20]), 0u);   // sub-value 0 first
            EXPECT_EQ(Get32(&in[28]), 4096u);
        } else if (source == "security") {
            // The tunnel needs two calls in this order: the first sends the NVMe command as data,
            // the second fetches the log.
            ASSERT_EQ(health.size(), 2u);
            const auto& out = health[0].input;
            const auto& in = health[1].input;
            ASSERT_EQ(out.size(), 68u + 512u);
            // The command block starts at byte 28 of the pass-through header. 0xB5 is SECURITY
            // PROTOCOL OUT and 0xA2 below is SECURITY PROTOCOL IN.
            EXPECT_EQ(std::vector<uint8_t>(out.begin() + 28, out.begin() + 38),
                      std::vector<uint8_t>({0xB5, 0xFE, 0, 0x06, 0, 0, 0, 0, 0, 0x40}));
            EXPECT_EQ(std::vector<uint8_t>(in.begin() + 28, in.begin() + 38),
                      std::vector<uint8_t>({0xA2, 0xFE, 0, 0x06, 0, 0, 0, 0, 0x01, 0}));
            // The payload is the start of an NVMe command: opcode 2 is Get Log Page, and bytes 4
            // to 7 address all namespaces. The comparison covers the whole block, so stray bytes
            // after them would fail.
            std::vector<uint8_t> block(512, 0);
            block[0] = 2;
            for (int i = 4; i < 8; ++i) block[size_t(i)] = 0xFF;
            EXPECT_EQ(std::vector<uint8_t>(out.begin() + 68, out.end()), block);
            EXPECT_EQ(out[8], 0);  // data out
        } else {
            ASSERT_EQ(health.size(), 1u);
            EXPECT_EQ(health[0].code, IOCTL_SCSI_MINIPORT);
            EXPECT_EQ(health[0].device, "SCSI5:");
            const auto& in = health[0].input;
            ASSERT_EQ(in.size(), 152u + 8192u);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&in[4]), 8), "NvmeMini");
            EXPECT_EQ(Get32(&in[12]), 30u);        // time-out
            EXPECT_EQ(Get32(&in[52]), 2u);         // Get Log Page
            EXPECT_EQ(Get32(&in[56]), 0xFFFFFFFFu);  // all namespaces
            // The command starts at byte 52, so this is its dword 10. The low byte is log page 2,
            // and the upper half is the dword count less one: 0x7F means 128 dwords, or 512 bytes.
            EXPECT_EQ(Get32(&in[52 + 40]), 0x7F0002u);
        }
        ZARVOSDK::DeleteInstance();
    }
}

TEST(DriveSmart, SecurityTunnelFailingFallsBackToTheMiniportOnTheDrive) {
    // Identified through the tunnel, whose health log then reads all zero.
    DriveMachine m(R"([{"index": 1, "bus": "nvme", "port": 3, "nvme_identify": "id.bin", "nvme_smart": "log.bin",
                        "paths": {"protocol": "fail"}}])",
                   {{"id.bin", drivetest::NvmeIdentify("S1", "NVMe Model", "FW1")}, {"log.bin", std::string(512, '\0')}});
    CDrive* d = m.Scan()->GetDrive(0);
    ASSERT_EQ(d->identifyMethod, IDENTIFY_NVME_SECURITY);
    EXPECT_EQ(d->assemblyTemperature, nullptr);
    // Identification went through the tunnel, so the single miniport call can only be the health
    // fallback.
    auto mini = CallsOf(m.TakeLog(), IOCTL_SCSI_MINIPORT);
    ASSERT_EQ(mini.size(), 1u);
    EXPECT_EQ(mini[0].device, "PhysicalDrive1");  // the drive handle itself
    const auto& in = mini[0].input;
    ASSERT_EQ(in.size(), 152u + 8192u);
    EXPECT_EQ(Get32(&in[12]), 40u);
    EXPECT_EQ(Get32(&in[52]), 2u);
    EXPECT_EQ(Get32(&in[56]), 0xFFFFFFFFu);
    // The log page alone, with no dword count in the upper half, unlike the request sent to the
    // SCSI port.
    EXPECT_EQ(Get32(&in[52 + 40]), 2u);
}

TEST(DriveSmart, HealthLogRulesPerSource) {
    // Identified by the tunnel or the protocol query; how each source's
    // health answer is taken.
    struct Case {
        // Paths governs the answers while identifying and health those to the later log request,
        // so a path can identify the drive and then fail for its health.
        const char* paths;
        const char* health;
        bool read;
        size_t miniportCalls;
    };
    // After a refused tunnel answer the miniport is tried once, and its own zero or error-status
    // answer ends the attempt. A drive identified by the protocol query has no such fallback,
    // hence 0 calls.
    const Case cases[] = {
        // paths                   health answers                               read  miniport
        {R"({"protocol": "fail"})", R"({"security": "zero"})",                    true,  1},
        {R"({"protocol": "fail"})", R"({"security": "status"})",                  true,  1},
        {R"({"protocol": "fail"})", R"({"security": "fail", "miniport": "status"})", false, 1},
        {R"({"protocol": "fail"})", R"({"security": "zero", "miniport": "zero"})",   false, 1},
        {R"({})",                   R"({"protocol": "fail"})",                    false, 0},
        {R"({})",                   R"({"protocol": "zero"})",                    false, 0},  // a zero log reads 0 K
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.paths) + " " + c.health);
        DriveMachine m(std::string(R"([{"bus": "nvme", "nvme_identify": "id.bin", "nvme_smart": "log.bin", "paths": )") +
                           c.paths + R"(, "health_paths": )" + c.health + "}]",
                       {{"id.bin", drivetest::NvmeIdentify("S1", "NVMe Model", "FW1")},
                        {"log.bin", NvmeHealthLog(310, 3, 4)}});
        ASSERT_TRUE(m.Loaded()) << m.Error();
        CDrive* d = m.Scan()->GetDrive(0);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->assemblyTemperature != nullptr, c.read);
        // The log holds nonzero hours, so temperature and hours must appear or be missing
        // together.
        EXPECT_EQ(d->powerOnHours != nullptr, c.read);
        EXPECT_EQ(CallsOf(m.TakeLog(), IOCTL_SCSI_MINIPORT).size(), c.miniportCalls);
        ZARVOSDK::DeleteInstance();
    }
}

TEST(DriveSmart, AtaAndUsbPaths) {
    const std::string blob = "@" + drivetest::DrivesDir() + "/SAMSUNG_HD501LJ--CR100-12.skblob";
    // The ATA pass-through first; SMART_RCV with its registers when it fails.
    {
        DriveMachine m(R"([{"index": 1, "blob": "d.skblob", "paths": {"ata": "fail"}}])", {{"d.skblob", blob}});
        CDrive* d = m.Scan()->GetDrive(0);
        ASSERT_NE(d, nullptr);
        EXPECT_GT(d->attributeCount, 0);
        auto rcv = CallsOf(m.TakeLog(), SMART_RCV_DRIVE_DATA);
        ASSERT_EQ(rcv.size(), 2u);  // IDENTIFY, then SMART READ DATA
        const auto& in = rcv[1].input;
        EXPECT_EQ(Get32(&in[0]), 512u);
        // Bytes 4 to 11 are the task file and byte 12 is the drive number, 1 from the index above.
        // The first 0xB0 is the device register and the second the SMART command. 0xD0 selects
        // READ DATA, and 0x4F 0xC2 is the signature SMART commands require.
        EXPECT_EQ(std::vector<uint8_t>(in.begin() + 4, in.begin() + 13),
                  std::vector<uint8_t>({0xD0, 1, 1, 0x4F, 0xC2, 0xB0, 0xB0, 0, 1}));
        ZARVOSDK::DeleteInstance();
    }
    // A USB drive through the bridge type it was identified with.
    {
        DriveMachine m(R"([{"bus": "usb", "blob": "d.skblob", "bridges": [5]}])", {{"d.skblob", blob}});
        CDrive* d = m.Scan(STORAGE_FLAG_USB_BRIDGES)->GetDrive(0);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->identifyMethod, IDENTIFY_BRIDGE_DF);
        // Attributes can be present only if the SMART read worked through the bridge as well as
        // the IDENTIFY.
        EXPECT_GT(d->attributeCount, 0);
        ZARVOSDK::DeleteInstance();
    }
}

TEST(DriveSmart, SleepingDriveIsLeftAloneWithoutTheFlag) {
    const std::string blob = "@" + drivetest::DrivesDir() + "/SAMSUNG_HD501LJ--CR100-12.skblob";
    // Both runs use the same standby drive. The flagged one shows that it does have data to give,
    // so the empty fields in the other come from the gate.
    for (bool flag : {false, true}) {
        SCOPED_TRACE(flag);
        DriveMachine m(R"([{"blob": "d.skblob", "power": "standby"}])", {{"d.skblob", blob}});
        CDrive* d = m.Scan(flag ? STORAGE_FLAG_READ_SLEEPING : 0)->GetDrive(0);
        ASSERT_NE(d, nullptr);
        // The power state is known with or without the flag, since it decides whether the rest is
        // asked.
        EXPECT_EQ(d->powerState, 0);
        auto log = m.TakeLog();
        size_t later = size_t(std::count_if(log.begin(), log.end(), drivetest::IsVolumeOrHealthCall));
        if (flag) {
            EXPECT_GT(later, 0u);
            EXPECT_GT(d->attributeCount, 0);
        } else {
            // No volume or health request may reach the drive, and the fields these would fill
            // keep their unset values: -1 for the device number, null lists and size 0.
            EXPECT_EQ(later, 0u);
            EXPECT_EQ(d->attributes, nullptr);
            EXPECT_EQ(d->deviceNumber, -1);
            EXPECT_EQ(d->volumes, nullptr);
            EXPECT_EQ(d->sizeMB, 0);
        }
        ZARVOSDK::DeleteInstance();
    }
}

}  // namespace
