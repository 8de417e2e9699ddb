// From the catalog's releases: the newest above the running firmware (the update) and the newest
// below it (the rollback); then, by the policy and whether a person asked for the check, install
// one, ask, or do nothing.
#include "common/message_box.h"
#include "network-update/network_update.h"
#include "strings/network_update.h"

namespace {

namespace Str = NetworkUpdateStr;

constexpr UINT32 LargestPrintedVersion = 99999999;
constexpr UINT8 DialogTimeoutSeconds = 30;
constexpr UINT16 ScanF2 = 0x000C;

enum DialogMode : UINT8 { DialogAskOrSkip = 0, DialogChoose = 1, DialogInstallOrSkip = 2 };

bool IsImportantOnly(UINT8 Policy) { return Policy == 3 || Policy == 5; }
bool IsWithoutPrompts(UINT8 Policy) { return Policy == 4 || Policy == 5; }

EFI_STATUS TakeRelease(CATALOG_RELEASE& Into, CATALOG_RELEASE& From) {
  Into.Version = From.Version;
  Into.Rb = From.Rb;
  Into.Level = From.Level;
  Into.Dp = From.Dp;
  Into.Date = std::move(From.Date);
  Into.Bin = std::move(From.Bin);
  return EFI_SUCCESS;
}

Result<String> Joined(EFI_STRING_ID Label, StringView Text) {
  StringBuilder Line;
  Line.Append(DriverString(Label).Text());
  Line.Append(Text);
  return Line.Finish();
}

EFI_STATUS AddReleaseLines(StringList& Lines, const CATALOG_RELEASE& Release, EFI_STRING_ID Label) {
  TRY(Lines.Add(Joined(Label, Release.VersionText.Text())));
  TRY(Lines.Add(Joined(Str::UpdateType, TRY(LevelText(Release.Level)).Text())));
  return EFI_SUCCESS;
}

Result<StringList> UpdateDialogLines(const String& CurrentText, const CATALOG_RELEASE& Update,
                                     const CATALOG_RELEASE& Rollback, DialogMode Mode) {
  StringList Lines;
  const String Blank = DriverString(Str::Empty);
  TRY(Lines.Add(DriverString(Str::UpdateAvailable).Text()));
  TRY(Lines.Add(Blank.Text()));
  TRY(Lines.Add(Joined(Str::CurrentVersion, CurrentText.Text())));
  TRY(Lines.Add(Blank.Text()));
  if (Mode == DialogChoose && !Rollback.VersionText.IsEmpty()) {
    TRY(AddReleaseLines(Lines, Rollback, Str::RollbackVersion));
  }
  TRY(Lines.Add(Blank.Text()));
  if (!Update.VersionText.IsEmpty()) {
    TRY(AddReleaseLines(Lines, Update, Str::UpdateVersion));
  }
  TRY(Lines.Add(DriverString(Str::ReleaseNotes).Text()));
  TRY(Lines.Add(Blank.Text()));
  if (Mode == DialogChoose) {
    TRY(Lines.Add(DriverString(Str::InstallNow).Text()));
  } else {
    TRY(Lines.Add(DriverString(Str::PressF2).Text()));
    TRY(Lines.Add(Blank.Text()));
    if (Mode == DialogInstallOrSkip) {
      TRY(Lines.Add(DriverString(Str::BeginSoon).Text()));
    }
  }
  return Lines;
}

UpdateDecision AskUpdateOrSkip(const String& Title, const StringList& Lines, DialogMode Mode) {
  enum : UINT64 { ButtonUpdate = 0, ButtonSkip = 1 };
  // The key record stands for the first button, and the dialog tells that F2 skips: so the skip
  // button comes first, and the update button is the default.
  DialogButtons Buttons;
  if (EFI_ERROR(Buttons.Add(String::From(DriverString(Str::SkipUpdate).Text()), ButtonSkip)) ||
      EFI_ERROR(Buttons.Add(String::From(DriverString(Str::UpdateNow).Text()), ButtonUpdate))) {
    return DecisionNothing;
  }
  constexpr DIALOG_KEY_RECORD SkipKey{0, ScanF2};
  constexpr UINT16 UpdateButtonIndex = 1;
  const auto Chosen = ShowMessageBox(Title.CStr(), Lines.Texts(), Buttons, &SkipKey,
                                     UpdateButtonIndex, DialogTimeoutSeconds);
  if (Chosen.Status() == EFI_TIMEOUT) {
    return Mode == DialogInstallOrSkip ? DecisionInstallUpdate : DecisionNothing;
  }
  if (!Chosen) {
    return DecisionNothing;
  }
  return *Chosen == ButtonUpdate ? DecisionInstallUpdate
         : *Chosen == ButtonSkip ? DecisionSkipUpdate
                                 : DecisionNothing;
}

UpdateDecision AskUpdateOrRollback(const String& Title, const StringList& Lines,
                                   const CATALOG_RELEASE& Update, const CATALOG_RELEASE& Rollback) {
  DialogButtons Buttons;
  UINT16 Count = 0;
  if (!Update.VersionText.IsEmpty()) {
    if (EFI_ERROR(
            Buttons.Add(Joined(Str::UpdateTo, Update.VersionText.Text()), DecisionInstallUpdate))) {
      return DecisionNothing;
    }
    Count++;
  }
  if (!Rollback.VersionText.IsEmpty()) {
    if (EFI_ERROR(Buttons.Add(Joined(Str::RollbackTo, Rollback.VersionText.Text()),
                              DecisionInstallRollback))) {
      return DecisionNothing;
    }
    Count++;
  }
  if (EFI_ERROR(Buttons.Add(String::From(DriverString(Str::Cancel).Text()), DecisionUpToDate))) {
    return DecisionNothing;
  }
  const auto Chosen =
      ShowMessageBox(Title.CStr(), Lines.Texts(), Buttons, nullptr, Count, NoTimeout);
  if (!Chosen) {
    return DecisionNothing;
  }
  return *Chosen == DecisionInstallUpdate     ? DecisionInstallUpdate
         : *Chosen == DecisionInstallRollback ? DecisionInstallRollback
                                              : DecisionNothing;
}

Result<UpdateDecision> ShowUpdateDialog(const String& CurrentText, const CATALOG_RELEASE& Update,
                                        const CATALOG_RELEASE& Rollback, DialogMode Mode) {
  const StringList Lines = TRY(UpdateDialogLines(CurrentText, Update, Rollback, Mode));
  const String Title = DriverString(Str::UpdateTitle);
  return Mode == DialogChoose ? AskUpdateOrRollback(Title, Lines, Update, Rollback)
                              : AskUpdateOrSkip(Title, Lines, Mode);
}

}  // namespace

Result<String> VersionToText(UINT32 Version) {
  if (Version > LargestPrintedVersion) {
    Version = 0;
  }
  // The last six decimal digits, in pairs.
  const UINT32 Low = Version % 1000000;
  return Format(u"%02d.%02d.%02d", Low / 10000, Low / 100 % 100, Low % 100);
}

Result<String> LevelText(UINT64 Level) {
  const EFI_STRING_ID Id = Level == 0   ? Str::LevelNormal
                           : Level == 1 ? Str::LevelImportant
                                        : Str::LevelUnknown;
  return String::From(DriverString(Id).Text());
}

bool IsIgnoredVersion(UINT32 Version) {
  const auto Stored = ReadUpdateSettingData(NetworkUpdateIgnoredVersionVariable);
  const auto Text = VersionToText(Version);
  if (!Stored || !Text) {
    return false;
  }
  // The stored text includes its terminator.
  const StringView Own = Text->Text();
  return Stored->size() == (Own.size() + 1) * sizeof(CHAR16) &&
         SameBytes(Bytes(*Stored).first(Own.size() * sizeof(CHAR16)), AsBytes(Own));
}

void OfferRelease(CATALOG_RELEASE& Release, UINT32 Current, UINT8 Policy, CATALOG_RELEASE& Update,
                  CATALOG_RELEASE& Rollback) {
  if (Release.Version > Update.Version) {
    if (!IsImportantOnly(Policy) || Release.Level == 1) {
      Ignore(TakeRelease(Update, Release));
    }
  } else if (Release.Version < Current && Release.Version > Rollback.Version) {
    Ignore(TakeRelease(Rollback, Release));
  }
}

EFI_STATUS ChooseReleases(UINT32 Current, UINT8 Policy, CATALOG_RELEASE& Update,
                          CATALOG_RELEASE& Rollback) {
  Buffer Catalog = TRY(DownloadCatalog(Current));
  const OnExit WipeCatalog([&Catalog] { Wipe(Catalog); });
  Update.Version = Current;
  CatalogTree Tree;
  TRY(Tree.Parse(Catalog));
  const AsciiString SystemId = TRY(GetSystemId());
  return WalkCatalogReleases(Tree, SystemId, [&](CATALOG_RELEASE& Release) {
    OfferRelease(Release, Current, Policy, Update, Rollback);
    return EFI_SUCCESS;
  });
}

Result<UpdateDecision> DecideUpdate(CATALOG_RELEASE& Update, CATALOG_RELEASE& Rollback,
                                    UINT32 Current, bool Interactive, UINT8 Policy) {
  if (Current >= Update.Version && (Rollback.Version == 0 || !Interactive)) {
    return DecisionUpToDate;
  }
  if (IsIgnoredVersion(Update.Version)) {
    if (!Interactive || Rollback.Version == 0) {
      return DecisionUpToDate;
    }
    Update.Version = Current;
  }
  const String CurrentText = TRY(VersionToText(Current));
  if (Update.Version != Current) {
    Update.VersionText = TRY(VersionToText(Update.Version));
  }
  if (Rollback.Version != 0) {
    Rollback.VersionText = TRY(VersionToText(Rollback.Version));
  }
  if (IsWithoutPrompts(Policy)) {
    return Update.Version > Current ? DecisionInstallUpdate : DecisionUpToDate;
  }
  const DialogMode Mode = Interactive   ? DialogChoose
                          : Policy == 1 ? DialogAskOrSkip
                                        : DialogInstallOrSkip;
  return ShowUpdateDialog(CurrentText, Update, Rollback, Mode);
}
