// The program's resource table: what a Windows program carries in its
// resource section. Entries are compiled in from the files of this folder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace res {

// Resource types by number, as Windows numbers them.
enum : int {
    kTypeCursor = 1,
    kTypeBitmap = 2,
    kTypeIcon = 3,
    kTypeDialog = 5,
    kTypeRcData = 10,
    kTypeGroupIcon = 14,
    kTypeVersion = 16,
    kTypeManifest = 24,
};

struct Entry {
    int type;                 // one of the numbered types above
    int id;                   // resource number
    const uint8_t* data;
    size_t size;
};

// The whole table, or null when (type, id) is not in it.
const Entry* Find(int type, int id);

// Each room of this folder contributes its entries through one of these.
struct Group {
    const Entry* entries;
    size_t count;
};
Group DriverImages();     // driver_images.cpp: the driver image descriptors 106 to 111
Group UserInterface();    // ui.cpp: dialog 102, bitmap 131, icon 128, manifest, version

}  // namespace res
