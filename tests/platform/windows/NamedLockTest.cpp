// SPDX-License-Identifier: MIT
#include "platform/NamedLock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/LastError.h"

namespace {

// The locks are named mutexes of the session: a second holder, in this process or another,
// finds the name taken (ERROR_ALREADY_EXISTS) until the first lets go.
TEST(WindowsNamedLock, ASecondHolderFindsTheNameTakenUntilTheFirstLetsGo) {
    const std::string name = "TrelvaneLockTest";
    auto first = std::make_unique<platform::NamedLock>(name);
    ASSERT_TRUE(first->Held());

    platform::NamedLock second(name);
    EXPECT_FALSE(second.Held());
    EXPECT_TRUE(second.AlreadyTaken());
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS);

    platform::NamedLock other(name + "Other");
    EXPECT_TRUE(other.Held());

    first.reset();
    platform::NamedLock third(name);
    EXPECT_TRUE(third.Held());

    platform::NamedLock crooked("Global\\Trelvane");
    EXPECT_FALSE(crooked.Held());
    EXPECT_FALSE(crooked.AlreadyTaken());
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
}

}  // namespace
