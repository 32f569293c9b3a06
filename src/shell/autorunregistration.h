#pragma once

#include "platform/systemautorun.h"

#include <QString>

// Whether the program starts together with the system (the system's entry for it, see
// SystemAutorun), with a failure told to the operator: why, in Russian.
class AutorunRegistration {
public:
    // programFile: the executable's absolute path.
    explicit AutorunRegistration(QString programFile);

    // Registers the program (on) or removes it (off; removing what is not there is no error).
    // Empty on success, else why not, in Russian.
    QString apply(bool on) const;
    // What is registered now.
    bool isRegistered() const;

private:
    SystemAutorun m_system;
};
