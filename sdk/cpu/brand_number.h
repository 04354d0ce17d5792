// The model number the brand string names, and the name that holds it. Each
// vendor keeps a table of the series its brand strings write ("Core(TM)
// i9" -> "Intel Core i9", "Ryzen AI 9" -> "AMD Ryzen AI 9"); one interpreter
// runs after the vendor's and the family object's own naming. It leaves a
// name that already holds the brand's number as it is; any other name
// becomes the series and the number ("Intel Core i9 13900KF").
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
// suffix of capitals ("HE", "SE") does.
#pragma once

class CCPUThread;

struct BrandSeriesRow {
    const char* text;    // in the brand string, marks dropped
    const char* series;  // the name before the number; "" the record's own name; null: names no model
};

// The number's text as the name writes it ("4770K", "E3-1231 v3", "HX 370"),
// from the first row whose text the brand string holds; false (out empty)
// when no row applies or the brand names no model there.
bool BrandModelNumber(const char* brand, const BrandSeriesRow* rows, int count, char* out, int size);

// Names the record with the brand's number unless its name holds it. A name
// holds it where it has the number as a word, hyphens read as blanks and
// case ignored; a number the brand writes after a single letter ("Q 720")
// also as the digits with letters behind them that include it ("720QM"), and
// one that begins with a letter ("X9650") also with letters before it
// ("QX9650"), as the early Core 2 strings drop one. The series ""
// stands for the record's name, or its first word where that name is the
// vendor's plain one ("Intel Processor") or names a number of its own. A
// name that would not fit the record whole is not written: a cut number is
// another number.
void ApplyBrandNumber(CCPUThread* thread, const BrandSeriesRow* rows, int count);
template <int N>
void ApplyBrandNumber(CCPUThread* thread, const BrandSeriesRow (&rows)[N]) {
    ApplyBrandNumber(thread, rows, N);
}
