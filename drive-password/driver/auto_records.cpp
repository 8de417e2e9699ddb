// The records of automatic mode, one for ATA and one for Opal drives: a generated password and
// the identities of the drives locked with it. Also the administrator credential, in the form
// that the drives hold, from the platform's credential store.
#include "common/screen_lists.h"
#include "common/strings.h"
#include "common/variables.h"
#include "drive-password/driver/drive_password.h"
#include "drive-password/lib/dialogs.h"
#include "framework/hardware.h"
#include "framework/variable.h"

namespace {

constexpr VariableName AtaRecordVariable{u"A69XVU1AC", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName OpalRecordVariable{u"W34BC641M", QZ_SETUP_VARIABLE_GUID};
constexpr UINTN RandomAttempts = 10;
constexpr UINTN AdminPromptTries = 3;

void Scramble(MutableBytes Data) {
  for (UINT8& Byte : Data) {
    Byte = ScrambleByte(Byte);
  }
}

void Unscramble(MutableBytes Data) {
  for (UINT8& Byte : Data) {
    Byte = UnscrambleByte(Byte);
  }
}

Result<SecretBuffer> ReadProtected(const VariableName& Variable) {
  auto* Protected = TRY(LocateCached<QZ_PROTECTED_VARIABLE_PROTOCOL>());
  UINTN Size = 0;
  if (Protected->GetVariable(Variable.Name, &Variable.Vendor, nullptr, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return EFI_NOT_FOUND;
  }
  auto Data = TRY(SecretBuffer::Allocate(Size));
  TRY(Protected->GetVariable(Variable.Name, &Variable.Vendor, nullptr, &Size, Data.data()));
  Data.Truncate(std::min(Size, Data.size()));
  return Data;
}

EFI_STATUS GenerateRandomPassword(MutableBytes Password) {
  for (UINTN Word = 0; Word < DRIVE_PASSWORD_SIZE / 8; Word++) {
    UINT64 Value = 0;
    bool Ready = false;
    for (UINTN Attempt = 0; Attempt < RandomAttempts && !Ready; Attempt++) {
      Ready = RdRand64(Value);
    }
    if (!Ready) {
      return EFI_NOT_READY;
    }
    std::memcpy(Password.data() + 8 * Word, &Value, sizeof(Value));
    Wipe(AsBytes(Value));
  }
  return EFI_SUCCESS;
}

/// A record that was never made. One that cannot be read now is left alone: writing a fresh one
/// over it would lose the password of the drives that it locks.
void CreateRecordIfMissing(bool Ata) {
  const auto Existing = ReadAutoRecord(Ata);
  if (Existing || Existing.Status() != EFI_NOT_FOUND) {
    return;
  }
  Secret<AUTO_LOCK_RECORD> Fresh{};
  if (!EFI_ERROR(GenerateRandomPassword(Fresh.Password))) {
    Ignore(WriteAutoRecord(Fresh, Ata));
  }
}

bool TypedIsAdministrator(QZ_PASSWORD_STORE_PROTOCOL& Store, UINT64 Credential, StringView Typed) {
  return Store.Verify(Credential, true, 0, Typed.data(), Typed.size() * sizeof(CHAR16)) != 0;
}

Result<CREDENTIAL_RECORD> AdministratorRecord(QZ_PASSWORD_STORE_PROTOCOL& Store, bool& IsSet) {
  CREDENTIAL_RECORD Record{};
  UINTN Size = sizeof(Record);
  UINTN Type = 0;
  const EFI_STATUS Status = Store.GetRecord(ADMIN_PASSWORD_NAME, nullptr, &Size, &Record, &Type);
  IsSet = !EFI_ERROR(Status) && Type != 0;
  // A password that was never set is an answer, not a failure of the store.
  if (Status == EFI_NOT_FOUND) {
    return Record;
  }
  TRY(Status);
  return Record;
}

EFI_STATUS FillCache() {
  DrivePasswordState& State = DriveLock();
  if (State.PasswordStore == nullptr) {
    return EFI_NOT_FOUND;
  }
  void* Derived = nullptr;
  UINTN Size = 0;
  const EFI_STATUS Status = State.PasswordStore->Derive(nullptr, 0, &Derived, &Size);
  auto Owned = SecretBuffer::Adopt(static_cast<UINT8*>(Derived), Size);
  TRY(Status);
  State.CredentialCache = std::move(Owned);
  return EFI_SUCCESS;
}

EFI_STATUS PromptAdministratorPassword() {
  TRY(LocateCached<QZ_POPUP_DIALOG_PROTOCOL>());
  DrivePasswordState& State = DriveLock();
  const EFI_STATUS Cached = FillCache();
  if (Cached != EFI_NOT_STARTED) {
    return Cached;
  }
  bool IsSet = false;
  const CREDENTIAL_RECORD Admin = TRY(AdministratorRecord(*State.PasswordStore, IsSet));
  if (!IsSet) {
    return EFI_NOT_FOUND;
  }
  UINTN Failures = 0;
  while (Failures < AdminPromptTries) {
    StringList Lines;
    if (Failures > 0) {
      TRY(Lines.AddByIds({StrIncorrectShort, StrBlank}));
    }
    TRY(Lines.AddByIds({StrEnterAdminForAutomatic, StrBlank}));
    auto Typed = ShowInputBox(u"Automatic Tessaril", Lines, /*Masked=*/true, DRIVE_PASSWORD_SIZE);
    if (!Typed) {
      if (Typed.Status() == EFI_ABORTED) {
        continue;
      }
      return Typed.Status();
    }
    if (TypedIsAdministrator(*State.PasswordStore, Admin.Credential, Typed->Text())) {
      PlaySuccessTone();
      return FillCache();
    }
    PlayFailureTone();
    Failures++;
  }
  const EFI_STRING_ID Line[] = {StrAdminExiting};
  Ignore(ShowDialogByStringIds(StrBlank, Line, StrOk));
  return EFI_SECURITY_VIOLATION;
}

}  // namespace

Result<SecretBuffer> ReadAutoRecordBytes(bool Ata) {
  if (!Ata) {
    return ReadProtected(OpalRecordVariable);
  }
  auto Stored = TRY(GetVariable(AtaRecordVariable));
  auto Plain = TRY(SecretBuffer::CopyOf(Stored));
  Wipe(MutableBytes(Stored.data(), Stored.size()));
  Unscramble(MutableBytes(Plain.data(), Plain.size()));
  return Plain;
}

Result<AUTO_LOCK_RECORD> ReadAutoRecord(bool Ata) {
  const auto Stored = TRY(ReadAutoRecordBytes(Ata));
  return ParseAutoRecord(Stored);
}

EFI_STATUS WriteAutoRecord(const AUTO_LOCK_RECORD& Record, bool Ata) {
  if (Record.Count > IDENTITY_CAPACITY) {
    return EFI_INVALID_PARAMETER;
  }
  auto Copy = TRY(SecretBuffer::CopyOf(AsBytes(Record).first(Record.StoredSize())));
  if (!Ata) {
    auto* Protected = TRY(LocateCached<QZ_PROTECTED_VARIABLE_PROTOCOL>());
    return Protected->SetVariable(OpalRecordVariable.Name, &OpalRecordVariable.Vendor,
                                  VARIABLE_NV_BS_RT, Copy.size(), Copy.data());
  }
  // The operating system could read a record with runtime access and undo the scramble, so a new
  // one has none; an existing one keeps the attributes that it was made with.
  UINT32 Attributes = VARIABLE_NV_BS;
  if (const auto Existing = GetVariable(AtaRecordVariable, &Attributes); !Existing) {
    Attributes = VARIABLE_NV_BS;
  }
  Scramble(MutableBytes(Copy.data(), Copy.size()));
  return SetVariable(AtaRecordVariable, Attributes, Copy);
}

EFI_STATUS AddIdentityToAutoRecord(const DRIVE_IDENTITY& Identity, bool Ata) {
  Secret<AUTO_LOCK_RECORD> Stored{};
  static_cast<AUTO_LOCK_RECORD&>(Stored) = TRY(ReadAutoRecord(Ata));
  if (Stored.Holds(Identity)) {
    return EFI_SUCCESS;
  }
  PendingIdentities& Pending = DriveLock().Pending;
  TRY(AddDriveIdentity(Identity, Pending.Identity, Pending.Count));
  Secret<AUTO_LOCK_RECORD> Updated{};
  std::memcpy(Updated.Password, Stored.Password, sizeof(Updated.Password));
  std::copy_n(Pending.Identity, Pending.Count, Updated.Identity);
  Updated.Count = Pending.Count;
  // The drives that the record locked before this boot stay in it while there is room.
  for (const DRIVE_IDENTITY& Earlier : Stored.Identities()) {
    if (AddDriveIdentity(Earlier, Updated.Identity, Updated.Count) == EFI_BUFFER_TOO_SMALL) {
      break;
    }
  }
  return WriteAutoRecord(Updated, Ata);
}

EFI_STATUS RemoveIdentityFromAutoRecord(const DRIVE_IDENTITY& Identity, bool Ata) {
  Secret<AUTO_LOCK_RECORD> Stored{};
  static_cast<AUTO_LOCK_RECORD&>(Stored) = TRY(ReadAutoRecord(Ata));
  if (Stored.Count == 0) {
    return EFI_NOT_FOUND;
  }
  PendingIdentities& Pending = DriveLock().Pending;
  Ignore(RemoveDriveIdentity(Identity, Pending.Identity, Pending.Count));
  TRY(RemoveDriveIdentity(Identity, Stored.Identity, Stored.Count));
  return WriteAutoRecord(Stored, Ata);
}

void CreateAutoRecords() {
  CreateRecordIfMissing(true);
  CreateRecordIfMissing(false);
  // The administrator may have been proven already in this boot.
  Ignore(GetAdministratorCredentialForm(false, true));
}

Result<bool> IsAdministratorPasswordSet() {
  DrivePasswordState& State = DriveLock();
  if (State.PasswordStore == nullptr) {
    return EFI_NOT_FOUND;
  }
  bool IsSet = false;
  TRY(AdministratorRecord(*State.PasswordStore, IsSet));
  return IsSet;
}

Result<SecretBuffer> GetAdministratorCredentialForm(bool PromptIfMissing, bool UseCache) {
  DrivePasswordState& State = DriveLock();
  if (!UseCache) {
    State.CredentialCache = {};
  }
  if (State.CredentialCache.empty()) {
    const EFI_STATUS Filled = FillCache();
    if (Filled == EFI_NOT_STARTED && PromptIfMissing) {
      TRY(PromptAdministratorPassword());
    } else {
      TRY(Filled);
    }
  }
  return SecretBuffer::CopyOf(State.CredentialCache);
}

Result<SecretBuffer> DeriveCredential(StringView Typed) {
  QZ_PASSWORD_STORE_PROTOCOL* Store = DriveLock().PasswordStore;
  if (Store == nullptr) {
    return EFI_NOT_FOUND;
  }
  void* Derived = nullptr;
  UINTN Size = 0;
  const EFI_STATUS Status =
      Store->Derive(Typed.data(), Typed.size() * sizeof(CHAR16), &Derived, &Size);
  // The derived form opens drives: it is wiped before it goes back to the pool.
  auto Owned = SecretBuffer::Adopt(static_cast<UINT8*>(Derived), Size);
  TRY(Status);
  if (Owned.empty()) {
    return EFI_NOT_FOUND;
  }
  return Owned;
}
