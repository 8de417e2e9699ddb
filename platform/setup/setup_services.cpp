// Setup's settings on the platform's side: creating them on a new machine from the forms'
// defaults, applying the factory or the saved custom defaults, and committing a visit to setup.
#include "include/setup_services.h"

#include "framework/event.h"
#include "framework/variable.h"
#include "include/credentials.h"
#include "include/machine_description.h"
#include "include/modules.h"
#include "include/setup_platform.h"
#include "include/variables.h"
#include "platform/log.h"
#include "platform/services.h"
#include "platform/setup/setup_visit.h"
#include "setup-hub/lib/form_defaults.h"

namespace {

constexpr EFI_GUID SettingsVendor = "692B5D2C-27C3-45A1-9215-2E52A4D281EE"_guid;

/// The custom defaults, kept across restarts: a sequence of SAVED_SETTING records.
constexpr VariableName CustomDefaultsVariable{u"CustomDefaults", SettingsVendor};

/// One setting in the saved custom defaults; the name and then the bytes follow.
struct [[gnu::packed]] SAVED_SETTING {
  EFI_GUID Vendor;
  UINT16 NameLength;  ///< In characters, without a terminator.
  UINT16 Size;
};

/// Set by the drive lock when a password it set in setup needs a cold start.
constexpr VariableName ColdBootOnExitVariable{u"F10_COLD_BOOT_ON_EXIT", QZ_COLD_BOOT_VARIABLE_GUID};

struct SetupSettings {
  /// The settings as they were when setup was entered, in the order of the formsets' stores.
  Vector<Buffer> Entered;
  Event VisitBegins;
  bool LeaveRequested = false;
};

template <class Visit>
EFI_STATUS ForEachKept(Visit&& Work) {
  for (const SETUP_FORMSET_STORES& Formset : SetupFormsetStores()) {
    for (const FORM_STORE_DEFAULT& Store : Formset.Kept) {
      TRY(Work(Formset, Store));
    }
  }
  return EFI_SUCCESS;
}

VariableName NameOf(const FORM_STORE_DEFAULT& Store) { return {Store.Name, Store.Vendor}; }

/// The defaults of a variable that several formsets declare come from the one whose questions
/// edit it.
Bytes DefaultOf(const FORM_STORE_DEFAULT& Store) {
  for (const SETUP_FORMSET_STORES& Formset : SetupFormsetStores()) {
    for (const FORM_STORE_DEFAULT& Each : Formset.Kept) {
      if (Each.FromQuestions && Each.Vendor == Store.Vendor &&
          ViewOf(Each.Name) == ViewOf(Store.Name)) {
        return Each.Default;
      }
    }
  }
  return Store.Default;
}

EFI_STATUS WriteDefault(const FORM_STORE_DEFAULT& Store) {
  return SetVariable(NameOf(Store), VARIABLE_NV_BS_RT, DefaultOf(Store));
}

/// A store that several formsets share is written once, with the defaults of its questions.
EFI_STATUS CreateMissing(const SETUP_FORMSET_STORES&, const FORM_STORE_DEFAULT& Store) {
  const auto Existing = GetVariable(NameOf(Store));
  if (Existing || Existing.Status() != EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  Log(u"[settings] created %s", Store.Name);
  return WriteDefault(Store);
}

EFI_STATUS CreateMissingFactoryData() {
  for (const SETUP_FORMSET_STORES& Formset : SetupFormsetStores()) {
    for (const FORM_STORE_DEFAULT& Store : Formset.Factory) {
      if (GetVariable(NameOf(Store)).Status() == EFI_NOT_FOUND) {
        TRY(SetVariable(NameOf(Store), VARIABLE_NV_BS_RT, Store.Default));
      }
    }
  }
  return EFI_SUCCESS;
}

// The defaults service.

EFI_STATUS ApplyFactoryDefaults(SETUP_DEFAULTS_REQUEST*) {
  Log(u"[settings] factory defaults");
  return ForEachKept([](const SETUP_FORMSET_STORES&, const FORM_STORE_DEFAULT& Store) {
    return WriteDefault(Store);
  });
}

EFI_STATUS SaveCustomDefaults(SETUP_DEFAULTS_REQUEST*) {
  Vector<UINT8> Saved;
  const auto Add = [&](Bytes Data) -> EFI_STATUS {
    for (const UINT8 Byte : Data) {
      TRY(Saved.Append(Byte));
    }
    return EFI_SUCCESS;
  };
  TRY(ForEachKept([&](const SETUP_FORMSET_STORES&, const FORM_STORE_DEFAULT& Store) -> EFI_STATUS {
    const StringView Name(Store.Name);
    StringBuilder CopyName;
    CopyName.Append(Name);
    CopyName.Append(CUSTOM_DEFAULTS_SUFFIX);
    const auto Copy = GetVariable({TRY(CopyName.Finish()).CStr(), Store.Vendor});
    if (!Copy || Copy->size() != Store.Default.size()) {
      return EFI_SUCCESS;
    }
    const SAVED_SETTING Header{Store.Vendor, static_cast<UINT16>(Name.size()),
                               static_cast<UINT16>(Copy->size())};
    TRY(Add(AsBytes(Header)));
    TRY(Add({reinterpret_cast<const UINT8*>(Name.data()), Name.size() * sizeof(CHAR16)}));
    return Add(*Copy);
  }));
  Log(u"[settings] custom defaults saved, %d bytes", Saved.size());
  return SetVariable(CustomDefaultsVariable, VARIABLE_NV_BS, {Saved.data(), Saved.size()});
}

EFI_STATUS ApplyCustomDefaults(SETUP_DEFAULTS_REQUEST*) {
  const Buffer Saved = TRY(GetVariable(CustomDefaultsVariable));
  ByteReader Reader(Saved);
  while (!Reader.AtEnd()) {
    const auto Header = TRY(Reader.Read<SAVED_SETTING>());
    const Bytes NameBytes = TRY(Reader.Take(Header.NameLength * sizeof(CHAR16)));
    const Bytes Data = TRY(Reader.Take(Header.Size));
    auto Name = TRY(String::Allocate(Header.NameLength));
    std::memcpy(Name.Data().data(), NameBytes.data(), NameBytes.size());
    // Only a setting that the forms still keep, at its size, is written back.
    TRY(ForEachKept([&](const SETUP_FORMSET_STORES&, const FORM_STORE_DEFAULT& Store) {
      if (Store.Vendor != Header.Vendor || Name.Text() != Store.Name ||
          Store.Default.size() != Data.size()) {
        return EFI_SUCCESS;
      }
      return SetVariable(NameOf(Store), VARIABLE_NV_BS_RT, Data);
    }));
  }
  Log(u"[settings] custom defaults applied");
  return EFI_SUCCESS;
}

/// Set while a management command runs, which stands in for the administrator. Whoever can write
/// it skips the administrator's password, so a real board must let only its firmware write it.
constexpr VariableName SmcInProgress{u"SmcInProgress", QZ_SETUP_VARIABLE_GUID};

bool ManagementCommandRuns() {
  const auto Flag = GetVariable(SmcInProgress);
  return Flag && !Flag->empty() && (*Flag)[0] != 0;
}

/// The administrator's password is checked again here: the request may come from any image.
EFI_STATUS RestoreSecurityDefaults(SETUP_DEFAULTS_REQUEST* Request) {
  auto* Store = TRY(LocateCached<QZ_PASSWORD_STORE_PROTOCOL>());
  CREDENTIAL_RECORD Record{};
  UINTN Size = sizeof(Record);
  UINTN Type = 0;
  if (!ManagementCommandRuns() &&
      Store->GetRecord(ADMIN_PASSWORD_NAME, u"", &Size, &Record, &Type) == EFI_SUCCESS &&
      Type == CREDENTIAL_TYPE_SET) {
    const SETUP_DEFAULTS_DATA* Data = Request != nullptr ? Request->Data : nullptr;
    if (Data == nullptr || Data->Data == nullptr ||
        !Store->Verify(Record.Credential, true, 0, static_cast<const CHAR16*>(Data->Data),
                       Data->DataSize)) {
      return EFI_ACCESS_DENIED;
    }
  }
  Log(u"[settings] security defaults");
  for (const SETUP_FORMSET_STORES& Formset : SetupFormsetStores()) {
    if (*Formset.Formset == QZ_SECURITY_FORMSET_GUID) {
      for (const FORM_STORE_DEFAULT& Setting : Formset.Kept) {
        TRY(WriteDefault(Setting));
      }
    }
  }
  return EFI_SUCCESS;
}

// The commit service.

bool SettingsChanged() {
  const Vector<Buffer>& Entered = ImageState<SetupSettings>().Entered;
  UINTN Index = 0;
  bool Changed = false;
  Ignore(ForEachKept([&](const SETUP_FORMSET_STORES&, const FORM_STORE_DEFAULT& Store) {
    const auto Now = GetVariable(NameOf(Store));
    Changed |= Index >= Entered.size() || !SameBytes(Now ? Bytes(*Now) : Bytes(), Entered[Index]);
    Index++;
    return EFI_SUCCESS;
  }));
  return Changed;
}

BOOLEAN Commit() {
  BOOLEAN PasswordChanged = false;
  if (auto Store = LocateCached<QZ_PASSWORD_STORE_PROTOCOL>()) {
    Ignore((*Store)->AdminChanged(&PasswordChanged));
    Ignore((*Store)->Commit(true));
  }
  const bool ColdBoot = GetVariable(ColdBootOnExitVariable).Status() != EFI_NOT_FOUND;
  const bool Reset = PasswordChanged || ColdBoot || SettingsChanged();
  Log(u"[settings] commit, reset %d", Reset);
  return Reset;
}

bool& LeaveRequested() { return ImageState<SetupSettings>().LeaveRequested; }

void LeaveAfterBrowser() { LeaveRequested() = true; }

/// The reference machine's add-in cards have no option ROM setup of their own.
BOOLEAN OptionRomManagement() {
  return MachineDescription().Flag("option_rom_setup") ? true : false;
}

void RememberSettings() {
  Vector<Buffer> Entered;
  const EFI_STATUS Status =
      ForEachKept([&](const SETUP_FORMSET_STORES&, const FORM_STORE_DEFAULT& Store) {
        return Entered.Append(GetVariable(NameOf(Store)).ValueOr({}));
      });
  // Without a full copy every setting counts as changed, and the commit asks for a reset.
  ImageState<SetupSettings>().Entered = EFI_ERROR(Status) ? Vector<Buffer>() : std::move(Entered);
}

}  // namespace

EFI_STATUS StartFactoryDataSmm();
EFI_STATUS RegisterLanguageQuestion();
EFI_STATUS RegisterNetworkQuestions();

bool TakeLeaveRequest() { return std::exchange(LeaveRequested(), false); }

namespace {

/// The machine's capability report, as the machine description gives it.
EFI_STATUS GetPlatformReport(UINT8* Report) {
  if (Report == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memset(Report, 0, PLATFORM_INFO_REPORT_SIZE);
  if (const auto Given = MachineDescription().Data("platform_info")) {
    std::ranges::copy(Bytes(*Given).first(std::min(Given->size(), PLATFORM_INFO_REPORT_SIZE)),
                      Report);
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS StartSetupServices() {
  TRY(StartFactoryDataSmm());
  TRY(RegisterLanguageQuestion());
  TRY(RegisterNetworkQuestions());
  // A new machine: every setting that the forms keep starts from its default.
  TRY(ForEachKept(CreateMissing));
  TRY(CreateMissingFactoryData());
  ImageState<SetupSettings>().VisitBegins = TRY(
      Event::OnInstall(SETUP_VISIT_BEGINS_SIGNAL::Guid, TPL_CALLBACK, Call<RememberSettings>()));
  TRY(Provide<QZ_SETUP_DEFAULTS_PROTOCOL>(
      {ApplyFactoryDefaults, ApplyCustomDefaults, SaveCustomDefaults, RestoreSecurityDefaults}));
  TRY(Provide<QZ_PLATFORM_INFO_PROTOCOL>({GetPlatformReport}));
  return Provide<QZ_SETUP_COMMIT_PROTOCOL>({Commit, OptionRomManagement, LeaveAfterBrowser});
}
