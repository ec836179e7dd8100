#pragma once
// Runs a private copy of the built Quastor the way the manager does: from the tool folder
// "updater_lib/Win" of an application folder, with that application folder as the current
// folder, no arguments, and its settings file beside the executable.
#include <string>

#include <json/value.h>

namespace zarnu::test {

struct QuastorResult {
    std::string out;        // standard output (both streams when merged)
    std::string err;        // standard error (empty when merged)
    int exitCode = -1;      // -1 when killed or not started
    bool finished = false;  // false when the run had to be killed
    std::string errorFile;  // contents of next_err.err after the run
    bool errorFileExists = false;
};

class QuastorTool {
public:
    // Copies the built tool into appFolder/updater_lib/Win.
    explicit QuastorTool(const std::string& appFolder);
    bool Ok() const { return m_ok; }

    // Writes Quastor.settings.json beside the copy (a text, so broken files can be tested too).
    bool WriteSettings(const std::string& text);
    bool WriteSettings(const Json::Value& settings);
    void RemoveSettings();

    // Runs the copy (killed after killAfterMs). next_err.err is removed before the run.
    // merged: standard output and standard error share one pipe, as the manager reads them.
    QuastorResult Run(bool merged = false, int killAfterMs = 60000) const;

    const std::string& AppFolder() const { return m_app; }
    static std::string BuiltTool();

private:
    std::string m_app;
    std::string m_toolFolder;
    bool m_ok = false;
};

}  // namespace zarnu::test
