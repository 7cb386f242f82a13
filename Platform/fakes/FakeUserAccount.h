#pragma once
// An account whose full name is a settable field.
#include "Platform/UserAccount.h"

namespace qb::platform {

class FakeUserAccount final : public UserAccount {
public:
    QString fullName;
    QString fullUserName() const override { return fullName; }
};

} // namespace qb::platform
