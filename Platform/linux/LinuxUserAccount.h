#pragma once
// The account's full name from the password database's GECOS field ("Full Name,Room,Phone,...").
// Any thread (reentrant lookup).
#include "Platform/UserAccount.h"

namespace qb::platform {

class LinuxUserAccount final : public UserAccount {
public:
    QString fullUserName() const override;

    // The first comma-separated part of a GECOS field, trimmed; empty when there is none.
    static QString fullNameFromGecos(const QString& gecos);
};

} // namespace qb::platform
