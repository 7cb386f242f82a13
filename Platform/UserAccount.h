#pragma once
// Facts about the account the process runs as. Any thread.
#include <QString>

namespace qb::platform {

class UserAccount {
public:
    virtual ~UserAccount() = default;
    // The account's full name ("Ana Lima"); empty when the account records none.
    virtual QString fullUserName() const = 0;
};

} // namespace qb::platform
