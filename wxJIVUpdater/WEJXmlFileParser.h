#pragma once
// The XML parsers of the update engine. The catalogue "ProductMaster.xml" (root
// "products") lists every product of the release service with the rules that decide
// whether it suits this machine; the update check reads it on its own thread.
//
// Files are read as a stream through StreamXmlFileSafely (XmlStream.h), each product
// judged as it is read: a missing, malformed or hostile catalogue gives an empty list and
// one log line, never a crash, and nothing of a file that did not read whole is used.
#include <string>
#include <vector>

#include <wx/string.h>

#include "Product.h"
#include "XmlSafeLoad.h"

// The guards a catalogue is read under. A catalogue of 100,000 products of the richest
// shape the service sends (an OS section with exceptions, an installed-version lookup, an
// icon, some prerequisites and patches; about 1 KB and 18 elements each, indented) has
// 110 MB and 1.8 million elements; the limits leave half as much again. The document is
// never built: memory grows with the bytes (the file is read once into the parser's
// buffer) and with the products that suit this machine.
XmlLoadLimits CatalogueLimits();

// One node per product, "_product" or patch element that passes every compatibility rule,
// in document order (an id that occurs twice gives two nodes). codebase: the local print
// server's codebase (empty elsewhere); showAll: the NotifyAll preference. loaded is set
// to whether the document and its "products" root were read; merrowan is set from the
// last config/merrowan element ("1" trimmed) and left alone when there is none. The
// caller clears both before the call.
std::vector<ProductMasterNode> ParseProductMasterAndGetPIDs(const wxString& catalogueFile, const wxString& codebase,
                                                            bool showAll, bool& merrowan, bool& loaded);

// The manager's own entry: the first <os type="win"> of a <product name="Zarnu Software
// Manager">, its children as name -> trimmed text (the children of os_exception in its
// place). Entries are added to what values holds. True when the entry was found; logs
// nothing.
bool ParseProductMasterForSelfUpdate(const wxString& catalogueFile, StringMap& values);

// Both of the above in one pass over the file, as an update check reads its catalogue:
// the nodes as ParseProductMasterAndGetPIDs gives them, and the manager's entry added to
// selfUpdate when it is found.
// status, when given, is set to the reading's verdict (Loaded, or why the file was refused).
std::vector<ProductMasterNode> ParseProductMasterAndSelfUpdate(const wxString& catalogueFile, const wxString& codebase,
                                                               bool showAll, bool& merrowan, bool& loaded,
                                                               StringMap& selfUpdate, XmlLoadStatus* status = nullptr);

// The same two over the catalogue's bytes in memory (the same reading after the load;
// the file's "not found" line aside).
std::vector<ProductMasterNode> ParseProductMasterText(const std::string& bytes, const wxString& codebase, bool showAll,
                                                      bool& merrowan, bool& loaded);
bool ParseProductMasterTextForSelfUpdate(const std::string& bytes, StringMap& values);
