#pragma once
// Small helpers of the cloud account tests: the log of this run, journal entries, the
// marker and settings files.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>
#include <wx/string.h>

#include "Logger.h"
#include "ProgramFolders.h"
#include "ProgramSettings.h"
#include "QIVUtility.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Journal.h"

namespace cloudtest {

inline std::string LogText()
{
    return zarnu::test::ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
}

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

inline std::vector<std::string> RaisedWindows()
{
    return platform::ReadJournal("foreground_window");
}
inline std::vector<std::string> AnalyticsCalls()
{
    return platform::ReadJournal("ruz_analytics");
}

// Writes the test-host marker "useQIVQAServer" of the user data folder.
inline void WriteMarker(const std::string& bytes)
{
    ASSERT_TRUE(zarnu::test::WriteTextFile(GetUserDataFolder() + "/" + kQIVQAServerMarkerName, bytes));
}

// A settings file of the program for this test (before the first setting is read).
inline void UseSettings(const Json::Value& settings)
{
    const wxString path = zarnu::test::Root() + "/settings.json";
    ASSERT_TRUE(zarnu::test::WriteTextFile(path, Json::writeString(Json::StreamWriterBuilder(), settings)));
    SetProgramSettingsFileForTesting(path);
}

// The release-service library's records (proxy, environment), read from the test root.
inline void WriteNurvRecords(const Json::Value& records)
{
    ASSERT_TRUE(zarnu::test::WriteTextFile(zarnu::test::Root() + "/nurv/records.json",
                                           Json::writeString(Json::StreamWriterBuilder(), records)));
}

}  // namespace cloudtest
