#pragma once
// A session bus of the test's own, its socket in the test's root folder: while the object
// lives, DBUS_SESSION_BUS_ADDRESS points at it, so the program and the desktop parts the test
// starts meet there and nowhere else; the bus ends with the object.
#include <csignal>
#include <cstdlib>

#include <wx/arrstr.h>
#include <wx/utils.h>

#include "TestRoot.h"

namespace zarnu::test {

class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        wxArrayString output;
        if (wxExecute("dbus-daemon --session --fork --print-address=1 --print-pid=1 --address=unix:dir=" + Root(),
                      output, wxEXEC_SYNC | wxEXEC_NODISABLE) != 0 ||
            output.size() != 2 || !output[1].ToLong(&m_pid))
            return;
        m_address = output[0];
        ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.utf8_str(), 1);
    }
    ~PrivateSessionBus()
    {
        if (m_pid > 0)
            ::kill(static_cast<pid_t>(m_pid), SIGTERM);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool IsRunning() const { return m_pid > 0; }
    const wxString& Address() const { return m_address; }

private:
    wxString m_address;
    long m_pid = 0;
};

}  // namespace zarnu::test
