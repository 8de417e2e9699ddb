#include "secure-erase/app/erase_report.h"

#include "common/cmos.h"
#include "common/screen_lists.h"
#include "common/strings.h"
#include "framework/print.h"
#include "framework/protocol.h"
#include "framework/uefi/file.h"
#include "include/platform_services.h"
#include "include/setup_services.h"
#include "secure-erase/lib/erase_kinds.h"
#include "strings/secure_erase_app.h"

namespace {

namespace Str = SecureEraseAppStr;

constexpr UINTN DumpWords = 256;
constexpr UINTN DumpGroupStarts[] = {0, 54, 108, 162, 216};
constexpr CHAR16 ByteOrderMark = 0xFEFF;
constexpr UINT16 ContinueChoice = 0;
constexpr UINT16 SaveLogChoice = 1;

struct KindNames {
  EFI_STRING_ID Succeeded;
  EFI_STRING_ID Operation;
};

KindNames NamesOf(UINT32 Kind) {
  switch (Kind) {
    case EraseFormatNoSecureErase:
      return {Str::SucceededFormat, Str::OperationFormat};
    case EraseFormatUserData:
      return {Str::SucceededFormatUserData, Str::OperationFormatUserData};
    case EraseFormatCrypto:
      return {Str::SucceededFormatCrypto, Str::OperationFormatCrypto};
    case EraseSecurity:
      return {Str::SucceededSecurityErase, Str::OperationSecurityErase};
    case EraseEnhancedSecurity:
      return {Str::SucceededEnhancedErase, Str::OperationEnhancedErase};
    case EraseSanitizeBlock:
      return {Str::SucceededSanitize, Str::OperationSanitizeBlock};
    case EraseSanitizeOverwrite:
      return {Str::SucceededSanitize, Str::OperationSanitizeOverwrite};
    default:
      return {Str::SucceededSanitize, Str::OperationSanitizeCrypto};
  }
}

UINT8 FromBcd(UINT8 Value) { return static_cast<UINT8>((Value >> 4) * 10 + (Value & 0x0F)); }

EFI_TIME ReadOperationTime() {
  constexpr UINT16 Century = 2000;
  return {.Year = static_cast<UINT16>(Century + FromBcd(ReadRtcCmosRegister(RtcYear))),
          .Month = FromBcd(ReadRtcCmosRegister(RtcMonth)),
          .Day = FromBcd(ReadRtcCmosRegister(RtcDay)),
          .Hour = FromBcd(ReadRtcCmosRegister(RtcHours)),
          .Minute = FromBcd(ReadRtcCmosRegister(RtcMinutes)),
          .Second = FromBcd(ReadRtcCmosRegister(RtcSeconds))};
}

Result<String> HashLine(const PoolArray<UINT32>& Table, UINT64 Index, EFI_STRING_ID Text) {
  const UINT32 Crc = Index < Table.size() ? Table[Index] : 0;
  return Format(u"%02X %02X %02X %02X%s", Crc & 0xFF, (Crc >> 8) & 0xFF, (Crc >> 16) & 0xFF,
                Crc >> 24, TRY(GetModuleString(Text)));
}

/// The first sector's first 256 words, in five lines, each word followed by a blank.
Result<String> DumpLine(Bytes Sector, UINTN Group) {
  const UINTN First = DumpGroupStarts[Group];
  const UINTN End = Group + 1 < std::size(DumpGroupStarts) ? DumpGroupStarts[Group + 1] : DumpWords;
  StringBuilder Line;
  for (UINTN Word = First; Word < End; Word++) {
    const UINT16 Value = ReadAt<UINT16>(Sector, 2 * Word).ValueOr(0);
    AppendFormat(Line, Word + 1 < End ? u"%d " : u"%d", Value);
  }
  return Line.Finish();
}

/// The report's parts, for the screen and for the file.
struct ReportParts {
  String Succeeded;
  String Before;
  String AfterCrypto;
  String After;
  bool ShowsCrypto = false;
  bool ShowsExpected = false;
  std::array<String, std::size(DumpGroupStarts)> Dump;
};

Result<ReportParts> MakeParts(UINT32 Kind, const ERASE_DRIVE_RECORD& Record,
                              const EraseVerification& State) {
  ReportParts Parts;
  const UINT64 Index = State.FirstNonZeroIndex;
  Parts.Succeeded = TRY(GetModuleString(NamesOf(Kind).Succeeded));
  Parts.Before = TRY(HashLine(State.Before, Index, Str::HashBefore));
  Parts.ShowsCrypto = Kind == EraseFormatCrypto || Kind == EraseSanitizeCrypto;
  if (Parts.ShowsCrypto) {
    Parts.AfterCrypto = TRY(HashLine(State.AfterCrypto, Index, Str::HashAfterCrypto));
  }
  Parts.After = TRY(HashLine(State.After, Index, Str::HashAfter));
  Parts.ShowsExpected =
      !(Kind == EraseEnhancedSecurity || (Kind == EraseSecurity && !Record.CapOverwrite));
  for (UINTN Group = 0; Group < Parts.Dump.size(); Group++) {
    Parts.Dump[Group] = TRY(DumpLine(State.FirstSector, Group));
  }
  return Parts;
}

Result<StringList> ScreenLinesOf(const ReportParts& Parts) {
  StringList Lines;
  TRY(Lines.Add(StringView(Parts.Succeeded)));
  TRY(Lines.AddByIds({Str::Empty, Str::HashExplanation, Str::Empty}));
  TRY(Lines.Add(StringView(Parts.Before)));
  if (Parts.ShowsCrypto) {
    TRY(Lines.AddByIds({Str::Empty}));
    TRY(Lines.Add(StringView(Parts.AfterCrypto)));
  }
  TRY(Lines.AddByIds({Str::Empty}));
  TRY(Lines.Add(StringView(Parts.After)));
  if (Parts.ShowsExpected) {
    TRY(Lines.AddByIds({Str::Empty, Str::HashExpected}));
  }
  TRY(Lines.AddByIds({Str::Empty, Str::FirstSectorDump}));
  for (const String& Line : Parts.Dump) {
    TRY(Lines.Add(StringView(Line)));
  }
  return Lines;
}

void AppendLogLines(StringBuilder& Text, const ReportParts& Parts) {
  const auto Own = [](EFI_STRING_ID Id) { return GetModuleString(Id).ValueOr(String()); };
  Text.Append(u"------------------------------------------\n\n");
  AppendFormat(Text, u"%s\n\n%s\n\n%s", Parts.Succeeded, Own(Str::HashExplanation), Parts.Before);
  if (Parts.ShowsCrypto) {
    AppendFormat(Text, u"\n\n%s", Parts.AfterCrypto);
  }
  AppendFormat(Text, u"\n\n%s", Parts.After);
  if (Parts.ShowsExpected) {
    AppendFormat(Text, u"\n\n%s\n", Own(Str::HashExpected));
  }
  AppendFormat(Text, u"\n\n%s\n", Own(Str::FirstSectorDump));
  for (const String& Line : Parts.Dump) {
    AppendFormat(Text, u"%s\n", Line);
  }
}

String PlatformString(SETUP_INFO_INDEX Index) {
  const auto Strings = LocateCached<QZ_PLATFORM_STRING_PROTOCOL>();
  EFI_HII_HANDLE Handle = nullptr;
  EFI_STRING_ID Id = 0;
  if (!Strings || EFI_ERROR(Strings->GetSetupStringInfo(Index, &Handle, &Id))) {
    return {};
  }
  return GetStringWithEnglishFallback(Handle, Id).ValueOr(String());
}

const CHAR16* MediaTypeOf(UINT32 Kind) {
  switch (Kind) {
    case EraseDeviceAta:
      return u"ATA";
    case EraseDeviceNvme:
      return u"NVMe";
    default:
      return u"UFS";
  }
}

Result<String> LogText(UINT32 Kind, const ERASE_DRIVE_RECORD& Record, const EFI_TIME& Time,
                       const ReportParts& Parts) {
  const auto Own = [](EFI_STRING_ID Id) { return GetModuleString(Id).ValueOr(String()); };
  StringBuilder Text;
  Text.Append(ByteOrderMark);
  AppendFormat(Text, u"%s%s", Own(Str::LogCompleted), Own(Str::LogStandard));
  AppendFormat(Text, u"\n\n%s %02d.%02d.%d\n\n%s %02d:%02d:%02d\n", Own(Str::LogDate), Time.Month,
               Time.Day, Time.Year, Own(Str::LogTime), Time.Hour, Time.Minute, Time.Second);
  AppendFormat(Text, u"\n%s %s\n", Own(Str::LogModel), Record.Model);
  AppendFormat(Text, u"\n%s %a\n", Own(Str::LogSerial), Record.Serial);
  AppendFormat(Text, u"\n%s %s\n", Own(Str::LogMediaType), MediaTypeOf(Record.Kind));
  AppendFormat(Text, u"\n%s %s\n", Own(Str::LogOperation), Own(NamesOf(Kind).Operation));
  AppendFormat(Text, u"\n%s %s, %s, %s\n", Own(Str::LogMediaSource),
               PlatformString(SetupInfoProductName), PlatformString(SetupInfoSerialNumber),
               PlatformString(SetupInfoUuid));
  AppendFormat(Text, u"\n%s %s\n", Own(Str::LogTool), PlatformString(SetupInfoSystemBios));
  AppendFormat(Text, u"\n%s %s\n", Own(Str::LogVerification), u"Sampling");
  AppendLogLines(Text, Parts);
  return Text.Finish();
}

/// The serial with only the characters that are safe in a file name on any volume.
Result<String> LogFileName(const ERASE_DRIVE_RECORD& Record, const EFI_TIME& Time) {
  StringBuilder Serial;
  for (const CHAR8 Character :
       FieldText(std::span<const CHAR8>(Record.Serial, Record.SerialLength))) {
    const bool Safe =
        (Character >= '0' && Character <= '9') || (Character >= 'A' && Character <= 'Z') ||
        (Character >= 'a' && Character <= 'z') || Character == '-' || Character == '_';
    if (Safe) {
      Serial.Append(static_cast<CHAR16>(Character));
    }
  }
  return Format(u"%s_%02d.%02d.%d_%02d.%02d.%02d.txt", TRY(Serial.Finish()), Time.Month, Time.Day,
                Time.Year, Time.Hour, Time.Minute, Time.Second);
}

void ReconnectFileSystems() {
  const auto Volumes = HandlesWith<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>();
  if (!Volumes) {
    return;
  }
  for (const EFI_HANDLE Volume : *Volumes) {
    Ignore(gBS->DisconnectController(Volume, nullptr, nullptr));
  }
  for (const EFI_HANDLE Volume : *Volumes) {
    Ignore(gBS->ConnectController(Volume, nullptr, nullptr, true));
  }
}

Result<String> SaveLogFile(UINT32 Kind, const ERASE_DRIVE_RECORD& Record, const EFI_TIME& Time,
                           const ReportParts& Parts) {
  auto* Media = Locate<QZ_REMOVABLE_MEDIA_FILE_PROTOCOL>().ValueOr(nullptr);
  if (Media == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Name = TRY(LogFileName(Record, Time));
  const auto Text = TRY(LogText(Kind, Record, Time, Parts));
  const UINTN Size = Text.Text().size() * sizeof(CHAR16);
  if (Size > std::numeric_limits<UINT32>::max()) {
    return EFI_BAD_BUFFER_SIZE;
  }
  ReconnectFileSystems();
  TRY(Media->WriteFile(0, 0, 0, Name.CStr(), Text.CStr(), static_cast<UINT32>(Size)));
  return Name;
}

void ShowSaveOutcome(const Result<String>& Saved) {
  StringList Line;
  if (Saved) {
    Ignore(
        Line.Add(Format(u"%s \"%s\".", GetModuleString(Str::LogSaved).ValueOr(String()), *Saved)));
  } else {
    Ignore(Line.AddByIds({Saved.Status() == EFI_NO_MEDIA ? Str::LogNoMedia : Str::LogNotSaved}));
  }
  StringList Button;
  Ignore(Button.AddByIds({Str::Ok}));
  const String Title = GetModuleString(Str::Title).ValueOr(String());
  Ignore(ShowPopupBox(Title.CStr(), Line, Button));
}

Result<UINT64> ShowReport(const StringList& Lines) {
  StringList Buttons;
  TRY(Buttons.AddByIds({Str::Continue, Str::SaveLog}));
  const String Title = TRY(GetModuleString(Str::Title));
  return ShowPopupBox(Title.CStr(), Lines, Buttons, ContinueChoice);
}

}  // namespace

void ReportVerifiedErase(UINT32 Kind, const ERASE_DRIVE_RECORD& Record,
                         const EraseVerification& State) {
  const EFI_TIME Time = ReadOperationTime();
  const auto Parts = MakeParts(Kind, Record, State);
  if (!Parts) {
    return;
  }
  const auto Lines = ScreenLinesOf(*Parts);
  if (!Lines) {
    return;
  }
  for (auto Choice = ShowReport(*Lines); Choice && *Choice == SaveLogChoice;
       Choice = ShowReport(*Lines)) {
    const auto Saved = SaveLogFile(Kind, Record, Time, *Parts);
    ShowSaveOutcome(Saved);
    if (Saved) {
      return;
    }
  }
}
