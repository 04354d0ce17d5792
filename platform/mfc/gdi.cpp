// Device contexts, fonts, bitmaps, brushes and icons, drawn with Cairo.
#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "platform/mfc/internal.h"
#include "res/resources.h"

namespace {

// Decodes bitmap and icon resources into 32-bit pixels and draws fills, text and image copies
// through Cairo. A resource passes through DecodeDib and ends up either on a CBitmap's Cairo image
// surface or in the icon table. Drawing needs a context with a surface attached, by selecting a
// bitmap or by the window setup behind CPaintDC and CClientDC; until then the drawing calls do
// nothing or answer 0 or FALSE. Handles come from one shared counter, and the tables that map them
// back to contexts, fonts and icons share one mutex.
std::atomic<uintptr_t> g_nextGdiHandle{0x2000};

// Guards the three tables below, not the objects they point to. It is held just for a lookup,
// insert or erase.
std::mutex g_gdiMutex;
// Contexts and fonts are borrowed pointers: their owners enter them here and take them out again
// on release or destruction. Icons are owned by value, and nothing here erases one.
std::map<HDC, CDC*> g_contexts;
std::map<HGDIOBJ, CFont*> g_fonts;
std::map<HICON, mfc::IconImage> g_icons;

// Steps of 4 from 0x2000 give 0x2000, 0x2004 and so on. Contexts, fonts, bitmaps, brushes and
// icons all draw from this counter, so a handle of one kind does not match one of another.
void* NewGdiHandle() { return reinterpret_cast<void*>(g_nextGdiHandle.fetch_add(4)); }

// Assembles little-endian values byte by byte, so the data may start at any alignment. The top
// byte is widened to unsigned before its shift, because shifting it by 24 as an int could reach
// the sign bit.
uint32_t U32(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void SetSource(cairo_t* cr, COLORREF c) {
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

// A device-independent bitmap (header, colour table, rows padded to four
// bytes, bottom-up unless the height is negative) decoded to 32-bit pixels.
// An AND mask below the image (icons) is ignored; alpha comes from 32-bit
// pixels only. Answers false for anything malformed.
bool DecodeDib(const uint8_t* data, size_t size, bool icon, int& width, int& height, std::vector<uint32_t>& argb) {
    if (size < 40) return false;
    uint32_t headerSize = U32(data);
    if (headerSize < 40 || headerSize > size) return false;
    int32_t w = static_cast<int32_t>(U32(data + 4));
    int32_t h = static_cast<int32_t>(U32(data + 8));
    uint16_t bpp = U16(data + 14);
    uint32_t compression = U32(data + 16);
    uint32_t coloursUsed = U32(data + 32);
    if (icon) h /= 2;   // the stored height counts the mask as well
    // Capping both sides at 16384 keeps the size products below from overflowing. Only
    // uncompressed images pass.
    if (w <= 0 || h == 0 || w > 16384 || std::abs(h) > 16384 || compression != 0) return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return false;
    size_t paletteCount = 0;
    if (bpp <= 8) {
        // A zero colour count means the full table for the depth, for example 16 entries at 4
        // bits.
        paletteCount = coloursUsed ? coloursUsed : (1u << bpp);
        if (paletteCount > (1u << bpp)) return false;
    }
    size_t paletteOffset = headerSize;
    size_t pixelOffset = paletteOffset + paletteCount * 4;
    // Rounds each row up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32
    // gives 4 words, so 16 bytes.
    size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
    int rows = std::abs(h);
    // The first test must come first: it keeps size - pixelOffset from wrapping below zero.
    // Together they guarantee that every row read in the loop lies inside the data.
    if (pixelOffset > size || stride * static_cast<size_t>(rows) > size - pixelOffset) return false;
    width = w;
    height = rows;
    argb.assign(static_cast<size_t>(w) * rows, 0);
    for (int row = 0; row < rows; ++row) {
        // With a positive height the first stored row is the bottom one, so in a 10-row image row
        // 0 lands at y = 9.
        int y = h > 0 ? rows - 1 - row : row;
        const uint8_t* line = data + pixelOffset + stride * static_cast<size_t>(row);
        for (int x = 0; x < w; ++x) {
            uint32_t pixel = 0;
            if (bpp <= 8) {
                size_t bit = static_cast<size_t>(x) * bpp;
                // The leftmost pixel sits in the highest bits of a byte. At 4 bits, x = 0 shifts
                // by 4 and takes the high half; x = 1 has bit = 4, shifts by 0 and takes the low
                // half.
                unsigned index = (line[bit / 8] >> (8 - bpp - (bit % 8))) & ((1u << bpp) - 1);
                // A table may be shorter than the depth allows, such as 10 colours at 4 bits;
                // index 12 then becomes opaque black instead of reading past the table.
                if (index < paletteCount) {
                    const uint8_t* q = data + paletteOffset + index * 4;
                    // Table entries are stored blue, green, red, so q[2] is the red byte and the
                    // result is 0xAARRGGBB, the layout Cairo's 32-bit formats use.
                    pixel = 0xFF000000u | (q[2] << 16) | (q[1] << 8) | q[0];
                } else {
                    pixel = 0xFF000000u;
                }
            } else if (bpp == 24) {
                const uint8_t* q = line + x * 3;
                pixel = 0xFF000000u | (q[2] << 16) | (q[1] << 8) | q[0];
            } else {
                const uint8_t* q = line + x * 4;
                pixel = (static_cast<uint32_t>(q[3]) << 24) | (q[2] << 16) | (q[1] << 8) | q[0];
            }
            argb[static_cast<size_t>(y) * w + x] = pixel;
        }
    }
    return true;
}

// The common Windows interface faces map to the generic sans-serif family, compared without regard
// to case. Any other name goes to Cairo as it is, and the family bits count only when the name is
// empty. The answer may point into the font's own m_face, so it holds only while the font lives
// unchanged.
const char* FamilyOf(const CFont* font) {
    if (!font) return "sans-serif";
    static const char* const kSans[] = {"MS Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif", "Tahoma", "Arial", "Segoe UI"};
    for (const char* name : kSans) {
        if (strcasecmp(font->m_face, name) == 0) return "sans-serif";
    }
    if (font->m_face[0]) return font->m_face;
    switch (font->m_pitchAndFamily & 0xF0) {
    case FF_ROMAN: return "serif";
    case FF_MODERN: return "monospace";
    default: return "sans-serif";
    }
}

// Selects the font into Cairo. A positive height is the cell height
// (ascent plus descent), a negative one the character height (the em).
void ApplyFont(cairo_t* cr, const CFont* font) {
    cairo_select_font_face(cr, FamilyOf(font), font && font->m_italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           font && font->m_weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    // No font, or a height of 0, falls back to a 13-pixel character height.
    int height = font ? font->m_height : -13;
    if (height == 0) height = -13;
    if (height < 0) {
        cairo_set_font_size(cr, -height);
        return;
    }
    cairo_set_font_size(cr, height);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    double cell = fe.ascent + fe.descent;
    // Cairo sizes by the em, so the first setting is only a probe, scaled to make the cell match.
    // For a height of 24 whose cell measures 28, the size becomes 24 * 24 / 28, about 20.6.
    if (cell > 0) cairo_set_font_size(cr, height * height / cell);
}

}  // namespace

// --- GDI objects

CGdiObject::~CGdiObject() = default;

// Release runs while m_hObject is still set, because CFont needs the handle as its table key. A
// second call finds null and answers FALSE.
BOOL CGdiObject::DeleteObject() {
    if (!m_hObject) return FALSE;
    Release();
    m_hObject = nullptr;
    return TRUE;
}

// The call has to be made here: once the base destructor runs, the virtual Release no longer
// reaches CFont's version and the table would keep a dangling pointer.
CFont::~CFont() { DeleteObject(); }

BOOL CFont::CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic, BYTE underline,
                       BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision, BYTE quality,
                       BYTE pitchAndFamily, LPCSTR faceName) {
    // Drops the table entry of an earlier handle, so the same object can be created again.
    DeleteObject();
    m_height = height;
    m_weight = weight == FW_DONTCARE ? FW_NORMAL : weight;
    m_italic = italic != 0;
    m_pitchAndFamily = pitchAndFamily;
    std::memset(m_face, 0, sizeof m_face);
    // Copies at most 31 characters; the cleared buffer supplies the terminating zero for longer
    // names.
    if (faceName) std::strncpy(m_face, faceName, sizeof m_face - 1);
    m_hObject = NewGdiHandle();
    std::lock_guard<std::mutex> lock(g_gdiMutex);
    g_fonts[m_hObject] = this;
    return TRUE;
}

BOOL CFont::CreatePointFont(int pointSizeTenths, LPCSTR faceName, int weight) {
    // Points at 96 dots per inch, rounded, as a character height.
    int pixels = (pointSizeTenths * 96 + 360) / 720;
    // Eight points arrive as 80: (7680 + 360) / 720 gives 11, passed as -11.
    return CreateFont(-pixels, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                      DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, faceName);
}

void CFont::Release() {
    std::lock_guard<std::mutex> lock(g_gdiMutex);
    g_fonts.erase(m_hObject);
}

CBitmap::~CBitmap() { DeleteObject(); }

BOOL CBitmap::LoadBitmap(UINT resourceId) {
    DeleteObject();
    const res::Entry* entry = res::Find(res::kTypeBitmap, static_cast<int>(resourceId));
    if (!entry) return FALSE;
    int w = 0, h = 0;
    std::vector<uint32_t> pixels;
    if (!DecodeDib(entry->data, entry->size, false, w, h, pixels)) return FALSE;
    if (!CreateBitmap(w, h)) return FALSE;
    // Cairo requires a flush before its pixels are written directly and a dirty mark afterwards,
    // or it may work from stale contents.
    cairo_surface_flush(m_surface);
    unsigned char* data = cairo_image_surface_get_data(m_surface);
    int stride = cairo_image_surface_get_stride(m_surface);
    // Copies row by row because Cairo chooses the surface's stride. The RGB24 format ignores the
    // top byte, so alpha from a 32-bit bitmap has no effect.
    for (int y = 0; y < h; ++y) std::memcpy(data + y * stride, &pixels[static_cast<size_t>(y) * w], static_cast<size_t>(w) * 4);
    cairo_surface_mark_dirty(m_surface);
    return TRUE;
}

BOOL CBitmap::CreateBitmap(int width, int height) {
    DeleteObject();
    if (width <= 0 || height <= 0) return FALSE;
    m_surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    // Cairo reports failure through a status on a non-null error surface, so a null test would not
    // catch it.
    if (cairo_surface_status(m_surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(m_surface);
        m_surface = nullptr;
        return FALSE;
    }
    m_hObject = NewGdiHandle();
    return TRUE;
}

int CBitmap::GetBitmap(BITMAP* out) const {
    if (!out || !m_surface) return 0;
    *out = BITMAP{0,
                  cairo_image_surface_get_width(m_surface),
                  cairo_image_surface_get_height(m_surface),
                  cairo_image_surface_get_stride(m_surface),
                  1,
                  32,
                  nullptr};
    return static_cast<int>(sizeof(BITMAP));
}

void CBitmap::Release() {
    if (m_surface) cairo_surface_destroy(m_surface);
    m_surface = nullptr;
}

// Brushes have no Release of their own; the handle only marks the brush as created, and the colour
// is all that drawing uses.
BOOL CBrush::CreateSolidBrush(COLORREF colour) {
    DeleteObject();
    m_colour = colour;
    m_hObject = NewGdiHandle();
    return TRUE;
}

// --- device contexts

CDC::CDC() {
    m_hDC = reinterpret_cast<HDC>(NewGdiHandle());
    std::lock_guard<std::mutex> lock(g_gdiMutex);
    g_contexts[m_hDC] = this;
}

CDC::~CDC() {
    // Ends drawing before the handle is withdrawn from the table.
    ReleaseCairo();
    std::lock_guard<std::mutex> lock(g_gdiMutex);
    g_contexts.erase(m_hDC);
}

CDC* CDC::FromHandle(HDC hdc) {
    std::lock_guard<std::mutex> lock(g_gdiMutex);
    auto it = g_contexts.find(hdc);
    return it == g_contexts.end() ? nullptr : it->second;
}

// Only the Cairo context is destroyed. m_surface is a borrowed pointer, and the context drops the
// reference it took itself.
void CDC::ReleaseCairo() {
    if (m_cr) cairo_destroy(m_cr);
    m_cr = nullptr;
    m_surface = nullptr;
}

// Replaces any earlier target; a null surface leaves the context unable to draw. The translation
// comes before the clip, so the clip rectangle is read in the caller's coordinates, not those of
// the surface.
void CDC::AttachSurface(_cairo_surface* surface, int originX, int originY, const RECT* clip) {
    ReleaseCairo();
    if (!surface) return;
    m_surface = surface;
    m_originX = originX;
    m_originY = originY;
    m_cr = cairo_create(surface);
    cairo_set_antialias(m_cr, CAIRO_ANTIALIAS_NONE);
    cairo_translate(m_cr, originX, originY);
    if (clip) {
        cairo_rectangle(m_cr, clip->left, clip->top, RectWidth(*clip), RectHeight(*clip));
        cairo_clip(m_cr);
    }
}

// The argument is not used. The context has no target until a bitmap is selected into it.
BOOL CDC::CreateCompatibleDC(CDC*) {
    ReleaseCairo();
    m_bitmap = nullptr;
    return TRUE;
}

// Lets go of the target, bitmap and font, but the handle stays findable through FromHandle until
// the destructor runs.
BOOL CDC::DeleteDC() {
    ReleaseCairo();
    m_bitmap = nullptr;
    m_font = nullptr;
    return TRUE;
}

CFont* CDC::SelectObject(CFont* font) {
    CFont* old = m_font;
    m_font = font;
    return old;
}

// The bitmap is borrowed and must outlive its selection, since BitBlt reads it through m_bitmap.
// Selecting null, or a bitmap without a surface, leaves nothing to draw on.
CBitmap* CDC::SelectObject(CBitmap* bitmap) {
    CBitmap* old = m_bitmap;
    m_bitmap = bitmap;
    ReleaseCairo();
    if (bitmap && bitmap->m_surface) AttachSurface(bitmap->m_surface, 0, 0, nullptr);
    return old;
}

COLORREF CDC::SetTextColor(COLORREF colour) {
    COLORREF old = m_textColour;
    m_textColour = colour;
    return old;
}

COLORREF CDC::SetBkColor(COLORREF colour) {
    COLORREF old = m_bkColour;
    m_bkColour = colour;
    return old;
}

int CDC::SetBkMode(int mode) {
    int old = m_bkMode;
    m_bkMode = mode;
    return old;
}

void CDC::FillSolidRect(LPCRECT rect, COLORREF colour) {
    if (rect) FillSolidRect(rect->left, rect->top, RectWidth(*rect), RectHeight(*rect), colour);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF colour) {
    // Like the system call, it leaves the colour as the background colour.
    m_bkColour = colour;
    // The background colour has already changed by now, even when nothing gets drawn.
    if (!m_cr || cx <= 0 || cy <= 0) return;
    SetSource(m_cr, colour);
    cairo_rectangle(m_cr, x, y, cx, cy);
    cairo_fill(m_cr);
}

int CDC::FillRect(LPCRECT rect, CBrush* brush) {
    if (!m_cr || !rect || !brush) return 0;
    // FillSolidRect overwrites the background colour, which a brush fill must leave alone, so it
    // is put back afterwards.
    COLORREF keep = m_bkColour;
    FillSolidRect(rect, brush->m_colour);
    m_bkColour = keep;
    return 1;
}

int CDC::DrawText(LPCSTR text, int count, LPRECT rect, UINT format) {
    if (!m_cr || !text || !rect) return 0;
    std::string line = count < 0 ? std::string(text) : std::string(text, static_cast<size_t>(count));
    // One line: a line break ends what is drawn.
    if (size_t cut = line.find_first_of("\r\n"); cut != std::string::npos) line.resize(cut);
    // Antialiasing, font, clip and source colour set below all end with the matching restore; a
    // return in between would leave them on the context.
    cairo_save(m_cr);
    cairo_set_antialias(m_cr, CAIRO_ANTIALIAS_DEFAULT);
    ApplyFont(m_cr, m_font);
    cairo_font_extents_t fe;
    cairo_font_extents(m_cr, &fe);
    cairo_text_extents_t te;
    cairo_text_extents(m_cr, line.c_str(), &te);
    double lineHeight = fe.ascent + fe.descent;
    int width = RectWidth(*rect);
    int height = RectHeight(*rect);
    double x = rect->left;
    if (format & DT_CENTER) {
        // Centring uses the advance width: text 41 wide in a rectangle from 0 to 100 starts at
        // 29.5, floored to 29 below.
        x = rect->left + (width - te.x_advance) / 2.0;
    } else if (format & DT_RIGHT) {
        x = rect->right - te.x_advance;
    }
    double top = rect->top;
    // Vertical placement takes effect only together with DT_SINGLELINE; otherwise text starts at
    // the top.
    if ((format & DT_SINGLELINE) && (format & DT_VCENTER)) {
        top = rect->top + (height - lineHeight) / 2.0;
    } else if ((format & DT_SINGLELINE) && (format & DT_BOTTOM)) {
        top = rect->bottom - lineHeight;
    }
    x = std::floor(x);
    top = std::floor(top);
    cairo_rectangle(m_cr, rect->left, rect->top, width, height);
    cairo_clip(m_cr);
    // Opaque mode fills only the box behind the text, not the whole rectangle.
    if (m_bkMode == OPAQUE) {
        SetSource(m_cr, m_bkColour);
        cairo_rectangle(m_cr, x, top, te.x_advance, lineHeight);
        cairo_fill(m_cr);
    }
    SetSource(m_cr, m_textColour);
    // Cairo places text by its baseline, so the ascent is added to the top edge.
    cairo_move_to(m_cr, x, top + std::round(fe.ascent));
    cairo_show_text(m_cr, line.c_str());
    cairo_restore(m_cr);
    return static_cast<int>(std::ceil(lineHeight));
}

BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* source, int xSource, int ySource, DWORD rop) {
    if (!m_cr || !source || rop != SRCCOPY) return FALSE;
    // A memory context is read from its selected bitmap, a window context from its attached
    // surface.
    _cairo_surface* from = source->m_bitmap ? source->m_bitmap->m_surface : source->m_surface;
    if (!from || width <= 0 || height <= 0) return FALSE;
    cairo_save(m_cr);
    // Replaces the destination pixels instead of blending over them.
    cairo_set_operator(m_cr, CAIRO_OPERATOR_SOURCE);
    // Shifts the source so that (xSource, ySource) falls on (x, y): with x = 10 and xSource = 4
    // the image starts at 6, and its column 4 lands at 10.
    cairo_set_source_surface(m_cr, from, x - xSource, y - ySource);
    cairo_rectangle(m_cr, x, y, width, height);
    cairo_fill(m_cr);
    cairo_restore(m_cr);
    return TRUE;
}

CPaintDC::CPaintDC(CWnd* window) : m_hWnd(window ? window->m_hWnd : nullptr) {
    bool erase = false;
    {
        // The lock ends with this block because the erase message below runs a window procedure,
        // which must not happen under the table lock. Clearing the flags before painting lets an
        // invalidation that arrives meanwhile survive for the next paint.
        std::lock_guard<std::mutex> lock(mfc::TableMutex());
        if (mfc::WindowRec* rec = mfc::FindLocked(m_hWnd)) {
            erase = rec->erase;
            rec->dirty = false;
            rec->erase = false;
        }
    }
    mfc::PrepareWindowDC(*this, m_hWnd);
    m_ps.hdc = m_hDC;
    ::GetClientRect(m_hWnd, &m_ps.rcPaint);
    // Sent only after the context is prepared, since the handler draws through this handle. An
    // answer of 0 means the background was not erased, and fErase passes that on to the painter.
    if (erase) m_ps.fErase = mfc::CallWindow(m_hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(m_hDC), 0) == 0;
}

CPaintDC::~CPaintDC() = default;

// Unlike CPaintDC, this leaves the dirty and erase flags alone and sends no erase message.
CClientDC::CClientDC(CWnd* window) { mfc::PrepareWindowDC(*this, window ? window->m_hWnd : nullptr); }

// --- framework side

namespace mfc {

// The lock covers only the lookup, so the caller must make sure the font outlives its use of the
// pointer.
CFont* FontFromHandle(HGDIOBJ handle) {
    std::lock_guard<std::mutex> lock(g_gdiMutex);
    auto it = g_fonts.find(handle);
    return it == g_fonts.end() ? nullptr : it->second;
}

// The pointer stays valid after the lock is released: map elements do not move on insertion, and
// icons are not erased.
const IconImage* FindIcon(HICON icon) {
    std::lock_guard<std::mutex> lock(g_gdiMutex);
    auto it = g_icons.find(icon);
    return it == g_icons.end() ? nullptr : &it->second;
}

// An icon group names its images; the first one is used.
HICON LoadIconResource(int groupId) {
    const res::Entry* group = res::Find(res::kTypeGroupIcon, groupId);
    // Requires the 6-byte group header and one 14-byte entry, type 1 for icons and a count above
    // zero.
    if (!group || group->size < 6 + 14 || U16(group->data + 2) != 1 || U16(group->data + 4) == 0) return nullptr;
    // The image id is the last field of the first entry, at byte 18.
    int imageId = U16(group->data + 6 + 12);
    const res::Entry* image = res::Find(res::kTypeIcon, imageId);
    if (!image) return nullptr;
    IconImage icon;
    if (!DecodeDib(image->data, image->size, true, icon.width, icon.height, icon.argb)) return nullptr;
    HICON handle = reinterpret_cast<HICON>(NewGdiHandle());
    // Decoding is finished by now, so the lock is held just for the insert.
    std::lock_guard<std::mutex> lock(g_gdiMutex);
    g_icons[handle] = std::move(icon);
    return handle;
}

}  // namespace mfc
