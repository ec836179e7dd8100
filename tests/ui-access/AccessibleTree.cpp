/*
 * Reads this process's accessible tree by running the AT-SPI reader script as a child, given the
 * process id, an output file and a time-out in seconds, and keeps the event loop running until the
 * child ends. It then parses the JSON file the child wrote into nested AccessibleNode values. The
 * searches walk that tree depth first, a parent before its children, and return pointers into it,
 * so the root must outlive their results.
 */
#include "AccessibleTree.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <json/json.h>
#include <wx/filename.h>
#include <wx/process.h>
#include <wx/utils.h>

#include "TestRoot.h"

namespace zarnu::test {
namespace {

AccessibleNode ToNode(const Json::Value& value)
{
    AccessibleNode node;
    node.role = value["role"].asString();
    node.name = value["name"].asString();
    node.description = value["description"].asString();
    for (const Json::Value& state : value["states"])
        node.states.insert(state.asString());
    // Only a three-element array is read, as minimum, value and maximum; any other size leaves
    // hasValue false and all three at zero.
    if (value.isMember("value") && value["value"].size() == 3) {
        node.hasValue = true;
        node.minimum = value["value"][0].asDouble();
        node.value = value["value"][1].asDouble();
        node.maximum = value["value"][2].asDouble();
    }
    for (const Json::Value& label : value["labelledBy"])
        node.labelledBy.push_back(label.asString());
    for (const Json::Value& child : value["children"])
        node.children.push_back(ToNode(child));
    return node;
}

void Collect(const AccessibleNode& node, const std::function<bool(const AccessibleNode&)>& match,
             std::vector<const AccessibleNode*>& found)
{
    // The pointer is to the node inside the caller's tree, not a copy.
    if (match(node))
        found.push_back(&node);
    for (const AccessibleNode& child : node.children)
        Collect(child, match, found);
}

}  // namespace

bool ReadAccessibleTree(AccessibleNode& root, std::string& error, int timeoutMs)
{
    const wxString output = wxFileName::CreateTempFileName(Root() + "/atspi-tree");
    // The temporary name is only reserved here: the empty file is removed before the reader runs.
    wxRemoveFile(output);
    // The time-out goes over in whole seconds, truncated: 60000 ms becomes 60, and 1500 ms becomes
    // 1.
    const wxString command = wxString::Format("/usr/bin/python3 %s %ld \"%s\" %d", ZARNU_ATSPI_TREE_SCRIPT,
                                              static_cast<long>(::getpid()), output, timeoutMs / 1000);
    // The reader asks this program over the bus: the loop must keep running meanwhile.
    auto* process = new wxProcess();
    bool ended = false;
    int exitCode = -1;
    process->Bind(wxEVT_END_PROCESS, [&](wxProcessEvent& event) {
        ended = true;
        exitCode = event.GetExitCode();
    });
    if (wxExecute(command, wxEXEC_ASYNC, process) <= 0) {
        delete process;
        error = "the AT-SPI reader did not start";
        return false;
    }
    // The loop waits 30 seconds beyond the reader's own limit, so a reader that gives up on time
    // still reports its end.
    if (!RunEventLoopUntil([&] { return ended; }, timeoutMs + 30000)) {
        error = "the AT-SPI reader did not end";
        return false;  // the process object goes with the child's end
    }
    delete process;
    std::ifstream in(output.utf8_string());
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    // A non-zero exit, a missing file and invalid JSON all fail here, and the output file is left
    // in place.
    if (exitCode != 0 || !in || !Json::parseFromStream(builder, in, &value, &errors)) {
        error = "the AT-SPI reader failed (exit " + std::to_string(exitCode) + ") " + errors;
        return false;
    }
    wxRemoveFile(output);
    // A JSON null is taken to mean that the registry never listed this program.
    if (value.isNull()) {
        error = "the registry never listed this program";
        return false;
    }
    root = ToNode(value);
    return true;
}

std::vector<const AccessibleNode*> FindAll(const AccessibleNode& root,
                                           const std::function<bool(const AccessibleNode&)>& match)
{
    std::vector<const AccessibleNode*> found;
    Collect(root, match, found);
    return found;
}

std::vector<const AccessibleNode*> ShowingOfRole(const AccessibleNode& root, const std::string& role)
{
    return FindAll(root, [&](const AccessibleNode& node) { return node.role == role && node.Has("showing"); });
}

const AccessibleNode* FindShowing(const AccessibleNode& root, const std::string& role, const std::string& name)
{
    const auto found = FindAll(root, [&](const AccessibleNode& node) {
        return node.role == role && node.name == name && node.Has("showing");
    });
    // The first match in depth-first order, so an ancestor wins over its descendants.
    return found.empty() ? nullptr : found.front();
}

std::string Describe(const std::vector<const AccessibleNode*>& nodes)
{
    std::ostringstream text;
    for (const AccessibleNode* node : nodes)
        text << node->role << " '" << node->name << "' (" << node->description << ")\n";
    return text.str();
}

}  // namespace zarnu::test
