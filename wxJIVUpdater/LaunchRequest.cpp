/*
 * Keeps the launch request in one function-local static record. Set replaces the id and the kind
 * and clears the handled flag, so a new request is not taken as already handled.
 */
#include "LaunchRequest.h"

LaunchRequest& LaunchRequest::Get()
{
    static LaunchRequest request;
    return request;
}

void LaunchRequest::Set(const wxString& id, int kind)
{
    LaunchRequest& request = Get();
    request.m_id = id;
    request.m_kind = kind;
    request.m_handled = false;
}

wxString LaunchRequest::GetId()
{
    return Get().m_id;
}

int LaunchRequest::GetKind()
{
    return Get().m_kind;
}

bool LaunchRequest::IsHandled()
{
    return Get().m_handled;
}

void LaunchRequest::SetHandled(bool handled)
{
    Get().m_handled = handled;
}
