#pragma once
// What a screen reader sees of this test program: its accessible tree as the AT-SPI
// registry gives it to another process (atspi-tree.py, run while this program's event loop
// answers the registry's questions), with small searches over it.
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace zarnu::test {

struct AccessibleNode {
    std::string role;  // AT-SPI role name: "push button", "check box", "progress bar", ...
    std::string name;
    std::string description;
    std::set<std::string> states;  // "focusable", "focused", "showing", "enabled", ...
    bool hasValue = false;
    double minimum = 0, value = 0, maximum = 0;
    std::vector<std::string> labelledBy;
    std::vector<AccessibleNode> children;

    bool Has(const std::string& state) const { return states.count(state) > 0; }
};

// Reads the tree of this process; false (with the cause in error) when the registry did not
// list the program within the time-out or the reader failed.
bool ReadAccessibleTree(AccessibleNode& root, std::string& error, int timeoutMs = 60000);

// Every node of the tree (depth first) that matches.
std::vector<const AccessibleNode*> FindAll(const AccessibleNode& root,
                                           const std::function<bool(const AccessibleNode&)>& match);
// The nodes of one role that are on screen ("showing").
std::vector<const AccessibleNode*> ShowingOfRole(const AccessibleNode& root, const std::string& role);
// The first showing node of the role and name, or null.
const AccessibleNode* FindShowing(const AccessibleNode& root, const std::string& role, const std::string& name);

// "role 'name'" lines of the showing nodes, for failure messages.
std::string Describe(const std::vector<const AccessibleNode*>& nodes);

}  // namespace zarnu::test
