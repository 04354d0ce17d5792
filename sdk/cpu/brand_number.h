// The model number the brand string names, and the name that holds it. Each
// vendor keeps a table of the series its brand strings write ("Core(TM)
// i9" -> "Intel Core i9", "Ryzen AI 9" -> "AMD Ryzen AI 9"); one interpreter
// runs after the vendor's and the family object's own naming. It leaves a
// name that already reads as the brand's series and number as it is; any
// other name becomes the series and the number ("Intel Core i9 13900KF").
//
// How a brand string is read: the marks "(R)", "(TM)" and "(tm)" are
// dropped and blanks run together; a row's text is found at the start of a
// word, case ignored, and must end where a word ends (or at a hyphen). After
// it, up to the clock ("@ ..."), the first word with a digit is the number
// ("i7-4770K" gives "4770K", "M 640" gives "640M"), unless it
// is a clock ("1700MHz"), a core count ("8-Core", "16-Cores"), zeros alone
// ("0000") or holds bytes no maker writes: then the brand names no model.
// Before the number, words of one to three capitals ("PRO", "HX", "M") and
// AMD's core counts ("X4") belong to it; after it, a version ("v3") or a
// suffix of two to four capitals ("HE", "SE", "TWKR") does.
#pragma once

class CCPUThread;

// How the name spells a class letter the brand writes apart before the
// number ("Q 720" is the 720QM) or drops (the first Core 2 strings' "6300"
// is the E6300). The first row of the letter that applies wins; a letter
// apart without a row goes behind the digits ("M 640" is the 640M).
struct BrandLetterRow {
    char letter;         // the brand's letter apart; 0: a number of digits alone
    const char* before;  // the name's letters before the digits
    const char* behind;  // and behind them
    int below = 0;       // applies to numbers under this one; 0: to every number
};

struct BrandLetters {
    const BrandLetterRow* rows;
    int count;
};

template <int N>
constexpr BrandLetters Letters(const BrandLetterRow (&rows)[N]) {
    return {rows, N};
}

struct BrandSeriesRow {
    const char* text;    // in the brand string, marks dropped
    const char* series;  // the name before the number; "" the record's own name; null: names no model
    const char* numberStart = nullptr;     // the row applies only to numbers that begin with it
    const BrandLetters* letters = nullptr;  // the class letters of the series' numbers
};

// The number's text as the name writes it ("4770K", "E3-1231 v3", "HX 370"),
// from the first row that applies to the brand string; false (out empty)
// when no row applies or the brand names no model there.
bool BrandModelNumber(const char* brand, const BrandSeriesRow* rows, int count, char* out, int size);

// Names the record with its series and the brand's number. A name is kept
// where it reads as the row's series, then only AMD's class words ("II",
// "X4"), then the number, hyphens read as blanks and case ignored; a row
// whose series is "" (the record's name, or its first word where that name
// is the vendor's plain one, "Intel Processor", or names a number of its
// own) keeps any name that has the number as a word. A number that begins
// with a letter ("X9650") is also held with class letters before it
// ("QX9650"), as the early Core 2 strings drop one. A brand that names its
// series and no number ("Intel(R) Xeon(TM) CPU 3.40GHz") names the series
// alone where the name lacks it. A name that would not fit the record whole
// is not written: a cut number is another number.
void ApplyBrandNumber(CCPUThread* thread, const BrandSeriesRow* rows, int count);
template <int N>
void ApplyBrandNumber(CCPUThread* thread, const BrandSeriesRow (&rows)[N]) {
    ApplyBrandNumber(thread, rows, N);
}
