// Leaving setup, and the factory, custom and security defaults. The platform's defaults and commit
// services do the storing; every exit that changes settings ends with a cold reset.
#include "framework/hii.h"
#include "framework/image.h"
#include "framework/protocol.h"
#include "include/setup_platform.h"
#include "setup-hub/lib/ifr.h"
#include "setup-hub/setup_hub.h"

namespace {

constexpr UINT8 FormsPackageType = 0x02;
constexpr UINTN PackageListHeaderSize = sizeof(EFI_GUID) + sizeof(UINT32);

/// The one request record that every action fills before it calls the defaults service.
struct DefaultsRequest {
  SETUP_DEFAULTS_REQUEST Request;
  SETUP_DEFAULTS_DATA Data;
};

SETUP_DEFAULTS_REQUEST& BuildDefaultsRequest(const void* Data, UINT64 Size) {
  DefaultsRequest& Shared = ImageState<DefaultsRequest>();
  Shared.Data = {.Tag = 4, .Data = const_cast<void*>(Data), .DataSize = Data == nullptr ? 0 : Size};
  if (Size == 0) {
    Shared.Data.Data = nullptr;
  }
  Shared.Request = {.Kind = 1, .Data = &Shared.Data};
  return Shared.Request;
}

/// The form packages of a package list that hold a formset.
Result<Bytes> FirstFormsetStream(Bytes List) {
  ByteReader Reader(TRY(Slice(List, PackageListHeaderSize,
                              List.size() - std::min(List.size(), PackageListHeaderSize))));
  while (!Reader.AtEnd()) {
    const UINT32 Header = TRY(Reader.Read<UINT32>());
    const UINT32 Length = Header & 0xFFFFFF;
    if (Length < sizeof(UINT32)) {
      return EFI_COMPROMISED_DATA;
    }
    const Bytes Body = TRY(Reader.Take(Length - sizeof(UINT32)));
    if (Header >> 24 != FormsPackageType) {
      continue;
    }
    bool HasFormset = false;
    TRY(WalkIfr(Body, [&](const IfrOpcode& Opcode) {
      HasFormset |= Opcode.Code == EFI_IFR_FORM_SET_OP;
      return EFI_SUCCESS;
    }));
    if (HasFormset) {
      return Body;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS AddStores(Vector<VariableStoreEntry>& List, Bytes Stream) {
  auto Stores = TRY(CollectBufferStores(Stream));
  for (IfrBufferStore& Store : Stores) {
    const bool Known = std::ranges::any_of(List, [&](const VariableStoreEntry& Entry) {
      return Entry.Vendor == Store.Guid && Entry.Name.Text() == Store.Name.Text();
    });
    if (!Known) {
      TRY(List.Append({Store.Guid, std::move(Store.Name), Store.Size}));
    }
  }
  return EFI_SUCCESS;
}

Result<String> AppendCustomSuffix(StringView Name) {
  StringBuilder Text;
  Text.Append(Name);
  Text.Append(CUSTOM_DEFAULTS_SUFFIX);
  return Text.Finish();
}

[[noreturn]] void ColdReset() { ResetSystem(EfiResetCold); }

}  // namespace

Result<Vector<VariableStoreEntry>> CollectVariableStores() {
  Vector<VariableStoreEntry> List;
  const auto Handles = TRY(HiiGetHiiHandles());
  for (const EFI_HII_HANDLE Handle : Handles) {
    // A package list that cannot be read, or holds no formset, adds nothing.
    const auto Exported = HiiExportPackageList(Handle);
    if (!Exported) {
      continue;
    }
    if (const auto Stream = FirstFormsetStream(*Exported)) {
      Ignore(AddStores(List, *Stream));
    }
  }
  return List;
}

EFI_STATUS SaveCustomDefaults() {
  const auto Stores = TRY(CollectVariableStores());
  for (const VariableStoreEntry& Store : Stores) {
    const VariableName Name{Store.Name.CStr(), Store.Vendor};
    // Stores that the browser does not hold now are left out.
    const auto Current = GetBrowserData(Name, Store.Size);
    if (!Current) {
      continue;
    }
    const String CopyName = TRY(AppendCustomSuffix(Store.Name.Text()));
    Ignore(SetVariable({CopyName.CStr(), Store.Vendor}, EFI_VARIABLE_BOOTSERVICE_ACCESS, *Current));
  }
  if (auto Defaults = LocateCached<QZ_SETUP_DEFAULTS_PROTOCOL>()) {
    Ignore((*Defaults)->SaveCustomDefaults(&BuildDefaultsRequest(nullptr, 0)));
  }
  return EFI_SUCCESS;
}

bool RestoreSecurityDefaults() {
  SecretString Typed;
  if (!VerifyAdministratorCredential(Typed)) {
    return false;
  }
  Ignore(ApplyPasswordPolicy(false));
  auto Defaults = LocateCached<QZ_SETUP_DEFAULTS_PROTOCOL>();
  if (!Defaults) {
    return false;
  }
  const UINTN Size = Typed.Text().size() * sizeof(CHAR16);
  const void* Data = Typed.IsEmpty() ? nullptr : Typed.CStr();
  return (*Defaults)->RestoreSecurityDefaults(&BuildDefaultsRequest(Data, Size)) == EFI_SUCCESS;
}

void CommitOnLeave() {
  SetupHubState& State = Hub();
  State.Edited.Clear();
  if (!std::exchange(State.SaveAndExitChosen, false)) {
    return;
  }
  if (auto Commit = LocateCached<QZ_SETUP_COMMIT_PROTOCOL>(); Commit && (*Commit)->Commit()) {
    ColdReset();
  }
}

// The handlers.

EFI_STATUS SaveChangesAndExit(SETUP_QUESTION_CALLBACK_ARGS& Args) {
  // The browser writes the changes of its own questions only when it is asked to submit them, and
  // that happens after this call returns; the commit and its reset follow once setup is left. What
  // handlers changed in its copies it does not write, so that is written first.
  TRY(SaveHandlerEdits());
  if (Args.ActionRequest != nullptr) {
    *Args.ActionRequest = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
  }
  Hub().SaveAndExitChosen = true;
  if (auto Commit = LocateCached<QZ_SETUP_COMMIT_PROTOCOL>()) {
    (*Commit)->LeaveAfterBrowser();
  }
  return EFI_SUCCESS;
}

EFI_STATUS IgnoreChangesAndExit() {
  Ignore(ApplyPasswordPolicy(false));
  ColdReset();
}

EFI_STATUS ApplyFactoryDefaultsAndExit() {
  if (auto Defaults = LocateCached<QZ_SETUP_DEFAULTS_PROTOCOL>()) {
    Ignore((*Defaults)->ApplyFactoryDefaults(&BuildDefaultsRequest(nullptr, 0)));
  }
  ColdReset();
}

EFI_STATUS ApplyCustomDefaultsAndExit() {
  if (auto Defaults = LocateCached<QZ_SETUP_DEFAULTS_PROTOCOL>()) {
    Ignore((*Defaults)->ApplyCustomDefaults(&BuildDefaultsRequest(nullptr, 0)));
  }
  ColdReset();
}

EFI_STATUS RestoreSecurityDefaultsAndReset() {
  if (RestoreSecurityDefaults()) {
    ColdReset();
  }
  return EFI_SUCCESS;
}
