#pragma once
// The product or extension that the manager should focus when it next shows its product
// list. Written by the command line (productid, extensionid) and by the IPC launch
// messages; read by the window when it builds the rows, which then marks it handled.
//
//   LaunchRequest::Set(wxS("1234"), LaunchRequest::KIND_PRODUCT);
//   if (!LaunchRequest::IsHandled() && product.GetProductId().IsSameAs(LaunchRequest::GetId(), false)) ...
//
// One record for the whole process, created on first use. User-interface thread only:
// there is no lock.
#include <wx/string.h>

class LaunchRequest {
public:
    enum Kind {
        KIND_PRODUCT = 0,
        KIND_EXTENSION = 1,
    };

    // The process-wide record.
    static LaunchRequest& Get();

    // Stores the id and the kind; the request is then not handled.
    static void Set(const wxString& id, int kind);
    static wxString GetId();
    static int GetKind();
    static bool IsHandled();
    static void SetHandled(bool handled);

private:
    LaunchRequest() = default;
    LaunchRequest(const LaunchRequest&) = delete;
    LaunchRequest& operator=(const LaunchRequest&) = delete;

    wxString m_id;
    int m_kind = KIND_PRODUCT;
    bool m_handled = false;
};
