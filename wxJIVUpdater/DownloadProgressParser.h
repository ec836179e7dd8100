#pragma once
// curl's progress meter, as the download thread reads it from curl's pipe, turned into
// the percentage and the text of the product row, with the stall counter by which the
// thread ends a transfer that no longer moves.
//
// A meter line has twelve columns: percent of total, total size, percent received,
// received size, percent and size transferred, average download and upload speed, time
// total, time spent, time left, current speed. Sizes and speeds are plain bytes or a
// number with the suffix "k", "M", "G", "T" or "P" (factor 1024); curl always writes
// them with a "." as decimal point, whatever the locale. With "-C -" the total and the
// received size count only the part still missing when curl resumed.
//
// One parser per download thread; not shared between threads.
#include <cstdint>
#include <string>
#include <vector>

#include <wx/string.h>

// Reads of the meter in a row without any transfer speed after which a transfer counts
// as stalled.
constexpr int kDownloadStallLimit = 10;

// The first 12 blank-separated fields of the line (fewer when it has fewer), each cut to
// 31 bytes; only the line's first 511 bytes are read.
std::vector<std::string> SplitProgressMeterLine(const std::string& line);

// A size or speed field in MB: its leading digits and "." read as a number with "." as
// the decimal point, scaled by the suffix letter that follows (none: bytes; "k"/"K":
// KiB; "M": MiB; "G", "T", "P"). False (and 0) when the field starts with no number.
bool ReadProgressMeterSizeMB(const std::string& field, double& megabytes);

// The package size of an update record (bytes, decimal digits) or -1 when the text is not
// a whole non-negative number.
int64_t PackageSizeBytesFromText(const wxString& sizeText);

// The meter line to parse from one read of curl's pipe: the text after the last carriage
// return, or, when the read ends with one, the piece before it.
std::string LastProgressMeterLine(const std::string& bytes);

struct DownloadProgress {
    int percent = 0;  // 0 with an empty text: nothing to show for this line
    wxString text;    // "<done> MB of <size> MB, approximately <left> left at <speed> <unit>B/s",
                      // in KB for a package under 1 MiB
};

// The package size in whole units: MB cut down, or KB (kilobytes true) rounded up.
int WholeSizeUnits(int64_t bytes, bool kilobytes);

// The row text of a paused or failed download: "<on disk> MB of <size> MB done.", in KB
// for a package under 1 MiB; "<on disk> MB done." when the size is not known (negative).
wxString FormatDownloadedSizeText(int64_t onDiskBytes, int64_t packageSizeBytes);

class DownloadProgressParser {
public:
    // Before each curl run.
    void Reset();

    // One meter line and the package size in bytes from the update record (-1 when it
    // gives none). Header lines give nothing and leave the stall count alone. Every
    // meter line counts towards a stall, also when the package size is unknown or the
    // line says the download is complete. Lines that show no progress (unknown size,
    // or the whole package already there) give percent 0 and an empty text.
    DownloadProgress Parse(const std::string& line, int64_t packageSizeBytes);

    int GetStallCount() const { return m_stallCount; }
    bool IsStalled() const { return m_stallCount >= kDownloadStallLimit; }
    double GetLastSpeed() const { return m_lastSpeed; }

private:
    int m_stallCount = 0;
    double m_lastSpeed = 0;
};
