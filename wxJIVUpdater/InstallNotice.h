#pragma once
// The words of the balloon after the installer's queue: what happened (installed, updated,
// removed, and for which application) and whether a restart is waiting to finish it.
#include <vector>

#include <wx/string.h>

enum class FinishedKind { Install, Update, Remove };

struct FinishedOperation {
    wxString name;  // the product's name as its row shows it
    FinishedKind kind = FinishedKind::Update;
    bool succeeded = false;
};

struct InstallNotice {
    wxString title;
    wxString text;
};

// One notice for the whole queue. Failures come first (the user has something to do);
// otherwise the operations are named by kind. restartWaiting adds that a restart of the
// computer is waiting to finish the change.
InstallNotice DescribeFinishedOperations(const std::vector<FinishedOperation>& operations, bool restartWaiting);
