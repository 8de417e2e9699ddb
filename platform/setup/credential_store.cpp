// The credential store: setup's passwords as salted, stretched digests in firmware-only variables.
// Changes are staged in memory and written only when setup commits them, so that leaving setup
// without saving leaves the stored passwords as they were.
#include "common/sha256.h"
#include "framework/event.h"
#include "framework/random.h"
#include "framework/variable.h"
#include "include/credentials.h"
#include "include/modules.h"
#include "include/variables.h"
#include "platform/log.h"
#include "platform/services.h"
#include "platform/setup/setup_visit.h"

namespace {

constexpr EFI_GUID CredentialVendor = "9757F03A-62A7-42EE-A265-329FEE434A6A"_guid;

/// The stored form of one password. Its layout is kept across firmware updates.
struct [[gnu::packed]] STORED_CREDENTIAL {
  UINT32 Version;
  // Kept with each record, so that passwords stored with another number of rounds still verify
  // after StretchRounds changes.
  UINT32 Rounds;
  UINT8 Salt[16];
  UINT8 Digest[32];
};
// 4 + 4 + 16 + 32 bytes with no padding; the record goes to and from its variable as raw bytes.
static_assert(sizeof(STORED_CREDENTIAL) == 56);

constexpr UINT32 CredentialVersion = 1;
// DeriveFrom uses this count too, so a change would alter the form that drives hold, although
// stored passwords carry their own count.
constexpr UINT32 StretchRounds = 2000;

/// The salt of the form that drives hold. Fixed for good: drives keep forms made with it.
constexpr std::array<UINT8, 16> DriveFormSalt = {'Q', 'Z', ' ', 'd', 'r', 'i', 'v', 'e',
                                                 ' ', 'f', 'o', 'r', 'm', ' ', 'v', '1'};

struct Known {
  UINT64 Credential;
  const CHAR16* Name;
};
constexpr Known Credentials[] = {
    {1, ADMIN_PASSWORD_NAME},
    {2, POWER_ON_PASSWORD_NAME},
    {3, ENHANCED_AUTH_USER_NAME},
};
constexpr UINT64 AdminCredential = 1;

/// The password policy of QZ_SecurityOptions.
struct [[gnu::packed]] PASSWORD_POLICY {
  UINT16 MinimumLength;
  UINT8 NeedSymbol;
  UINT8 NeedNumber;
  UINT8 NeedUpper;
  UINT8 NeedLower;
  UINT8 SpacesAllowed;
};
constexpr VariableName SecurityOptionsVariable{u"QZ_SecurityOptions", QZ_SETUP_VARIABLE_GUID};
constexpr UINT16 ShortestMinimum = 4;

// A change that waits for Commit, or for the end of the visit, which drops it.
struct Staged {
  UINT64 Credential;
  std::optional<STORED_CREDENTIAL> Value;  ///< Empty: removed.
};

struct CredentialStore {
  Vector<Staged> Pending;
  bool InSetup = false;
  // Set by Stage, and cleared when a visit begins or when Commit discards the changes. A commit
  // that keeps them leaves it set.
  bool AdminChanged = false;
  /// The derived form of the administrator password that was proven in this boot.
  SecretBuffer ProvenAdmin;
  Event VisitBegins;
  Event VisitEnds;
};

CredentialStore& Store() { return ImageState<CredentialStore>(); }

const Known* ByName(const CHAR16* Name) {
  if (Name == nullptr) {
    return nullptr;
  }
  const auto* Found = std::ranges::find(Credentials, StringView(Name),
                                        [](const Known& Entry) { return StringView(Entry.Name); });
  return Found == std::end(Credentials) ? nullptr : Found;
}

const Known* ById(UINT64 Credential) {
  const auto* Found = std::ranges::find(Credentials, Credential, &Known::Credential);
  return Found == std::end(Credentials) ? nullptr : Found;
}

// The UTF-16 units without a terminator, borrowed from Password.
Bytes PasswordBytes(StringView Password) {
  return {reinterpret_cast<const UINT8*>(Password.data()), Password.size() * sizeof(CHAR16)};
}

// The first hash covers salt and password, each later one the previous digest and the salt. With
// Rounds 2000 that makes 1 + 1999 hashes. Stored digests and drive forms depend on this exact
// order.
SHA256_DIGEST Stretch(Bytes Salt, StringView Password, UINT32 Rounds) {
  Sha256Hash First;
  First.Update(Salt);
  First.Update(PasswordBytes(Password));
  Secret<SHA256_DIGEST> Digest;
  static_cast<SHA256_DIGEST&>(Digest) = First.Final();
  for (UINT32 Round = 1; Round < Rounds; Round++) {
    Sha256Hash Next;
    Next.Update(Digest);
    Next.Update(Salt);
    static_cast<SHA256_DIGEST&>(Digest) = Next.Final();
  }
  return Digest;
}

// A fresh salt each time gives equal passwords different digests. Without random bytes nothing is
// sealed.
Result<STORED_CREDENTIAL> Seal(StringView Password) {
  STORED_CREDENTIAL Sealed{.Version = CredentialVersion, .Rounds = StretchRounds};
  TRY(GetRandomBytes(Sealed.Salt));
  const auto Digest = Stretch(Sealed.Salt, Password, Sealed.Rounds);
  std::ranges::copy(Digest, Sealed.Digest);
  return Sealed;
}

// A record of another version or with no rounds matches nothing. The digest is made with the
// record's own salt and rounds.
bool Matches(const STORED_CREDENTIAL& Sealed, StringView Password) {
  if (Sealed.Version != CredentialVersion || Sealed.Rounds == 0) {
    return false;
  }
  const auto Digest = Stretch(Sealed.Salt, Password, Sealed.Rounds);
  // Every byte is compared, so that the time does not tell how much matched.
  UINT8 Difference = 0;
  for (UINTN Index = 0; Index < Digest.size(); Index++) {
    Difference |= Digest[Index] ^ Sealed.Digest[Index];
  }
  return Difference == 0;
}

/// The credential as setup sees it now: a staged change, else the stored one.
std::optional<STORED_CREDENTIAL> Current(const Known& Entry) {
  // Staged changes come first: one with an empty value hides the stored password, so that a
  // removal shows before it is committed.
  for (const Staged& Change : Store().Pending) {
    if (Change.Credential == Entry.Credential) {
      return Change.Value;
    }
  }
  const auto Stored = GetVariable({Entry.Name, CredentialVendor});
  if (!Stored) {
    return std::nullopt;
  }
  auto Sealed = ReadAt<STORED_CREDENTIAL>(*Stored);
  return Sealed ? std::optional(*Sealed) : std::nullopt;
}

// Replaces an earlier change of the same credential, so that Commit writes only the last one.
EFI_STATUS Stage(UINT64 Credential, std::optional<STORED_CREDENTIAL> Value) {
  if (Credential == AdminCredential) {
    Store().AdminChanged = true;
  }
  for (Staged& Change : Store().Pending) {
    if (Change.Credential == Credential) {
      Change.Value = Value;
      return EFI_SUCCESS;
    }
  }
  return Store().Pending.Append({Credential, Value});
}

// Printable ASCII other than the blank, digits and letters. Characters beyond ASCII are no
// symbols.
bool IsSymbol(CHAR16 Character) {
  return Character > u' ' && Character < 0x7F && !(Character >= u'0' && Character <= u'9') &&
         !(Character >= u'A' && Character <= u'Z') && !(Character >= u'a' && Character <= u'z');
}

bool MeetsPolicy(StringView Password) {
  // Without a readable policy variable the other fields are zero: no class of character is
  // required, but blanks are refused.
  PASSWORD_POLICY Policy{.MinimumLength = ShortestMinimum};
  if (const auto Options = GetVariable(SecurityOptionsVariable)) {
    Policy = ReadAt<PASSWORD_POLICY>(*Options).ValueOr(Policy);
  }
  // The clamp holds for a stored policy too: a minimum of 0 becomes 4, and one above
  // CREDENTIAL_MAX_LENGTH is brought down to it, so that the length can still be met.
  const UINTN Minimum =
      std::clamp<UINTN>(Policy.MinimumLength, ShortestMinimum, CREDENTIAL_MAX_LENGTH);
  const auto Has = [&](auto Test) { return std::ranges::any_of(Password, Test); };
  return Password.size() >= Minimum && Password.size() <= CREDENTIAL_MAX_LENGTH &&
         (!Policy.NeedSymbol || Has(IsSymbol)) &&
         (!Policy.NeedNumber || Has([](CHAR16 C) { return C >= u'0' && C <= u'9'; })) &&
         (!Policy.NeedUpper || Has([](CHAR16 C) { return C >= u'A' && C <= u'Z'; })) &&
         (!Policy.NeedLower || Has([](CHAR16 C) { return C >= u'a' && C <= u'z'; })) &&
         (Policy.SpacesAllowed || !Has([](CHAR16 C) { return C == u' '; }));
}

// A drive locked on one machine opens on another with the same administrator password, so the
// form that drives hold depends on the password alone: a fixed salt, the same on every machine.
Result<SecretBuffer> DeriveFrom(StringView Password) {
  Secret<SHA256_DIGEST> Digest;
  static_cast<SHA256_DIGEST&>(Digest) = Stretch(AsBytes(DriveFormSalt), Password, StretchRounds);
  return SecretBuffer::CopyOf(Digest);
}

// The slots.

EFI_STATUS Create(const CHAR16* Name, const CHAR16* Password, UINT32* Result) {
  const Known* Entry = ByName(Name);
  // The third entry of Credentials cannot be created here, though Change and Verify can look it
  // up.
  if (Entry == nullptr || Password == nullptr || Entry->Credential > 2) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Store().InSetup) {
    return EFI_ACCESS_DENIED;
  }
  // Looks at staged changes as well, so a password whose removal is staged can be created anew in
  // the same visit.
  if (Current(*Entry)) {
    return EFI_ALREADY_STARTED;
  }
  if (!MeetsPolicy(Password)) {
    return EFI_SECURITY_VIOLATION;
  }
  TRY(Stage(Entry->Credential, TRY(Seal(Password))));
  if (Result != nullptr) {
    *Result = 0;
  }
  Log(u"[credentials] staged %s", Entry->Name);
  return EFI_SUCCESS;
}

EFI_STATUS Change(UINT64 Credential, BOOLEAN, const CHAR16* OldPassword,
                  const CHAR16* NewPassword) {
  const Known* Entry = ById(Credential);
  if (Entry == nullptr || OldPassword == nullptr || NewPassword == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Store().InSetup) {
    return EFI_ACCESS_DENIED;
  }
  // After a staged change OldPassword must be the staged password, not the one still stored.
  const auto Sealed = Current(*Entry);
  if (!Sealed || !Matches(*Sealed, OldPassword)) {
    return EFI_ACCESS_DENIED;
  }
  if (!MeetsPolicy(NewPassword)) {
    return EFI_SECURITY_VIOLATION;
  }
  Log(u"[credentials] staged %s", Entry->Name);
  return Stage(Credential, TRY(Seal(NewPassword)));
}

BOOLEAN Remove(UINT64 Credential) {
  const Known* Entry = ById(Credential);
  if (Entry == nullptr || !Store().InSetup || !Current(*Entry)) {
    return false;
  }
  Log(u"[credentials] staged removal of %s", Entry->Name);
  // An empty value stands for the removal; the variable stays until Commit.
  return Stage(Credential, std::nullopt) == EFI_SUCCESS;
}

BOOLEAN Verify(UINT64 Credential, BOOLEAN, UINTN, const CHAR16* Password, UINTN ByteLength) {
  const Known* Entry = ById(Credential);
  if (Entry == nullptr || Password == nullptr || ByteLength % sizeof(CHAR16) != 0) {
    return false;
  }
  // ByteLength counts bytes, and Password needs no terminator: 12 bytes are 6 characters.
  const StringView Typed(Password, ByteLength / sizeof(CHAR16));
  const auto Sealed = Current(*Entry);
  if (!Sealed || !Matches(*Sealed, Typed)) {
    return false;
  }
  if (Credential == AdminCredential) {
    // Kept so that Derive can serve a caller that has no password at hand. If this fails, the
    // password still counts as verified.
    if (auto Derived = DeriveFrom(Typed)) {
      Store().ProvenAdmin = *std::move(Derived);
    }
  }
  return true;
}

EFI_STATUS GetRecord(const CHAR16* Name, const CHAR16*, UINTN* Size, void* Record, UINTN* Type) {
  const Known* Entry = ByName(Name);
  if (Entry == nullptr || Size == nullptr || Type == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A null Record or a small buffer gets the needed size, before it is looked up whether the
  // credential is set.
  if (*Size < sizeof(CREDENTIAL_RECORD) || Record == nullptr) {
    *Size = sizeof(CREDENTIAL_RECORD);
    return EFI_BUFFER_TOO_SMALL;
  }
  *Type = 0;
  if (!Current(*Entry)) {
    return EFI_NOT_FOUND;
  }
  *static_cast<CREDENTIAL_RECORD*>(Record) = {.Credential = Entry->Credential};
  *Size = sizeof(CREDENTIAL_RECORD);
  *Type = CREDENTIAL_TYPE_SET;
  return EFI_SUCCESS;
}

EFI_STATUS CanChange() { return Store().InSetup ? EFI_SUCCESS : EFI_ACCESS_DENIED; }

EFI_STATUS Commit(BOOLEAN Keep) {
  CredentialStore& State = Store();
  // The list is taken out whole, so a second Commit finds nothing to write.
  auto Pending = std::exchange(State.Pending, {});
  if (!Keep) {
    State.AdminChanged = false;
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (const Staged& Change : Pending) {
    // ById cannot give null here, as only ids found in Credentials are staged.
    const VariableName Variable{ById(Change.Credential)->Name, CredentialVendor};
    const EFI_STATUS Written = Change.Value
                                   ? SetVariable(Variable, VARIABLE_NV_BS, AsBytes(*Change.Value))
                                   : DeleteVariable(Variable);
    // A failure does not stop the other changes, and the last one is returned. EFI_NOT_FOUND is no
    // failure: a password created and removed in one visit was never stored.
    if (EFI_ERROR(Written) && Written != EFI_NOT_FOUND) {
      Status = Written;
    }
    Log(u"[credentials] %s %s", Change.Value ? u"stored" : u"removed", Variable.Name);
  }
  return Status;
}

EFI_STATUS Derive(const CHAR16* Password, UINTN ByteLength, void** Derived, UINTN* DerivedSize) {
  if (Derived == nullptr || DerivedSize == nullptr || ByteLength % sizeof(CHAR16) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  SecretBuffer Form;
  // A null password asks for the form of the administrator password that Verify proved earlier in
  // this boot; without one the answer is EFI_NOT_STARTED. The caller gets a copy, so the kept form
  // stays for the next call.
  if (Password == nullptr) {
    if (Store().ProvenAdmin.empty()) {
      return EFI_NOT_STARTED;
    }
    Form = TRY(SecretBuffer::CopyOf(Store().ProvenAdmin));
  } else {
    Form = TRY(DeriveFrom(StringView(Password, ByteLength / sizeof(CHAR16))));
  }
  *DerivedSize = Form.size();
  *Derived = Form.Release();
  return EFI_SUCCESS;
}

EFI_STATUS AdminChanged(BOOLEAN* Changed) {
  if (Changed == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Changed = Store().AdminChanged;
  return EFI_SUCCESS;
}

void BeginSetupVisit() {
  // From here until EndSetupVisit, Create, Change and Remove are allowed; Verify and Derive do not
  // depend on it.
  Store().InSetup = true;
  Store().AdminChanged = false;
}

// Password changes that nothing committed by now were made in a visit that was not saved.
void EndSetupVisit() {
  Store().InSetup = false;
  Store().Pending.Clear();
}

}  // namespace

// The signals are hooked up before the protocol is published, so a caller never meets a store that
// cannot follow visits. Until the first visit begins, InSetup is false and changes are refused.
EFI_STATUS StartCredentialStore() {
  CredentialStore& State = Store();
  State.VisitBegins =
      TRY(Event::OnInstall(SETUP_VISIT_BEGINS_SIGNAL::Guid, TPL_CALLBACK, Call<BeginSetupVisit>()));
  State.VisitEnds =
      TRY(Event::OnInstall(SETUP_VISIT_ENDS_SIGNAL::Guid, TPL_CALLBACK, Call<EndSetupVisit>()));
  return Provide<QZ_PASSWORD_STORE_PROTOCOL>({
      .Create = Create,
      .Change = Change,
      .Remove = Remove,
      .Verify = Verify,
      .GetRecord = GetRecord,
      .CanChange = CanChange,
      .Commit = Commit,
      .Derive = Derive,
      .AdminChanged = AdminChanged,
  });
}
