/*
 * Opens Opal sessions for the erase tests and readies a drive through the library's own calls.
 * EnableLocking works on a session such as SessionOn returns, and its steps build on each other,
 * so the first failure ends it.
 */
#include "secure-erase/lib/tests/opal_drive.h"

#include <gtest/gtest.h>

namespace OpalDrive {

OPAL_SESSION SessionOn(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL& Sscp, UINT32 MediaId) {
  OPAL_SESSION Session{.Sscp = &Sscp, .MediaId = MediaId};
  const auto Info = OpalGetSupportedAttributesInfo(Session);
  EXPECT_TRUE(Info);
  Session.OpalBaseComId = Info ? Info->OpalBaseComId : 0;
  return Session;
}

// A failed ASSERT returns from this function only; the calling test runs on unless it checks for
// fatal failures.
void EnableLocking(const OPAL_SESSION& Session) {
  ASSERT_EQ(OpalUtilSetAdminPasswordAsSid(Session, AsBytes(Msid), AsBytes(Owner)), EFI_SUCCESS);
  auto Admin = OpalStartSession(Session, TcgUid::LockingSp, TcgUid::Admin1, AsBytes(Owner));
  ASSERT_TRUE(Admin);
  ASSERT_EQ(OpalUpdateLockingRange(*Admin, TcgUid::GlobalRange,
                                   {.ReadLockEnabled = true, .WriteLockEnabled = true}),
            EFI_SUCCESS);
  ASSERT_EQ(OpalEndSession(*Admin), EFI_SUCCESS);
  ASSERT_EQ(OpalUtilSetUserPassword(Session, AsBytes(Owner), AsBytes(User)), EFI_SUCCESS);
}

}  // namespace OpalDrive
