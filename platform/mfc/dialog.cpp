// Modal dialogs from extended dialog templates of the resource table.
#include <optional>

#include "platform/mfc/internal.h"
#include "res/resources.h"

namespace {

// One control as the template stores it; position and size stay in dialog units until MapItem
// converts them.
struct TemplateItem {
    DWORD exStyle = 0;
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::string className;
    std::string text;
};

struct DialogTemplate {
    DWORD exStyle = 0;
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::string title;
    int pointSize = 0;
    int weight = FW_NORMAL;
    bool italic = false;
    std::string face;
    std::vector<TemplateItem> items;
};

// Reads the little-endian template with bounds checks; a truncated or
// malformed template is refused as a whole.
class TemplateReader {
public:
    TemplateReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Word(WORD& out) {
        // Checked before reading, so a failed read leaves pos_ where it was. pos_ may already lie
        // past size_ after AlignDword, and the test refuses that too.
        if (pos_ + 2 > size_) return false;
        out = static_cast<WORD>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return true;
    }
    bool Dword(DWORD& out) {
        WORD lo, hi;
        if (!Word(lo) || !Word(hi)) return false;
        out = static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16);
        return true;
    }
    bool Short(short& out) {
        WORD w;
        if (!Word(w)) return false;
        out = static_cast<short>(w);
        return true;
    }
    bool Byte(BYTE& out) {
        if (pos_ + 1 > size_) return false;
        out = data_[pos_++];
        return true;
    }
    // A zero-terminated UTF-16 text, as UTF-8.
    bool Text(std::string& out) {
        out.clear();
        for (;;) {
            WORD c;
            if (!Word(c)) return false;
            if (c == 0) return true;
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                // Two bytes for units below 0x800: 0x00E9 becomes C3 A9. The branch below writes
                // three, so 0x20AC becomes E2 82 AC.
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
    }
    // Nothing, an ordinal (0xFFFF then the number) or a text.
    bool TextOrOrdinal(std::string& text, int& ordinal) {
        // -1 means that no ordinal was present, which lets callers tell it from a real one, 0
        // included.
        ordinal = -1;
        text.clear();
        WORD first;
        if (pos_ + 2 > size_) return false;
        // The first word is looked at without moving pos_, since it may be the first character of
        // a text that Text must read whole.
        first = static_cast<WORD>(data_[pos_] | (data_[pos_ + 1] << 8));
        if (first == 0) {
            pos_ += 2;
            return true;
        }
        if (first == 0xFFFF) {
            pos_ += 2;
            WORD value;
            if (!Word(value)) return false;
            ordinal = value;
            return true;
        }
        return Text(text);
    }
    bool Skip(size_t n) {
        if (pos_ + n > size_) return false;
        pos_ += n;
        return true;
    }
    // Rounds up relative to the start of the template, not to the memory address: 13 becomes 16,
    // and 16 stays. No bounds check is needed here, because the next read makes it.
    void AlignDword() { pos_ = (pos_ + 3) & ~static_cast<size_t>(3); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Maps the predefined class ordinals to window class names; an unknown one gives an empty name.
const char* AtomClass(int atom) {
    switch (atom) {
    case 0x80: return "Button";
    case 0x81: return "Edit";
    case 0x82: return "Static";
    case 0x83: return "ListBox";
    case 0x84: return "ScrollBar";
    case 0x85: return "ComboBox";
    default: return "";
    }
}

// Reads the fields strictly in stored order, as each variable-length one decides where the next
// begins. Any failed read drops the whole result, so the caller does not see a partly filled
// template.
std::optional<DialogTemplate> ParseTemplate(const uint8_t* data, size_t size) {
    TemplateReader r(data, size);
    DialogTemplate t;
    WORD version, signature, count;
    DWORD helpId;
    std::string ignored;
    int ordinal;
    // Version 1 with signature 0xFFFF marks the extended format; a plain template has a different
    // layout and is refused.
    if (!r.Word(version) || !r.Word(signature) || version != 1 || signature != 0xFFFF) return std::nullopt;
    if (!r.Dword(helpId) || !r.Dword(t.exStyle) || !r.Dword(t.style) || !r.Word(count)) return std::nullopt;
    if (!r.Short(t.x) || !r.Short(t.y) || !r.Short(t.cx) || !r.Short(t.cy)) return std::nullopt;
    // The menu and window class are read just to get past them to the title.
    if (!r.TextOrOrdinal(ignored, ordinal) || !r.TextOrOrdinal(ignored, ordinal) || !r.Text(t.title)) return std::nullopt;
    // The font fields are present only with this style. Reading them without it would consume the
    // first item's bytes.
    if (t.style & DS_SETFONT) {
        WORD points, weight;
        BYTE italic, charset;
        if (!r.Word(points) || !r.Word(weight) || !r.Byte(italic) || !r.Byte(charset) || !r.Text(t.face)) return std::nullopt;
        t.pointSize = points;
        t.weight = weight;
        t.italic = italic != 0;
    }
    for (WORD i = 0; i < count; ++i) {
        // Items start on 4-byte boundaries, and the texts and extra data before them can end off
        // one. Without this step the padding would be read as the help id.
        r.AlignDword();
        TemplateItem item;
        WORD extra;
        int textOrdinal;
        if (!r.Dword(helpId) || !r.Dword(item.exStyle) || !r.Dword(item.style)) return std::nullopt;
        if (!r.Short(item.x) || !r.Short(item.y) || !r.Short(item.cx) || !r.Short(item.cy) || !r.Dword(item.id)) return std::nullopt;
        if (!r.TextOrOrdinal(item.className, ordinal)) return std::nullopt;
        // A class given by name has ordinal -1 and keeps its text.
        if (ordinal >= 0) item.className = AtomClass(ordinal);
        // A text given as an ordinal is dropped, leaving the control's text empty. The last word
        // counts the bytes of creation data, which are skipped.
        if (!r.TextOrOrdinal(item.text, textOrdinal) || !r.Word(extra) || !r.Skip(extra)) return std::nullopt;
        t.items.push_back(std::move(item));
    }
    return t;
}

// Converts the size separately from the position, so controls with equal template sizes get equal
// pixel sizes wherever they stand.
RECT MapItem(short x, short y, short cx, short cy) {
    int left = mfc::DialogUnitsX(x);
    int top = mfc::DialogUnitsY(y);
    return RECT{left, top, left + mfc::DialogUnitsX(cx), top + mfc::DialogUnitsY(cy)};
}

}  // namespace

BEGIN_MESSAGE_MAP(CDialog, CWnd)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog() = default;

INT_PTR CDialog::DoModal() {
    const res::Entry* entry = res::Find(res::kTypeDialog, static_cast<int>(m_nIDTemplate));
    // A dialog that already has a window is refused as well, so one object cannot run two modal
    // loops at once.
    if (!entry || m_hWnd) return -1;
    std::optional<DialogTemplate> t = ParseTemplate(entry->data, entry->size);
    if (!t) return -1;

    // The template gives the client area; a border adds to the window.
    int border = (t->style & WS_BORDER) ? 1 : 0;
    RECT client = MapItem(t->x, t->y, t->cx, t->cy);
    // With a border, a 200 by 100 client area gives a 202 by 102 window.
    RECT rect{client.left, client.top, client.right + 2 * border, client.bottom + 2 * border};
    // Shown only once it is initialised, as the template's visible style asks.
    if (!mfc::CreateWindowRec(t->exStyle, "#32770", t->title.c_str(), t->style & ~WS_VISIBLE, rect, nullptr, 0, this)) return -1;
    if (t->style & DS_SETFONT) {
        // CreatePointFont takes tenths of a point, so 8 points are passed as 80. The font must
        // exist before the loop below hands it to the controls.
        m_font.CreatePointFont(t->pointSize * 10, t->face.c_str(), t->weight);
        SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(m_font.m_hObject), FALSE);
    }
    // A control that cannot be created is passed over; the dialog still opens with the others.
    for (const TemplateItem& item : t->items) {
        HWND control = mfc::CreateWindowRec(item.exStyle, item.className.c_str(), item.text.c_str(),
                                            item.style | WS_CHILD, MapItem(item.x, item.y, item.cx, item.cy), m_hWnd,
                                            static_cast<int>(item.id), nullptr);
        if (control && m_font.m_hObject) ::SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(m_font.m_hObject), FALSE);
    }

    // Cleared before WM_INITDIALOG, because its handler may already call EndDialog; clearing
    // afterwards would lose that request and its result.
    m_ending = false;
    m_result = 0;
    SendMessage(WM_INITDIALOG, 0, 0);
    // A dialog that ended or lost its window while initialising is not shown.
    if ((t->style & WS_VISIBLE) && m_hWnd && !m_ending) ShowWindow(SW_SHOW);

    // The modal loop: messages first, then display events, then painting.
    // Off screen it is the same loop, so the dialog still ends when told to.
    HWND self = m_hWnd;
    while (!m_ending && IsWindow(self)) {
        if (mfc::DispatchOne(self)) continue;
        mfc::PumpDisplayEvents();
        // Display events may have posted messages, such as a key press or a close; these are
        // handled before any painting or waiting.
        if (mfc::DispatchOne(self)) continue;
        if (mfc::PaintPending()) continue;
        mfc::WaitForWork(250);
    }
    // If the window was destroyed without EndDialog, there is no result to report and the answer
    // is -1.
    int result = m_ending ? m_result : -1;
    // The window is gone before the caller sees the result.
    if (IsWindow(self)) ::DestroyWindow(self);
    m_ending = false;
    // Deleted after the window, since the dialog and its controls were given this font.
    m_font.DeleteObject();
    return result;
}

// Records the result and raises the flag, but leaves the window alone: DoModal destroys it after
// its loop sees the flag. The wake-up is there so that a waiting loop need not sit out its 250 ms.
void CDialog::EndDialog(int result) {
    m_result = result;
    m_ending = true;
    mfc::CurrentQueue()->Wake();
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // If the transfer from the controls fails, the dialog stays open with no result set.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

// Skips UpdateData, so invalid input cannot keep the user from cancelling.
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// Supplies the default handling of initialisation, OK and Cancel. A message map entry for
// WM_INITDIALOG or WM_COMMAND takes precedence: the message then goes to CWnd::WindowProc, and the
// matching defaults here do not run. Commands with other ids go there too.
LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG && !FindMessageEntry(WM_INITDIALOG)) return OnInitDialog();
    if (message == WM_COMMAND && !FindMessageEntry(WM_COMMAND)) {
        if (LOWORD(wParam) == IDOK) {
            OnOK();
            return 0;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            OnCancel();
            return 0;
        }
    }
    return CWnd::WindowProc(message, wParam, lParam);
}
