// The user interface's resources: the dialog template, the logo, the window
// icon, the manifest and the version record. They are built once, in the
// binary layouts a resource section holds (little-endian, UTF-16 texts).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "res/resources.h"

namespace res {
namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void PutText(Bytes& b, const char* text) {   // ASCII as UTF-16, zero-terminated
    for (const char* p = text; *p; ++p) Put16(b, static_cast<uint8_t>(*p));
    Put16(b, 0);
}
void Align4(Bytes& b) {
    while (b.size() % 4) b.push_back(0);
}
void Set16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// --- dialog 102: extended template

struct ControlRow {
    uint32_t id;
    uint32_t style;
    int16_t x, y, cx, cy;
    int classAtom;          // 0x82 static, or 0 for the class name below
    const char* className;
    const char* text;
};

constexpr uint32_t kChild = 0x40000000, kVisible = 0x10000000, kBorder = 0x00800000, kGroup = 0x00020000;

constexpr ControlRow kControls[] = {
    //  id    style                                  x    y    cx   cy   atom  class                text
    {1004, kChild | 0x7 /* black frame */,           7,   7,   15,  13,  0x82, nullptr,             ""},
    {1001, kChild | kVisible | kBorder,              7,   124, 342, 13,  0,    "msctls_progress32", ""},
    {1002, kChild | kVisible | kGroup | 0x0 /*left*/, 50, 109, 57,  10,  0x82, nullptr,             "..."},
    {1003, kChild | kVisible | kGroup | 0x2 /*right*/, 7, 109, 37,  10,  0x82, nullptr,             "Scanning"},
};

Bytes DialogTemplate() {
    Bytes b;
    Put16(b, 1);            // version
    Put16(b, 0xFFFF);       // extended template
    Put32(b, 0);            // help id
    Put32(b, 0x00040000);   // application window
    Put32(b, 0x90800048);   // popup, visible, thin border, shell font
    Put16(b, static_cast<uint32_t>(std::size(kControls)));
    Put16(b, 0);            // x
    Put16(b, 0);            // y
    Put16(b, 356);          // width in dialog units
    Put16(b, 144);          // height
    Put16(b, 0);            // no menu
    Put16(b, 0);            // the dialog class
    Put16(b, 0);            // no caption text
    Put16(b, 8);            // point size
    Put16(b, 0);            // default weight
    b.push_back(0);         // not italic
    b.push_back(1);         // default character set
    PutText(b, "MS Shell Dlg");
    for (const ControlRow& c : kControls) {
        Align4(b);
        Put32(b, 0);   // help id
        Put32(b, 0);   // extended style
        Put32(b, c.style);
        Put16(b, static_cast<uint16_t>(c.x));
        Put16(b, static_cast<uint16_t>(c.y));
        Put16(b, static_cast<uint16_t>(c.cx));
        Put16(b, static_cast<uint16_t>(c.cy));
        Put32(b, c.id);
        if (c.classAtom) {
            Put16(b, 0xFFFF);
            Put16(b, static_cast<uint32_t>(c.classAtom));
        } else {
            PutText(b, c.className);
        }
        PutText(b, c.text);
        Put16(b, 0);   // no creation data
    }
    return b;
}

// --- bitmap 131: the logo, 512 x 157, 8 bits per pixel with a colour table

constexpr int kLogoWidth = 512;
constexpr int kLogoHeight = 157;

// Palette layout: 0..191 the background ramp, 192..207 the chip's greys,
// 208..239 the accent ramp, 254 the text shadow, 255 white.
void LogoPalette(uint8_t palette[256][3]) {
    for (int i = 0; i < 192; ++i) {   // deep blue to sea green
        palette[i][0] = static_cast<uint8_t>(18 + i * (28 - 18) / 191);
        palette[i][1] = static_cast<uint8_t>(32 + i * (112 - 32) / 191);
        palette[i][2] = static_cast<uint8_t>(70 + i * (118 - 70) / 191);
    }
    for (int i = 0; i < 16; ++i) {
        uint8_t g = static_cast<uint8_t>(40 + i * 12);
        palette[192 + i][0] = palette[192 + i][1] = palette[192 + i][2] = g;
    }
    for (int i = 0; i < 32; ++i) {    // amber to gold
        palette[208 + i][0] = static_cast<uint8_t>(230 + i * 25 / 31);
        palette[208 + i][1] = static_cast<uint8_t>(120 + i * 90 / 31);
        palette[208 + i][2] = static_cast<uint8_t>(20 + i * 40 / 31);
    }
    for (int i = 240; i < 254; ++i) palette[i][0] = palette[i][1] = palette[i][2] = 0;
    palette[254][0] = 8;
    palette[254][1] = 14;
    palette[254][2] = 30;
    palette[255][0] = palette[255][1] = palette[255][2] = 255;
}

// Block letters, 5 x 7 cells, one text row per line.
struct Glyph {
    char letter;
    const char* rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'K', {"X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X"}},
    {'E', {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"}},
    {'L', {"X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"}},
    {'O', {".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."}},
    {'R', {"XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X"}},
    {'P', {"XXXX.", "X...X", "X...X", "XXXX.", "X....", "X....", "X...."}},
    {'T', {"XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "..X.."}},
};

class Canvas {
public:
    Canvas() : pixels_(static_cast<size_t>(kLogoWidth) * kLogoHeight, 0) {}
    void Set(int x, int y, uint8_t index) {
        if (x >= 0 && y >= 0 && x < kLogoWidth && y < kLogoHeight) pixels_[static_cast<size_t>(y) * kLogoWidth + x] = index;
    }
    uint8_t Get(int x, int y) const { return pixels_[static_cast<size_t>(y) * kLogoWidth + x]; }
    void Fill(int x, int y, int w, int h, uint8_t index) {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) Set(i, j, index);
    }
    void Text(const char* text, int x, int y, int scale, uint8_t index) {
        for (const char* p = text; *p; ++p, x += 6 * scale) {
            const Glyph* g = std::find_if(std::begin(kGlyphs), std::end(kGlyphs), [&](const Glyph& gl) { return gl.letter == *p; });
            if (g == std::end(kGlyphs)) continue;
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (g->rows[row][col] == 'X') Fill(x + col * scale, y + row * scale, scale, scale, index);
        }
    }

private:
    std::vector<uint8_t> pixels_;
};

Canvas DrawLogo() {
    Canvas c;
    // Background: a diagonal ramp.
    for (int y = 0; y < kLogoHeight; ++y)
        for (int x = 0; x < kLogoWidth; ++x) c.Set(x, y, static_cast<uint8_t>((x * 191 / 511) * 3 / 4 + (y * 191 / 156) / 4));
    // A chip with pins on all four sides and an amber core.
    const int chipX = 28, chipY = 34, chipSize = 88;
    for (int i = 0; i < 7; ++i) {
        int at = chipY + 8 + i * 11;
        c.Fill(chipX - 10, at, 10, 5, 204);
        c.Fill(chipX + chipSize, at, 10, 5, 204);
        c.Fill(chipX + 8 + i * 11, chipY - 10, 5, 10, 204);
        c.Fill(chipX + 8 + i * 11, chipY + chipSize, 5, 10, 204);
    }
    c.Fill(chipX, chipY, chipSize, chipSize, 194);
    c.Fill(chipX + 4, chipY + 4, chipSize - 8, chipSize - 8, 197);
    for (int j = 0; j < 40; ++j)
        for (int i = 0; i < 40; ++i) c.Set(chipX + 24 + i, chipY + 24 + j, static_cast<uint8_t>(208 + (i + j) * 31 / 78));
    // The name with a soft shadow, and the tool's role below it.
    c.Text("KELO", 153, 27, 10, 254);
    c.Text("KELO", 150, 24, 10, 255);
    c.Text("REPORTER", 152, 112, 4, 254);
    c.Text("REPORTER", 151, 111, 4, 232);
    // A thin accent rule between them.
    c.Fill(150, 100, 340, 3, 220);
    return c;
}

void PutInfoHeader(Bytes& b, int width, int height, int bits, uint32_t colours, uint32_t imageSize) {
    Put32(b, 40);
    Put32(b, static_cast<uint32_t>(width));
    Put32(b, static_cast<uint32_t>(height));
    Put16(b, 1);
    Put16(b, static_cast<uint32_t>(bits));
    Put32(b, 0);           // uncompressed
    Put32(b, imageSize);
    Put32(b, 2835);        // 72 dots per inch
    Put32(b, 2835);
    Put32(b, colours);
    Put32(b, 0);
}

Bytes LogoBitmap() {
    Bytes b;
    PutInfoHeader(b, kLogoWidth, kLogoHeight, 8, 256, kLogoWidth * kLogoHeight);
    uint8_t palette[256][3] = {};
    LogoPalette(palette);
    for (auto& entry : palette) {   // stored blue, green, red, reserved
        b.push_back(entry[2]);
        b.push_back(entry[1]);
        b.push_back(entry[0]);
        b.push_back(0);
    }
    Canvas logo = DrawLogo();
    for (int row = kLogoHeight - 1; row >= 0; --row)   // bottom-up; 512 needs no row padding
        for (int x = 0; x < kLogoWidth; ++x) b.push_back(logo.Get(x, row));
    return b;
}

// --- icon 128: one 16 x 16 image of 32 bits per pixel

Bytes IconImage() {
    Bytes b;
    PutInfoHeader(b, 16, 32, 32, 0, 16 * 16 * 4);   // the height counts the mask as well
    for (int row = 15; row >= 0; --row) {
        for (int x = 0; x < 16; ++x) {
            bool pin = (row == 0 || row == 15 || x == 0 || x == 15) && ((x + row) % 3 == 1);
            bool edge = row == 1 || row == 14 || x == 1 || x == 14;
            bool core = row >= 5 && row <= 10 && x >= 5 && x <= 10;
            bool inside = row >= 1 && row <= 14 && x >= 1 && x <= 14;
            uint32_t argb = 0;
            if (core) argb = 0xFFF0A030;
            else if (edge) argb = 0xFF202830;
            else if (inside) argb = 0xFF1C6E76;
            else if (pin) argb = 0xFFB0B0B0;
            Put32(b, argb);
        }
    }
    for (int row = 0; row < 16; ++row) Put32(b, 0);   // mask: alpha decides
    return b;
}

Bytes IconGroup(uint32_t imageSize) {
    Bytes b;
    Put16(b, 0);   // reserved
    Put16(b, 1);   // icons
    Put16(b, 1);   // one image
    b.push_back(16);
    b.push_back(16);
    b.push_back(0);   // no colour table
    b.push_back(0);
    Put16(b, 1);      // planes
    Put16(b, 32);     // bits per pixel
    Put32(b, imageSize);
    Put16(b, 1);      // the image is icon 1
    return b;
}

// --- manifest 1 and 129

constexpr char kManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
    "  <description>Qerd</description>\r\n"
    "  <compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">\r\n"
    "    <application>\r\n"
    "      <supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>\r\n"   // Vista
    "      <supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>\r\n"   // 7
    "      <supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>\r\n"   // 8
    "      <supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>\r\n"   // 8.1
    "      <supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>\r\n"   // 10
    "    </application>\r\n"
    "  </compatibility>\r\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\r\n"
    "    <security>\r\n"
    "      <requestedPrivileges>\r\n"
    "        <requestedExecutionLevel level=\"highestAvailable\" uiAccess=\"false\"/>\r\n"
    "      </requestedPrivileges>\r\n"
    "    </security>\r\n"
    "  </trustInfo>\r\n"
    "</assembly>\r\n";

// --- version 1: 1.0.5.1

// One block of the version record: length, value length, type, key, value,
// children, each part aligned to four bytes.
struct VersionBlock {
    const char* key;
    Bytes value;
    bool text;
    std::vector<VersionBlock> children;
};

Bytes TextValue(const char* text) {
    Bytes b;
    PutText(b, text);
    return b;
}

Bytes Serialize(const VersionBlock& block) {
    Bytes b;
    Put16(b, 0);   // length, set below
    Put16(b, static_cast<uint32_t>(block.text ? block.value.size() / 2 : block.value.size()));
    Put16(b, block.text ? 1 : 0);
    PutText(b, block.key);
    Align4(b);
    b.insert(b.end(), block.value.begin(), block.value.end());
    for (const VersionBlock& child : block.children) {
        Align4(b);
        Bytes c = Serialize(child);
        b.insert(b.end(), c.begin(), c.end());
    }
    Set16(b, 0, static_cast<uint32_t>(b.size()));
    return b;
}

Bytes VersionRecord() {
    Bytes fixed;
    Put32(fixed, 0xFEEF04BD);   // signature
    Put32(fixed, 0x00010000);   // structure version
    Put32(fixed, 0x00010000);   // file version 1.0
    Put32(fixed, 0x00050001);   //              .5.1
    Put32(fixed, 0x00010000);   // product version 1.0
    Put32(fixed, 0x00050001);   //                 .5.1
    Put32(fixed, 0x3F);         // flags mask
    Put32(fixed, 0);            // flags
    Put32(fixed, 0x00040004);   // 32-bit Windows NT
    Put32(fixed, 1);            // an application
    Put32(fixed, 0);
    Put32(fixed, 0);            // no date
    Put32(fixed, 0);
    Bytes translation;
    Put16(translation, 1036);   // the program's language
    Put16(translation, 1200);   // Unicode
    VersionBlock strings{"040c04b0", {}, true,
                         {{"FileVersion", TextValue("1.0.5.1"), true, {}},
                          {"ProductVersion", TextValue("1.0.5.1"), true, {}}}};
    VersionBlock root{"VS_VERSION_INFO",
                      fixed,
                      false,
                      {{"StringFileInfo", {}, true, {strings}},
                       {"VarFileInfo", {}, true, {{"Translation", translation, false, {}}}}}};
    return Serialize(root);
}

struct Table {
    Bytes dialog = DialogTemplate();
    Bytes logo = LogoBitmap();
    Bytes icon = IconImage();
    Bytes iconGroup = IconGroup(static_cast<uint32_t>(icon.size()));
    Bytes version = VersionRecord();
    std::vector<Entry> entries;

    Table() {
        const auto* manifest = reinterpret_cast<const uint8_t*>(kManifest);
        entries = {
            {kTypeDialog, 102, dialog.data(), dialog.size()},
            {kTypeBitmap, 131, logo.data(), logo.size()},
            {kTypeIcon, 1, icon.data(), icon.size()},
            {kTypeGroupIcon, 128, iconGroup.data(), iconGroup.size()},
            {kTypeManifest, 1, manifest, sizeof kManifest - 1},
            {kTypeManifest, 129, manifest, sizeof kManifest - 1},
            {kTypeVersion, 1, version.data(), version.size()},
        };
    }
};

}  // namespace

Group UserInterface() {
    static const Table table;
    return {table.entries.data(), table.entries.size()};
}

}  // namespace res
