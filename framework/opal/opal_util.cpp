// The operations that drive password and erase code use, each in sessions of its own.
#include "framework/opal/opal.h"

namespace {

/// Lets User1 as well as the Admins set the global range's ReadLocked and WriteLocked columns: the
/// boolean expression "Admins OR User1".
EFI_STATUS GrantGlobalRangeToUser1(OpalSpSession& Admin) {
  for (const TCG_UID& Ace :
       {TcgUid::AceGlobalRangeSetReadLocked, TcgUid::AceGlobalRangeSetWriteLocked}) {
    TRY(Admin.Set(Ace, [](TcgEncoder& Tokens) {
      const auto Element = [&](UINT32 HalfUid, auto&& Value) {
        const UINT8 Name[] = {static_cast<UINT8>(HalfUid >> 24), static_cast<UINT8>(HalfUid >> 16),
                              static_cast<UINT8>(HalfUid >> 8), static_cast<UINT8>(HalfUid)};
        Tokens.StartName();
        Tokens.ByteString(Name);
        Value();
        Tokens.EndName();
      };
      constexpr UINT64 Or = 1;
      Tokens.StartName();
      Tokens.Uint(TcgColumn::BooleanExpr);
      Tokens.StartList();
      Element(TcgUid::AuthorityObjectReference, [&] { Tokens.Uid(TcgUid::Admins); });
      Element(TcgUid::AuthorityObjectReference, [&] { Tokens.Uid(TcgUid::User1); });
      Element(TcgUid::BooleanAce, [&] { Tokens.Uint(Or); });
      Tokens.EndList();
      Tokens.EndName();
    }));
  }
  return EFI_SUCCESS;
}

EFI_STATUS SetPinIn(const OPAL_SESSION& Session, const TCG_UID& Sp, const TCG_UID& Authority,
                    Bytes Old, const TCG_UID& CPin, Bytes New) {
  auto Opened = TRY(OpalStartSession(Session, Sp, Authority, Old));
  TRY(OpalSetPassword(Opened, CPin, New));
  return OpalEndSession(Opened);
}

EFI_STATUS UpdateGlobalRangeAs(const OPAL_SESSION& Session, const TCG_UID& Authority,
                               Bytes Password, bool ReadLocked, bool WriteLocked) {
  auto Opened = TRY(OpalStartSession(Session, TcgUid::LockingSp, Authority, Password));
  TRY(OpalUpdateLockingRange(Opened, TcgUid::GlobalRange,
                             {.ReadLocked = ReadLocked, .WriteLocked = WriteLocked}));
  return OpalEndSession(Opened);
}

/// Runs a revert method that ends the session on success.
EFI_STATUS RevertIn(OpalSpSession& Opened, const TCG_UID& Invoking, const TCG_UID& Method,
                    FunctionRef<void(TcgEncoder&)> Parameters) {
  TRY(Opened.Call(Invoking, Method, Parameters));
  Opened.Forget();
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS OpalUtilVerifyPassword(const OPAL_SESSION& Session, Bytes Password,
                                  const TCG_UID& Authority) {
  auto Opened = TRY(OpalStartSession(Session, TcgUid::LockingSp, Authority, Password));
  return OpalEndSession(Opened);
}

Result<UINTN> OpalUtilGetMsid(const OPAL_SESSION& Session, MutableBytes Msid) {
  auto Opened = TRY(OpalStartSession(Session, TcgUid::AdminSp, TcgUid::Anybody, {}));
  const UINTN Length = TRY(Opened.GetBytes(TcgUid::CPinMsid, TcgColumn::Pin, Msid));
  TRY(OpalEndSession(Opened));
  return Length;
}

EFI_STATUS OpalUtilSetAdminPasswordAsSid(const OPAL_SESSION& Session, Bytes Old, Bytes New) {
  auto Opened = TRY(OpalStartSession(Session, TcgUid::AdminSp, TcgUid::Sid, Old));
  TRY(OpalSetPassword(Opened, TcgUid::CPinSid, New));
  // Activation copies SID's PIN to Admin1; an SP that is active already keeps its own.
  const UINT64 LifeCycle = TRY(Opened.GetUint(TcgUid::LockingSp, TcgColumn::LifeCycle));
  if (LifeCycle == TcgManufacturedInactive) {
    TRY(Opened.Call(TcgUid::LockingSp, TcgMethod::Activate));
  }
  return OpalEndSession(Opened);
}

EFI_STATUS OpalUtilSetAdminPassword(const OPAL_SESSION& Session, Bytes Old, Bytes New) {
  TRY(SetPinIn(Session, TcgUid::AdminSp, TcgUid::Sid, Old, TcgUid::CPinSid, New));
  return SetPinIn(Session, TcgUid::LockingSp, TcgUid::Admin1, Old, TcgUid::CPinAdmin1, New);
}

EFI_STATUS OpalUtilSetUserPassword(const OPAL_SESSION& Session, Bytes Old, Bytes New) {
  const EFI_STATUS AsUser =
      SetPinIn(Session, TcgUid::LockingSp, TcgUid::User1, Old, TcgUid::CPinUser1, New);
  if (AsUser != EFI_SECURITY_VIOLATION) {
    return AsUser;
  }
  auto Admin = TRY(OpalStartSession(Session, TcgUid::LockingSp, TcgUid::Admin1, Old));
  TRY(Admin.Set(TcgUid::User1,
                [](TcgEncoder& Tokens) { Tokens.NamedUint(TcgColumn::Enabled, 1); }));
  TRY(OpalSetPassword(Admin, TcgUid::CPinUser1, New));
  TRY(GrantGlobalRangeToUser1(Admin));
  return OpalEndSession(Admin);
}

EFI_STATUS OpalUtilUpdateGlobalLockingRange(const OPAL_SESSION& Session, Bytes Password,
                                            bool ReadLocked, bool WriteLocked) {
  const EFI_STATUS AsAdmin =
      UpdateGlobalRangeAs(Session, TcgUid::Admin1, Password, ReadLocked, WriteLocked);
  if (AsAdmin != EFI_SECURITY_VIOLATION) {
    return AsAdmin;
  }
  return UpdateGlobalRangeAs(Session, TcgUid::User1, Password, ReadLocked, WriteLocked);
}

EFI_STATUS OpalUtilRevert(const OPAL_SESSION& Session, bool KeepUserData, Bytes Password,
                          bool& PasswordFailed, Bytes Msid) {
  PasswordFailed = false;
  auto Admin = OpalStartSession(Session, TcgUid::LockingSp, TcgUid::Admin1, Password);
  if (!Admin) {
    PasswordFailed = Admin.Status() == EFI_SECURITY_VIOLATION;
    return Admin.Status();
  }
  TRY(RevertIn(*Admin, TcgUid::ThisSp, TcgMethod::RevertSp, [&](TcgEncoder& Tokens) {
    if (KeepUserData) {
      Tokens.StartName();
      Tokens.Uint(TcgName::KeepGlobalRangeKey);
      Tokens.Boolean(true);
      Tokens.EndName();
    }
  }));
  return SetPinIn(Session, TcgUid::AdminSp, TcgUid::Sid, Password, TcgUid::CPinSid, Msid);
}

EFI_STATUS OpalUtilRevertAdminSp(const OPAL_SESSION& Session, [[maybe_unused]] bool KeepUserData,
                                 Bytes Password, bool& PasswordFailed, Bytes Msid) {
  PasswordFailed = false;
  auto Sid = OpalStartSession(Session, TcgUid::AdminSp, TcgUid::Sid, Password);
  if (!Sid) {
    PasswordFailed = Sid.Status() == EFI_SECURITY_VIOLATION;
    return Sid.Status();
  }
  TRY(RevertIn(*Sid, TcgUid::AdminSp, TcgMethod::Revert, [](TcgEncoder&) {}));
  auto Confirmed = TRY(OpalStartSession(Session, TcgUid::AdminSp, TcgUid::Sid, Msid));
  return OpalEndSession(Confirmed);
}
