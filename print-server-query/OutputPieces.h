#pragma once
// The exact pieces of Quastor's output. The manager wraps the output in braces and parses
// it as one JSON object, so every character here is part of that contract.
namespace quastor {

inline constexpr const char* kNameHead = "\"name\": ";
inline constexpr const char* kOemHead = "\"oem\": ";
inline constexpr const char* kOwnOemCode = "\"JIV\"";
inline constexpr const char* kOtherOemCode = "\"FREK\"";
inline constexpr const char* kProductIdHead = "\"ProductSiebelId\": \"";
inline constexpr const char* kClosingQuote = "\"";
inline constexpr const char* kFinishersHead = "\"finishers\":[";
inline constexpr const char* kFinisherItemHead = "{\"name\":\"";
inline constexpr const char* kFinisherItemTail = "\"}";
inline constexpr const char* kInstalledOptionsHead = "\"installedOptions\": [";
inline constexpr const char* kSettingsHead = "\"settings\": {\"jdf\":{\"enabled\": ";
inline constexpr const char* kSettingsTail = "}}";
inline constexpr const char* kComma = ",";
inline constexpr const char* kListEnd = "],";

}  // namespace quastor
