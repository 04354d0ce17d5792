// A diagnostic report: one formatted line per call (a label, a separator of
// tabs, a printf format and its values). Monitors, sensors and display APIs
// dump their registers through it, the processors their vendors' private
// identification leaves. The library itself creates none.
#pragma once

class CDiagnosticWriter {
public:
    virtual ~CDiagnosticWriter() {}
    virtual void Line(const char* label, const char* separator, const char* format, ...)
        __attribute__((format(printf, 4, 5))) = 0;
};
