// The form browser's copy of a store: what the user has changed and not yet saved. Handlers read
// and edit it; RouteConfig writes the variable when the user saves. The browser counts as changed
// only its own questions, so the bytes that handlers change are kept here too, and written when the
// user saves or asked about when the browser leaves their formset.
#include "common/message_box.h"
#include "setup-hub/setup_hub.h"
#include "strings/setup_hub.h"

namespace {

/// The routing protocol wants a whole header; the browser finds the store by its vendor and name.
Bytes AnyFormsetPath() {
  SetupHubState& State = Hub();
  return State.Paths.empty() ? Bytes() : AsBytes(State.Paths[0]);
}

VariableName NameOf(const IfrBufferStore& Store) { return {Store.Name.CStr(), Store.Guid}; }

/// The hub's record of a store that handlers edited, made on the first edit.
Result<EditedStore*> EditedRecord(const IfrBufferStore& Store) {
  Vector<EditedStore>& Edited = Hub().Edited;
  for (EditedStore& Record : Edited) {
    // A store that another formset declares with another size is another record.
    if (Record.Vendor == Store.Guid && Record.Name.Text() == Store.Name.Text() &&
        Record.Changed.size() == Store.Size) {
      return &Record;
    }
  }
  TRY(Edited.Append({Store.Guid, TRY(String::From(Store.Name.Text())),
                     TRY(Buffer::Allocate(Store.Size)), TRY(SecretBuffer::Allocate(Store.Size))}));
  return &Edited[Edited.size() - 1];
}

void ApplyEdits(const EditedStore& Record, Buffer& Data) {
  const UINTN Size = std::min(Data.size(), Record.Value.size());
  for (UINTN Offset = 0; Offset < Size; Offset++) {
    if (Record.Changed[Offset] != 0) {
      Data[Offset] = Record.Value[Offset];
    }
  }
}

/// Whether saving the record would change what the variable holds. Handlers that write the
/// variable as well, such as a diagnostics run that records its result, leave nothing to ask.
bool ChangesVariable(const EditedStore& Record) {
  bool Changes = false;
  Ignore(UpdateStore({Record.Name.CStr(), Record.Vendor}, [&](Buffer& Data) -> EFI_STATUS {
    const Buffer Stored = TRY(Buffer::CopyOf(Data));
    ApplyEdits(Record, Data);
    Changes = !SameBytes(Stored, Data);
    // Nothing is written: the check ends here.
    return EFI_ABORTED;
  }));
  return Changes;
}

/// No browser tells of a write that the hub makes, so the hub tells of one that fails.
void TellNotSaved() {
  const auto Title = GetModuleString(SetupHubStr::UnsavedChangesTitle);
  const auto Line = GetModuleString(SetupHubStr::ChangesNotSaved);
  if (Title && Line) {
    const CHAR16* const Lines[] = {Line->CStr()};
    Ignore(ShowStandardMessageBox(Title->CStr(), Lines, ButtonOk, ButtonOk, NoTimeout));
  }
}

bool UserWantsThemSaved() {
  const auto Title = GetModuleString(SetupHubStr::UnsavedChangesTitle);
  const auto Line = GetModuleString(SetupHubStr::UnsavedChanges);
  if (!Title || !Line) {
    return false;
  }
  const CHAR16* const Lines[] = {Line->CStr()};
  for (;;) {
    const auto Answer =
        ShowStandardMessageBox(Title->CStr(), Lines, ButtonYes | ButtonNo, ButtonYes, NoTimeout);
    // Esc cannot go back into the formset, which the browser has left: the question stays until
    // it is answered, so that no change is dropped by a key meant to cancel.
    if (Answer.Status() != EFI_ABORTED) {
      return Answer && *Answer == ButtonYes;
    }
  }
}

}  // namespace

Result<SecretBuffer> GetBrowserData(const VariableName& Store, UINTN Size) {
  return HiiGetBrowserData(Store, Size, AnyFormsetPath());
}

EFI_STATUS SetBrowserData(const VariableName& Store, Bytes Data) {
  return HiiSetBrowserData(Store, Data, AnyFormsetPath());
}

StoreCopies CopyFormsetStores(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This) {
  StoreCopies Copies;
  const Bytes Package = FormsetPackage(This);
  if (Package.size() < sizeof(EFI_HII_PACKAGE_HEADER)) {
    return Copies;
  }
  auto Stores = CollectBufferStores(Package.subspan(sizeof(EFI_HII_PACKAGE_HEADER)));
  if (!Stores) {
    return Copies;
  }
  for (IfrBufferStore& Store : *Stores) {
    // A store that the browser does not give now cannot be edited either.
    auto Held = GetBrowserData(NameOf(Store), Store.Size);
    if (Held && EFI_ERROR(Copies.Stores.Append(std::move(Store)))) {
      break;
    }
    if (Held && EFI_ERROR(Copies.Bytes.Append(std::move(*Held)))) {
      Copies.Stores.RemoveAt(Copies.Stores.size() - 1);
      break;
    }
  }
  return Copies;
}

void NoteHandlerEdits(const StoreCopies& Before) {
  for (UINTN Index = 0; Index < Before.Stores.size(); Index++) {
    const IfrBufferStore& Store = Before.Stores[Index];
    const auto Now = GetBrowserData(NameOf(Store), Store.Size);
    if (!Now || SameBytes(*Now, Before.Bytes[Index])) {
      continue;
    }
    auto Record = EditedRecord(Store);
    if (!Record) {
      continue;
    }
    for (UINTN Offset = 0; Offset < Store.Size; Offset++) {
      if ((*Now)[Offset] != Before.Bytes[Index][Offset]) {
        (*Record)->Changed[Offset] = 1;
        (*Record)->Value[Offset] = (*Now)[Offset];
      }
    }
  }
}

EFI_STATUS SaveHandlerEdits() {
  EFI_STATUS First = EFI_SUCCESS;
  for (const EditedStore& Record : Hub().Edited) {
    const auto Updated = UpdateStore({Record.Name.CStr(), Record.Vendor}, [&](Buffer& Data) {
      ApplyEdits(Record, Data);
      return EFI_SUCCESS;
    });
    const EFI_STATUS Status = Updated.Status();
    if (First == EFI_SUCCESS) {
      First = Status;
    }
  }
  Hub().Edited.Clear();
  if (EFI_ERROR(First)) {
    TellNotSaved();
  }
  return First;
}

void ForgetHandlerEdits(const VariableName& Store) {
  Vector<EditedStore>& Edited = Hub().Edited;
  for (UINTN Index = 0; Index < Edited.size(); Index++) {
    if (Edited[Index].Vendor == Store.Vendor && Edited[Index].Name.Text() == Store.Name) {
      Edited.RemoveAt(Index);
      return;
    }
  }
}

void OfferToSaveHandlerEdits() {
  Vector<EditedStore>& Edited = Hub().Edited;
  if (std::ranges::any_of(Edited, ChangesVariable) && UserWantsThemSaved()) {
    // A store that cannot be written keeps what it held; the user has been told.
    Ignore(SaveHandlerEdits());
  }
  Edited.Clear();
}
