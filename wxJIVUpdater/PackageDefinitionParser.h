#pragma once
// The package definition "config.xml" that comes with every downloaded package: root
// `modules`, one or more `module` elements, each with a `client` and a `server` section
// that say how the package installs on that kind of machine. Read into the product's
// InstallationDetails, which the installation steps then follow.
//
// A successful parse replaces the whole record: every field whose element is absent has
// its default, so nothing of an earlier definition (another package, or an older copy
// of this one) survives into the next installation. A failed parse leaves the record
// untouched and returns false; the caller must then fail the installation.
//
// Free functions without state; safe on any thread.
#include <string>

#include <wx/string.h>

#include "Product.h"

// Reads the definition at path (a native path). moduleName selects the `module` element
// whose `name` attribute equals it exactly; an empty name takes the first `module`. The
// section read is "server" on a print server (IsZarnuServer), else "client".
// True when a module was selected and read (also when it has no section for this
// machine); false, with a log line, when the file is missing, is refused by the guarded
// XML loader (XmlSafeLoad.h: too large, nested too deeply, a document type declaration,
// not ASCII-compatible text such as UTF-16) or is not well-formed, the root is not
// `modules`, or no module qualifies.
bool ParseConfigFileAndGetInstallationDetails(const wxString& path, const wxString& moduleName,
                                              InstallationDetails& details);

// The same with the machine side given instead of asked.
bool ParsePackageDefinitionFile(const wxString& path, const wxString& moduleName, bool serverSide,
                                InstallationDetails& details);

// The same on the bytes of a definition (the encoding its XML declaration names, UTF-8
// without one). Logs only at Debug: for callers that have the text in hand.
bool ParsePackageDefinitionText(const std::string& bytes, const wxString& moduleName, bool serverSide,
                                InstallationDetails& details);
