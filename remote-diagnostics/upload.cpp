#include "common/files.h"
#include "common/transfer_options.h"
#include "framework/print.h"
#include "framework/protocol.h"
#include "framework/time.h"
#include "framework/uefi/smbios.h"
#include "remote-diagnostics/diagnostics.h"
#include "remote-diagnostics/diagnostics_time.h"

namespace {

constexpr UINTN LargestLog = 0x400000;
/// String numbers in the system information record.
constexpr UINTN SerialNumberField = 7;
constexpr UINTN SkuNumberField = 25;

/// String Number of a record, from the strings that follow its formatted part.
AsciiView RecordString(const EFI_SMBIOS_TABLE_HEADER& Record, UINT8 Number) {
  if (Number == 0) {
    return {};
  }
  const auto* Text = reinterpret_cast<const CHAR8*>(&Record) + Record.Length;
  for (UINT8 Index = 1; *Text != 0; Index++) {
    const AsciiView Found = ViewOf(Text);
    if (Index == Number) {
      return Found;
    }
    Text += Found.size() + 1;
  }
  return {};
}

AsciiView OrUnknown(AsciiView Text, AsciiView Unknown) {
  return Text.empty() || Text == " " ? Unknown : Text;
}

const CHAR8* const InteractiveLogs[] = {QZ_DIAGNOSTICS_INTERACTIVE_LOGS, ""};
const CHAR8* const UnattendedLogs[] = {QZ_DIAGNOSTICS_UNATTENDED_LOGS, ""};

}  // namespace

const LogNames DiagnosticsLogNames{InteractiveLogs, UnattendedLogs};

MachineNames ReadMachineNames() {
  MachineNames Names;
  auto* Smbios = Locate<EFI_SMBIOS_PROTOCOL>().ValueOr(nullptr);
  UINT16 Handle = SMBIOS_HANDLE_PI_RESERVED;
  const UINT8 Type = 1;
  EFI_SMBIOS_TABLE_HEADER* Record = nullptr;
  if (Smbios == nullptr || EFI_ERROR(Smbios->GetNext(Smbios, &Handle, &Type, &Record, nullptr)) ||
      Record == nullptr) {
    return Names;
  }
  // An older, shorter record has a serial number but no SKU field.
  const auto* Bytes = reinterpret_cast<const UINT8*>(Record);
  if (Record->Length > SerialNumberField) {
    Names.Serial = OrUnknown(RecordString(*Record, Bytes[SerialNumberField]), Names.Serial);
  }
  if (Record->Length > SkuNumberField) {
    Names.Sku = OrUnknown(RecordString(*Record, Bytes[SkuNumberField]), Names.Sku);
  }
  return Names;
}

Result<AsciiString> BuildLogBaseName(AsciiView Serial, AsciiView Sku, const EFI_TIME* Now) {
  AsciiString Stamp;
  if (Now != nullptr) {
    Stamp = TRY(FormatTimeStamp(*Now));
  } else {
    Stamp = TRY(AsciiString::From(AsciiView("NOTFOUND")));
  }
  const String Name = TRY(Format(u"%a_%a_%a.log", Serial, Sku, Stamp.Text()));
  return AsciiString::From(Name.Text());
}

EFI_STATUS UploadLogs(EFI_HANDLE Volume, AsciiView UploadUrl, bool Unattended,
                      DIAGNOSTICS_PROGRESS Progress) {
  const MachineNames Machine = ReadMachineNames();
  const auto Now = GetTime();
  const AsciiString BaseName =
      TRY(BuildLogBaseName(Machine.Serial, Machine.Sku, Now ? &*Now : nullptr));
  const CHAR8* const* Names = Unattended ? UnattendedLogs : InteractiveLogs;
  UINTN Found = 0;
  // The first failure ends the sending; when it came before any log was found, the run is told
  // that there were none.
  const auto SendLogs = [&]() -> EFI_STATUS {
    for (UINTN Index = 0; *Names[Index] != 0; Index++) {
      const AsciiView LogName = ViewOf(Names[Index]);
      const AsciiString Local = !Unattended && Index == 0
                                    ? TRY(InsertSerialIntoLogName(Machine.Serial, LogName))
                                    : TRY(AsciiString::From(LogName));
      const String LocalPath = TRY(String::From(Local.Text()));
      auto Log = ReadFileFromHandle(Volume, LocalPath.CStr(), LargestLog);
      if (Log.Status() == EFI_NOT_FOUND) {
        continue;
      }
      TRY(Log.Status());
      Found++;
      const AsciiString Remote = TRY(PercentEncode(TRY(BuildRemoteLogName(BaseName, Local))));
      // An FTP address names a folder, to which the file's own name is added; an HTTP address is a
      // form that takes the file with its name.
      const bool Ftp = IsFtpUrl(UploadUrl);
      const AsciiView Separator = Ftp ? "/" : "";
      const AsciiView Name = Ftp ? Remote.Text() : AsciiView();
      auto Target =
          TRY(SecretAsciiString::Allocate(UploadUrl.size() + Separator.size() + Name.size()));
      auto Out = std::ranges::copy(UploadUrl, Target.Data().begin()).out;
      Out = std::ranges::copy(Separator, Out).out;
      std::ranges::copy(Name, Out);
      auto* Transfer = TRY(Locate<QZ_FILE_TRANSFER_PROTOCOL>());
      TRY(SetOption(*Transfer, OptionUploadNamed, static_cast<BOOLEAN>(!Ftp)));
      TRY(Transfer->Upload(Transfer, Remote.CStr(), Target.CStr(), Log->data(), Log->size(),
                           Progress));
    }
    return EFI_SUCCESS;
  };
  const EFI_STATUS Status = SendLogs();
  return Found == 0 ? DIAGNOSTICS_NO_LOGS : Status;
}
