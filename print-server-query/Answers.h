#pragma once
// What the tool makes of the print server's decoded answers: the version test, the key
// lists for the localize request and the list items. No input is trusted to be of the
// expected kind.
#include <string>

#include <json/value.h>

namespace quastor {

bool IsText(const Json::Value& value, const char* text);

// The server's software version text: fields split at "." and white space; at least four
// fields, and major >= 1 with minor >= 2, or minor >= 1 and build (field 4) >= 7.
bool VersionEnablesLists(const std::string& version);

// Percent-encodes a text taken from an answer before it goes into a request's query,
// so that no answer can add parameters to, or cut short, the request that carries it.
std::string EncodeKey(const std::string& text);

// "&key[]=" items for the installed finishing options of the installable-options answer.
std::string FinisherKeyList(const Json::Value& options);
// "&key[]=" items for the features answer's members whose value is the text "yes".
std::string FeatureKeyList(const Json::Value& features);

// The finisher items of a localize answer (null names left out), comma-separated.
std::string FinisherItems(const Json::Value& names);
// The installed-option items of a localize answer (null prints as <nil>), comma-separated.
std::string OptionItems(const Json::Value& names);

// The oem member's value from the manufacturer answer: its value as is, or for the maker's
// own code the own or other OEM code by the device answer's pretty name. False when the
// manufacturer answer is not an object, or the device answer is needed and is not one.
bool OemValue(const Json::Value& manufacturer, const Json::Value* device, std::string& printed);
// True when the manufacturer answer names the maker's own code.
bool NeedsDevice(const Json::Value& manufacturer);

}  // namespace quastor
