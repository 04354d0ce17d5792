#include "sdk/cpu/brand_number.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/core/utils.h"
#include "sdk/cpu/cpu_thread.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsAlnum(char c) { return IsDigit(c) || IsUpper(c) || (c >= 'a' && c <= 'z'); }
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The brand string without its marks ("(R)", "(TM)", "(tm)"), blanks run
// together and trimmed.
std::string Cleaned(const char* brand) {
    std::string s;
    for (const char* p = brand; *p;) {
        bool mark = false;
        for (const char* m : {"(R)", "(TM)"}) {
            const size_t n = std::strlen(m);
            size_t i = 0;
            while (i < n && p[i] && Lower(p[i]) == Lower(m[i])) ++i;
            if (i == n) {
                p += n;
                mark = true;
                break;
            }
        }
        if (mark) continue;
        // "AMD-K6tm", "MediaGXtm": the mark glued to the end of a word.
        if (p[0] == 't' && p[1] == 'm' && !s.empty() && IsAlnum(s.back()) && !IsAlnum(p[2])) {
            p += 2;
            continue;
        }
        if (*p == ' ' || *p == '\t') {
            if (!s.empty() && s.back() != ' ') s += ' ';
        } else {
            s += *p;
        }
        ++p;
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Where the row's text ends in `s`, found at a word start and ending where
// a word ends ("i7" in "i7-4770K", not "Core" in "CoreT"); npos when it is
// not there.
size_t FindWord(const std::string& s, const char* text) {
    const size_t n = std::strlen(text);
    if (n == 0) return std::string::npos;
    for (size_t at = 0; at + n <= s.size(); ++at) {
        if (at > 0 && s[at - 1] != ' ') continue;
        size_t i = 0;
        while (i < n && Lower(s[at + i]) == Lower(text[i])) ++i;
        if (i < n) continue;
        const size_t end = at + n;
        if (end == s.size() || !IsAlnum(text[n - 1]) || !IsAlnum(s[end])) return end;
    }
    return std::string::npos;
}

int Digits(const std::string& w) {
    int n = 0;
    for (char c : w) n += IsDigit(c);
    return n;
}

bool IsClock(const std::string& w) {
    for (size_t i = 0; i + 1 < w.size(); ++i)
        if (Lower(w[i]) == 'h' && Lower(w[i + 1]) == 'z') return true;
    for (size_t i = 1; i + 1 < w.size(); ++i)
        if (w[i] == '.' && IsDigit(w[i - 1]) && IsDigit(w[i + 1])) return true;
    return false;
}

bool IsCoreCount(const std::string& w) {
    std::string l;
    for (char c : w) l += Lower(c);
    return l.find("-core") != std::string::npos;
}

bool OnlyZeros(const std::string& w) { return w.find_first_not_of('0') == std::string::npos; }

// The bytes a maker's model number is written with.
bool Writable(const std::string& w) {
    for (char c : w)
        if (!IsAlnum(c) && c != '-' && c != '+' && c != '/' && c != '_' && c != '.') return false;
    return true;
}

bool IsFiller(const std::string& w) {
    for (const char* f : {"CPU", "APU", "SOC"})
        if (w == f) return true;
    return false;
}

// "PRO", "HX", "M" before a number; AMD's "X2" to "X8" core counts.
bool IsPrefix(const std::string& w) {
    if (w.size() == 2 && w[0] == 'X' && IsDigit(w[1])) return true;
    if (w.empty() || w.size() > 3 || IsFiller(w)) return false;
    for (char c : w)
        if (!IsUpper(c)) return false;
    return true;
}

// "v3"; "HE", "SE", "TWKR".
bool IsTrailer(const std::string& w) {
    if (w.size() >= 2 && w[0] == 'v' && Digits(w) == static_cast<int>(w.size()) - 1) return true;
    if (w.size() < 2 || w.size() > 4 || IsFiller(w)) return false;
    for (char c : w)
        if (!IsUpper(c)) return false;
    return true;
}

// The words after `from`, up to the clock: blanks and commas part them.
std::vector<std::string> WordsAfter(const std::string& s, size_t from) {
    std::vector<std::string> words;
    std::string w;
    for (size_t i = from; i <= s.size(); ++i) {
        const char c = i < s.size() ? s[i] : ' ';
        if (c == '@') break;
        if (c == ' ' || c == ',') {
            if (!w.empty()) words.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    if (!w.empty()) words.push_back(w);
    if (!words.empty() && words[0][0] == '-') words[0].erase(0, 1);
    return words;
}

struct Number {
    std::string prefix, digits, trailer;  // "M", "640", ""
    // A single letter goes behind the digits, as the maker names the part
    // ("M 640" is the 640M); longer prefixes stay in front ("HX 370").
    std::string Text() const {
        std::string t = prefix.empty() ? digits : prefix.size() == 1 ? digits + prefix : prefix + " " + digits;
        return trailer.empty() ? t : t + " " + trailer;
    }
};

bool FindNumber(const std::string& s, size_t from, Number* out) {
    const std::vector<std::string> words = WordsAfter(s, from);
    std::string prefix;
    for (size_t i = 0; i < words.size(); ++i) {
        std::string w = words[i];
        // A prefix stands right before its number; any other word parts them.
        if (Digits(w) == 0 || IsPrefix(w)) {
            prefix = !IsPrefix(w) ? "" : prefix.empty() ? w : prefix + " " + w;
            continue;
        }
        if (w.size() == 1) {  // a series digit ("Pentium 4", "Samuel 2")
            prefix.clear();
            continue;
        }
        if (w.back() == ')') w.pop_back();
        // "E7- 4870": a number the brand string breaks after its hyphen.
        if (w.back() == '-' && i + 1 < words.size() && Digits(words[i + 1]) > 0) w += words[++i];
        if (IsClock(w) || IsCoreCount(w) || OnlyZeros(w) || !Writable(w)) return false;
        out->prefix = prefix;
        out->digits = w;
        if (i + 1 < words.size() && IsTrailer(words[i + 1])) out->trailer = words[i + 1];
        return true;
    }
    return false;
}

const BrandSeriesRow* FindRow(const std::string& s, const BrandSeriesRow* rows, int count, size_t* end) {
    for (int i = 0; i < count; ++i) {
        *end = FindWord(s, rows[i].text);
        if (*end != std::string::npos) return &rows[i];
    }
    return nullptr;
}

std::string Folded(const std::string& s) {
    std::string f;
    for (char c : s) f += c == '-' ? ' ' : Lower(c);
    return f;
}

// Whether `text` stands in `name` as whole words, hyphens read as blanks
// and case ignored.
bool HoldsWords(const std::string& name, const std::string& text) {
    // Padded piece by piece: g++ 12 takes a literal put before a string for
    // an overlapping copy.
    const auto padded = [](const std::string& s) {
        std::string p(1, ' ');
        p += Folded(s);
        p += ' ';
        return p;
    };
    return padded(name).find(padded(text)) != std::string::npos;
}

bool IsLetter(char c) { return c >= 'a' && c <= 'z'; }

bool Holds(const std::string& name, const Number& number) {
    if (HoldsWords(name, number.Text())) return true;
    const std::string n = Folded(name), digits = Folded(number.digits);
    if (number.prefix.empty() && number.trailer.empty() && !digits.empty() && IsLetter(digits[0])) {
        // The first Core 2 strings drop a class letter the rows write:
        // "X9650" is the QX9650.
        for (size_t at = n.find(digits); at != std::string::npos; at = n.find(digits, at + 1)) {
            size_t start = at;
            while (start > 0 && IsLetter(n[start - 1])) --start;
            const size_t end = at + digits.size();
            if ((start == 0 || n[start - 1] == ' ') && (end == n.size() || n[end] == ' ')) return true;
        }
    }
    if (number.prefix.size() != 1) return false;
    // "Q 720" as the rows write it: "720QM".
    const char letter = Lower(number.prefix[0]);
    for (size_t at = n.find(digits); at != std::string::npos; at = n.find(digits, at + 1)) {
        if (at > 0 && n[at - 1] != ' ') continue;
        size_t end = at + digits.size();
        bool letterSeen = false;
        while (end < n.size() && IsLetter(n[end])) letterSeen |= n[end++] == letter;
        if (letterSeen && (end == n.size() || n[end] == ' ')) return true;
    }
    return false;
}

// A word with two digits or more: a number the name already gives.
bool NamesANumber(const std::string& name) {
    size_t start = 0;
    while (start < name.size()) {
        size_t end = name.find(' ', start);
        if (end == std::string::npos) end = name.size();
        if (Digits(name.substr(start, end - start)) >= 2) return true;
        start = end + 1;
    }
    return false;
}

std::string FirstWord(const std::string& name) { return name.substr(0, name.find(' ')); }

std::string RecordSeries(const std::string& name) {
    const bool plain = name.size() >= 10 && name.compare(name.size() - 10, 10, " Processor") == 0;
    return plain || NamesANumber(name) ? FirstWord(name) : name;
}

}  // namespace

bool BrandModelNumber(const char* brand, const BrandSeriesRow* rows, int count, char* out, int size) {
    if (size > 0) out[0] = '\0';
    if (!brand) return false;
    const std::string s = Cleaned(brand);
    size_t end = 0;
    const BrandSeriesRow* row = FindRow(s, rows, count, &end);
    Number number;
    if (!row || !row->series || !FindNumber(s, end, &number)) return false;
    FormatString(out, size, "%s", number.Text().c_str());
    return true;
}

void ApplyBrandNumber(CCPUThread* thread, const BrandSeriesRow* rows, int count) {
    const std::string s = Cleaned(thread->brandString);
    size_t end = 0;
    const BrandSeriesRow* row = FindRow(s, rows, count, &end);
    Number number;
    if (!row || !row->series || !FindNumber(s, end, &number)) return;
    const std::string name = thread->name;
    if (Holds(name, number)) return;
    std::string named = (*row->series ? std::string(row->series) : RecordSeries(name)) + " " + number.Text();
    // A name cut short would name another number: a long name of the
    // record's gives way to its maker's word, and one that still does not
    // fit leaves the name as it was.
    if (named.size() >= sizeof thread->name && !*row->series) named = FirstWord(name) + " " + number.Text();
    if (named.size() >= sizeof thread->name) return;
    FormatString(thread->name, sizeof thread->name, "%s", named.c_str());
}
