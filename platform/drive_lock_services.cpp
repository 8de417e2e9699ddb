// What the drive lock needs of the platform: variables that the operating system cannot read, the
// SMM handler that keeps the drives' unlock records for resume from S3, and the switch that lets
// the drive lock ask for passwords at boot.
#include "framework/pcd.h"
#include "framework/variable.h"
#include "include/credentials.h"
#include "include/drive_password.h"
#include "include/machine_description.h"
#include "include/pcds.h"
#include "platform/log.h"
#include "platform/services.h"
#include "platform/smm.h"

namespace {

/// The protected variables live under the platform's own vendor, without runtime access.
constexpr EFI_GUID ProtectedVendor = "1C5F4B38-2E9A-4D71-8B06-93E4A7C2D5F0"_guid;

struct DriveLockServices {
  /// The records as the handler received them; it would restore them to the drives on resume.
  SecretBuffer AtaRecords;
  SecretBuffer OpalRecords;
};

DriveLockServices& Services() { return ImageState<DriveLockServices>(); }

/// The vendor is kept in the name, so that two vendors' variables of one name stay apart.
Result<String> ProtectedName(const CHAR16* Name, const EFI_GUID* Vendor) {
  if (Name == nullptr || Vendor == nullptr || *Name == 0) {
    return EFI_INVALID_PARAMETER;
  }
  return Format(u"%g-%s", *Vendor, ViewOf(Name));
}

EFI_STATUS GetProtected(const CHAR16* Name, const EFI_GUID* Vendor, UINT32* Attributes, UINTN* Size,
                        void* Data) {
  const String Stored = TRY(ProtectedName(Name, Vendor));
  return gRT->GetVariable(Stored.CStr(), &ProtectedVendor, Attributes, Size, Data);
}

EFI_STATUS SetProtected(const CHAR16* Name, const EFI_GUID* Vendor, UINT32 Attributes, UINTN Size,
                        const void* Data) {
  const String Stored = TRY(ProtectedName(Name, Vendor));
  return gRT->SetVariable(Stored.CStr(), &ProtectedVendor,
                          Attributes & ~EFI_VARIABLE_RUNTIME_ACCESS, Size, Data);
}

/// On resume the handler maps the NVMe controller into the record's window and keeps its queues in
/// the record's pages, so both must be what the drive lock claimed for it.
bool OpalRecordPlaced(const OPAL_S3_UNLOCK_RECORD& Record) {
  constexpr UINT64 WindowSize = 0x10000;
  return Record.MmioBase % WindowSize == 0 && SmmIsClaimedMmioWindow(Record.MmioBase, WindowSize) &&
         Record.BufferBase != 0 && Record.BufferBase % EFI_PAGE_SIZE == 0;
}

/// Checks the shape of the records before they are kept: whole ATA records, or Opal records whose
/// lengths add up to the size and whose handler memory is in place.
bool RecordsFit(UINT64 Kind, Bytes Records) {
  if (Kind == DriveUnlockAta) {
    return Records.size() % sizeof(ATA_S3_UNLOCK_RECORD) == 0 &&
           Records.size() <= ATA_S3_RECORD_LIMIT * sizeof(ATA_S3_UNLOCK_RECORD);
  }
  for (Bytes Rest = Records; !Rest.empty();) {
    const auto Record = ReadAt<OPAL_S3_UNLOCK_RECORD>(Rest);
    if (!Record || Record->Length < sizeof(OPAL_S3_UNLOCK_RECORD) || Record->Length > Rest.size() ||
        !OpalRecordPlaced(*Record)) {
      return false;
    }
    Rest = Rest.subspan(Record->Length);
  }
  return true;
}

EFI_STATUS KeepUnlockRecords(MutableBytes Message) {
  auto Request = TRY(ReadAt<DRIVE_UNLOCK_SMM_MESSAGE>(Message));
  const auto Records =
      SmmBlockAt(reinterpret_cast<const void*>(Request.Records), Request.RecordsSize);
  if ((Request.Kind != DriveUnlockAta && Request.Kind != DriveUnlockOpal) || !Records ||
      Request.BridgeCount > DRIVE_UNLOCK_BRIDGE_LIMIT || !RecordsFit(Request.Kind, *Records)) {
    Request.Status = EFI_INVALID_PARAMETER;
  } else if (auto Copy = SecretBuffer::CopyOf(*Records)) {
    (Request.Kind == DriveUnlockAta ? Services().AtaRecords : Services().OpalRecords) =
        *std::move(Copy);
    Log(u"[smm] drive unlock %s %d bytes %d bridges",
        Request.Kind == DriveUnlockAta ? u"ATA" : u"Opal", Request.RecordsSize,
        Request.BridgeCount);
    Request.Status = EFI_SUCCESS;
  } else {
    Request.Status = EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Message.data(), &Request, sizeof(Request));
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS StartDriveLockServices() {
  TRY(Provide<QZ_PROTECTED_VARIABLE_PROTOCOL>({GetProtected, SetProtected}));
  TRY(RegisterSmmHandler(QZ_DRIVE_UNLOCK_SMM_GUID, KeepUnlockRecords));
  // The boot-time prompt is on unless the machine turns it off.
  if (!MachineDescription().Flag("no_drive_password_prompt")) {
    TRY(SetPcd(PcdDrivePasswordPrompt, true));
  }
  return EFI_SUCCESS;
}
