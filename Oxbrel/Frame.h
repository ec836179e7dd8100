#pragma once
// The sender's one top-level window. It cannot be closed through its caption: the report
// panel ends the program by closing it.
#include <wx/frame.h>

class Frame : public wxFrame {
public:
    Frame();
    ~Frame() override;
};
