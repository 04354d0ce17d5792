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

// "v3" (or "V2"); "HE", "SE", "TWKR".
bool IsTrailer(const std::string& w) {
    if (w.size() >= 2 && (w[0] == 'v' || w[0] == 'V') && Digits(w) == static_cast<int>(w.size()) - 1) return true;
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
    std::string prefix, digits, trailer;  // "HX", "370", ""; "", "720QM", ""
    std::string Text() const {
        const std::string t = prefix.empty() ? digits : prefix + " " + digits;
        return trailer.empty() ? t : t + " " + trailer;
    }
};

// What the words after a row's text name: a number; no number, only the
// series (a clock, or nothing); or no model at all (zeros, a core count,
// bytes no maker writes).
enum class Found { Number, SeriesOnly, NoModel };

Found FindNumber(const std::string& s, size_t from, Number* out) {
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
        if (IsClock(w)) return Found::SeriesOnly;
        if (IsCoreCount(w) || OnlyZeros(w) || !Writable(w)) return Found::NoModel;
        out->prefix = prefix;
        out->digits = w;
        if (i + 1 < words.size() && IsTrailer(words[i + 1])) out->trailer = words[i + 1];
        return Found::Number;
    }
    return Found::SeriesOnly;
}

int LeadingValue(const std::string& digits) {
    int v = 0;
    for (size_t i = 0; i < digits.size() && IsDigit(digits[i]) && v < 100000; ++i) v = v * 10 + (digits[i] - '0');
    return v;
}

// The class letter as the series' names spell it: the letter apart moves
// into the number ("Q 720" -> "720QM"), a dropped one comes back ("6300" ->
// "E6300").
void SpellLetter(Number* number, const BrandLetters* letters) {
    const bool apart = number->prefix.size() == 1;
    const bool bare = number->prefix.empty() && Digits(number->digits) == static_cast<int>(number->digits.size());
    if (!apart && !bare) return;
    const char letter = apart ? number->prefix[0] : 0;
    for (int i = 0; letters && i < letters->count; ++i) {
        const BrandLetterRow& r = letters->rows[i];
        if (r.letter != letter || (r.below && LeadingValue(number->digits) >= r.below)) continue;
        number->digits = std::string(r.before) + number->digits + r.behind;
        number->prefix.clear();
        return;
    }
    if (apart) {
        number->digits += number->prefix;
        number->prefix.clear();
    }
}

bool StartsWith(const std::string& s, const char* start) { return s.compare(0, std::strlen(start), start) == 0; }

// The first row that applies to the brand string, with what it names there.
const BrandSeriesRow* FindRow(const std::string& s, const BrandSeriesRow* rows, int count, Found* found,
                              Number* number) {
    for (int i = 0; i < count; ++i) {
        const size_t end = FindWord(s, rows[i].text);
        if (end == std::string::npos) continue;
        if (!rows[i].series) {
            *found = Found::NoModel;
            return &rows[i];
        }
        Number n;
        const Found f = FindNumber(s, end, &n);
        if (rows[i].numberStart && (f != Found::Number || !StartsWith(n.digits, rows[i].numberStart))) continue;
        if (f == Found::Number) SpellLetter(&n, rows[i].letters);
        *found = f;
        *number = n;
        return &rows[i];
    }
    return nullptr;
}

std::string Folded(const std::string& s) {
    std::string f;
    for (char c : s) f += c == '-' ? ' ' : Lower(c);
    return f;
}

std::vector<std::string> FoldedWords(const std::string& s) {
    std::vector<std::string> words;
    const std::string f = Folded(s);
    size_t start = 0;
    while (start <= f.size()) {
        size_t end = f.find(' ', start);
        if (end == std::string::npos) end = f.size();
        if (end > start) words.push_back(f.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

bool IsLetter(char c) { return c >= 'a' && c <= 'z'; }

// Whether name word `w` is number word `x`; the first of a number that
// begins with a letter may carry class letters before it: "X9650" is the
// QX9650 as the rows write it.
bool WordIs(const std::string& w, const std::string& x, bool first) {
    if (w == x) return true;
    if (!first || x.empty() || !IsLetter(x[0]) || w.size() <= x.size()) return false;
    if (w.compare(w.size() - x.size(), x.size(), x) != 0) return false;
    for (size_t i = 0; i + x.size() < w.size(); ++i)
        if (!IsLetter(w[i])) return false;
    return true;
}

// Where the number's words stand in the name's: the index of the first;
// -1 when they do not.
int NumberAt(const std::vector<std::string>& name, const std::vector<std::string>& number, bool classLetters) {
    for (size_t i = 0; i + number.size() <= name.size() && !number.empty(); ++i) {
        bool all = true;
        for (size_t k = 0; k < number.size() && all; ++k) all = WordIs(name[i + k], number[k], classLetters && k == 0);
        if (all) return static_cast<int>(i);
    }
    return -1;
}

bool StandsAt(const std::vector<std::string>& name, const std::vector<std::string>& words, size_t at) {
    if (at + words.size() > name.size()) return false;
    for (size_t k = 0; k < words.size(); ++k)
        if (name[at + k] != words[k]) return false;
    return true;
}

// Whether the name holds the series' words in their order before the
// number and ends with the number. Words of the family's own may stand
// between ("Intel Pentium Gold 5405U", "AMD Phenom X4 9500", "Intel Mobile
// Core 2 Duo T5600"); a series word missing or changed, or words behind
// the number ("AMD Opteron 248 (2P)"), are not the brand's name.
bool ReadsAs(const std::string& name, const std::string& series, const Number& number) {
    const std::vector<std::string> n = FoldedWords(name), want = FoldedWords(number.Text());
    const std::vector<std::string> s = FoldedWords(series);
    const int at = NumberAt(n, want, number.prefix.empty() && number.trailer.empty());
    if (at < 0 || static_cast<size_t>(at) + want.size() != n.size()) return false;
    size_t k = 0;
    for (int i = 0; i < at && k < s.size(); ++i) k += n[i] == s[k];
    return k == s.size();
}

bool HoldsNumber(const std::string& name, const Number& number) {
    return NumberAt(FoldedWords(name), FoldedWords(number.Text()), number.prefix.empty() && number.trailer.empty()) >= 0;
}

bool HoldsSeries(const std::string& name, const std::string& series) {
    const std::vector<std::string> n = FoldedWords(name), s = FoldedWords(series);
    for (size_t at = 0; at + s.size() <= n.size(); ++at)
        if (StandsAt(n, s, at)) return true;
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

// The brand's series in place of the name's, for a brand that names no
// number: a number the family gives stays where the name's series is the
// brand's in fewer words ("Intel Celeron 347" under "Celeron(R) D" is the
// Celeron D 347); one of another series goes with it.
std::string NamedSeries(const std::string& name, const std::string& series) {
    const std::vector<std::string> s = FoldedWords(series);
    size_t at = 0, k = 0;
    for (; at < name.size(); at = name.find(' ', at) + 1) {
        const std::string word = name.substr(at, name.find(' ', at) - at);
        if (Digits(word) >= 2) break;
        while (k < s.size() && s[k] != Folded(word)) ++k;
        if (k++ == s.size()) return series;
        if (name.find(' ', at) == std::string::npos) return series;
    }
    return at < name.size() ? series + " " + name.substr(at) : series;
}

void Rename(CCPUThread* thread, const std::string& named) {
    if (named.size() >= sizeof thread->name) return;
    FormatString(thread->name, sizeof thread->name, "%s", named.c_str());
}

}  // namespace

bool BrandModelNumber(const char* brand, const BrandSeriesRow* rows, int count, char* out, int size) {
    if (size > 0) out[0] = '\0';
    if (!brand) return false;
    Found found = Found::NoModel;
    Number number;
    if (!FindRow(Cleaned(brand), rows, count, &found, &number) || found != Found::Number) return false;
    FormatString(out, size, "%s", number.Text().c_str());
    return true;
}

void ApplyBrandNumber(CCPUThread* thread, const BrandSeriesRow* rows, int count) {
    Found found = Found::NoModel;
    Number number;
    const BrandSeriesRow* row = FindRow(Cleaned(thread->brandString), rows, count, &found, &number);
    if (!row || found == Found::NoModel) return;
    const std::string name = thread->name, series = row->series;
    if (found == Found::SeriesOnly) {
        if (!series.empty() && !HoldsSeries(name, series)) Rename(thread, NamedSeries(name, series));
        return;
    }
    if (series.empty() ? HoldsNumber(name, number) : ReadsAs(name, series, number)) return;
    // A name cut short would name another number: a long name of the
    // record's gives way to its maker's word, and one that still does not
    // fit leaves the name as it was.
    std::string named = (series.empty() ? RecordSeries(name) : series) + " " + number.Text();
    if (named.size() >= sizeof thread->name && series.empty()) named = FirstWord(name) + " " + number.Text();
    Rename(thread, named);
}
