// fuzz-libs: vyx_cli
// The rows "vyx" reads back from its last-check file ("vyx_last_check.json"), which anyone
// with the user's rights can change between runs, on arbitrary contents: read without a
// crash; every row has an id; shown in words, nothing of it can drive a terminal (no
// control, no C1 or bidirectional control, valid UTF-8); as JSON, one line of ASCII that
// reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CommandLineOutput.h"
#include "JsonUtil.h"
#include "ProductTable.h"
#include "TerminalText.h"
#include "platform/Text.h"

namespace {

void RequireSafe(const wxString& shown)
{
    const wxScopedCharBuffer utf8 = shown.utf8_str();
    const std::string bytes(utf8.data(), utf8.length());
    const std::string safe = SafeTerminalText(bytes, true);
    if (!platform::IsValidUtf8(safe))
        std::abort();
    for (size_t i = 0; i < safe.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(safe[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7f)
            std::abort();
        if (c == 0xc2 && i + 1 < safe.size() && static_cast<unsigned char>(safe[i + 1]) <= 0x9f)
            std::abort();
        if (c == 0xe2 && i + 2 < safe.size() && static_cast<unsigned char>(safe[i + 1]) == 0x80 &&
            static_cast<unsigned char>(safe[i + 2]) >= 0xaa && static_cast<unsigned char>(safe[i + 2]) <= 0xae)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<ProductRow> rows;
    int64_t checkTime = 0;
    if (!RowsFromLastCheckText(text, rows, checkTime))
        return 0;
    for (const ProductRow& row : rows) {
        if (row.id.empty())
            std::abort();
        const ProductRow shown = RowForTerminal(row);
        RequireSafe(FormatDetails(shown, false));
        // A field shown on its own line never breaks it.
        for (const wxString* field : {&shown.id, &shown.name, &shown.installed, &shown.available})
            if (field->find('\n') != wxString::npos)
                std::abort();
        const std::string line = JsonLine(RowToJson(row, true));
        for (size_t i = 0; i + 1 < line.size(); ++i)
            if (line[i] < 0x20 || line[i] >= 0x7f)
                std::abort();
        Json::Value back;
        if (JsonUtil::ParseJsonQuietly(line, back) != 0 || back["id"].asString() != std::string(row.id.utf8_str()))
            std::abort();
    }
    RequireSafe(FormatTable(rows));
    return 0;
}
