// Registration of the cameras with the platform's update front end, and the callback that it calls
// with a payload: each camera's image goes to its maker's path, the management driver for
// Realtek controllers or the own programming for Sunplus ones, and the new versions are recorded.
#include "strings/camera_update.h"

#include "camera-update/camera_driver.h"
#include "camera-update/camera_image.h"
#include "common/variables.h"
#include "framework/event.h"
#include "framework/pcd.h"
#include "framework/print.h"
#include "include/modules.h"
#include "include/platform_services.h"
#include "include/variables.h"
#include "secure-erase/lib/image_start.h"

namespace {

constexpr VariableName CameraInfoVariable{u"CameraInfo", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName FirmwareUpdateVariable{u"FirmwareUpdate", QZ_SETUP_VARIABLE_GUID};
constexpr UINT32 DefaultLowestSupportedVersion = 0x14010000;
constexpr UINTN FloorVariableSize = 12;
constexpr UINTN FloorOffset = 8;
constexpr Pcd<UINT8> QuietPcd{CAMERA_UPDATE_QUIET_PCD};
constexpr Pcd<UINT64> RecordPcd{CAMERA_UPDATE_RECORD_PCD};
constexpr UINTN ImageInfoPage = 4096;
constexpr UINT8 FmpImageIndex = 1;
constexpr StringView CopyFolder = u"\\EFI\\QZ\\DEVFW\\";

// The registry's constants for a camera, as the front end expects them.
constexpr UINT32 RegistryKind = 2;
constexpr UINT32 RegistryFlags = 1;
constexpr UINT32 RegistryClass = 0x8010;
constexpr UINT32 RegistryNameLength = 12;

const CHAR8* MakerName(UINT8 Kind) { return Kind == CAMERA_VENDOR_REALTEK ? "Realtek" : "Sunplus"; }

UINT32 LowestSupportedVersion(UINT8 Kind, EFI_STATUS& Status) {
  const CHAR16* Name = Kind == CAMERA_VENDOR_REALTEK ? u"Realtek" : u"Sunplus";
  const auto Floor =
      GetVariableWithMinimumSize({Name, QZ_CAMERA_VERSION_VARIABLE_GUID}, FloorVariableSize);
  Status = Floor.Status();
  return Floor ? *ReadAt<UINT32>(*Floor, FloorOffset) : DefaultLowestSupportedVersion;
}

const EFI_GUID* FirstTypeOf(UINT8 Kind) {
  return Kind == CAMERA_VENDOR_REALTEK   ? &QZ_CAMERA_IMAGE_TYPE_GUID_A
         : Kind == CAMERA_VENDOR_SUNPLUS ? &QZ_CAMERA_IMAGE_TYPE_GUID_C
                                         : nullptr;
}

const EFI_GUID* SecondTypeOf(UINT8 Kind) {
  return Kind == CAMERA_VENDOR_REALTEK ? &QZ_CAMERA_IMAGE_TYPE_GUID_B
                                       : &QZ_CAMERA_IMAGE_TYPE_GUID_D;
}

void ReportToInventory(const EFI_GUID& Type, UINT32 Lowest, const CHAR8* Vendor, const CHAR8* Name,
                       UINT32 Version) {
  auto* Inventory = Locate<QZ_DEVICE_INVENTORY_PROTOCOL>().ValueOr(nullptr);
  if (Inventory != nullptr) {
    const auto Text = FormatInventoryVersion(Version);
    Ignore(Inventory->Report(Inventory, &Type, Lowest, Vendor, Name, Text.CStr()));
  }
}

Result<HiiPackageList> AddCameraStrings() {
  return HiiAddPackages(QZ_CAMERA_UPDATE_PACKAGE_GUID, nullptr, {CameraUpdateStr::Packages()});
}

// Progress, to the front end, with both versions.

EFI_STATUS ReportUpdateProgress(UINTN Completion) {
  CAMERA_DRIVER& Driver = CameraDriver();
  if (Driver.Registry != nullptr) {
    const auto Current = FormatCameraVersion(Driver.CurrentVersion);
    const auto New = FormatCameraVersion(Driver.NewVersion);
    Ignore(Driver.Registry->Progress(&QZ_CAMERA_UPDATE_PACKAGE_GUID, 3, 3, 3, 2, Current.CStr(),
                                     New.CStr(), Completion, 0));
  }
  Stall(Microseconds(50));
  return EFI_SUCCESS;
}

/// An image that the device already runs: the progress is shown, nothing is written.
void ShowSameVersionProgress() {
  Stall(Milliseconds(250));
  Ignore(ReportUpdateProgress(50));
  Stall(Milliseconds(750));
  Ignore(ReportUpdateProgress(100));
  Stall(Milliseconds(750));
}

EFI_STATUS StepNotice(const EFI_GUID& Type, UINT32 State, UINT32 Value) {
  CAMERA_DRIVER& Driver = CameraDriver();
  if (Driver.Registry == nullptr) {
    return EFI_NOT_READY;
  }
  return Driver.Registry->StepNotice(&Type, Driver.PayloadVersion, State, Value);
}

void CountSecondCamera(UINT8 Steps) {
  if (Steps == 1 && CameraDriver().CameraCount != 1) {
    if (auto* Counter = Locate<QZ_CAMERA_UPDATE_COUNTER_PROTOCOL>().ValueOr(nullptr)) {
      Counter->Count++;
    }
  }
}

void UpdateCameraInfoVersion(UINT8 Kind, UINT32 Version, UINT16 VendorId, UINT16 ProductId) {
  CAMERA_DRIVER& Driver = CameraDriver();
  for (CAMERA_INFO_ENTRY& Entry : Driver.Info.Entries) {
    if (Entry.VendorKind == Kind && Entry.VendorId == VendorId && Entry.ProductId == ProductId) {
      Entry.Version = Version;
      Driver.Info.Crc32 = CameraInfoCrc(Driver.Info);
      Driver.UpdatedSlots++;
    }
  }
}

/// A copy of an image goes to removable media when FirmwareUpdate asks for one; its absence never
/// stops an update.
void WriteImageCopy(Bytes Image, const EFI_GUID& Type) {
  const auto Path = GetImageCopyPath(Type);
  const auto Files = LocateCached<QZ_REMOVABLE_MEDIA_FILE_PROTOCOL>();
  if (!Path || !Files || Image.empty() || Image.size() > UINT32(~0U)) {
    return;
  }
  Ignore(
      (*Files)->WriteFile(1, 0, 0, Path->CStr(), Image.data(), static_cast<UINT32>(Image.size())));
}

// Realtek controllers, through their management driver.

Result<EFI_FIRMWARE_IMAGE_DESCRIPTOR> FirstDescriptor(EFI_FIRMWARE_MANAGEMENT_PROTOCOL& Fmp) {
  UINTN Size = 0;
  UINT32 DescriptorVersion = 0;
  UINT8 Count = 0;
  UINTN DescriptorSize = 0;
  UINT32 PackageVersion = 0;
  CHAR16* PackageName = nullptr;
  if (Fmp.GetImageInfo(&Fmp, &Size, nullptr, &DescriptorVersion, &Count, &DescriptorSize,
                       &PackageVersion, &PackageName) != EFI_BUFFER_TOO_SMALL) {
    return EFI_UNSUPPORTED;
  }
  Pages Page = TRY(Pages::Allocate(ImageInfoPage));
  Size = ImageInfoPage;
  TRY(Fmp.GetImageInfo(&Fmp, &Size,
                       reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR*>(Page.Memory().data()),
                       &DescriptorVersion, &Count, &DescriptorSize, &PackageVersion, &PackageName));
  FreePool(PackageName);
  if (Count == 0 || Size < sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR)) {
    return EFI_UNSUPPORTED;
  }
  return ReadAt<EFI_FIRMWARE_IMAGE_DESCRIPTOR>(Page.Memory());
}

EFI_STATUS FindVendorFmp() {
  CAMERA_DRIVER& Driver = CameraDriver();
  if (Driver.Fmp != nullptr) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  for (const EFI_HANDLE Handle : TRY(HandlesWith<EFI_FIRMWARE_MANAGEMENT_PROTOCOL>())) {
    auto* Fmp = ProtocolOn<EFI_FIRMWARE_MANAGEMENT_PROTOCOL>(Handle).ValueOr(nullptr);
    const auto Descriptor = Fmp != nullptr ? FirstDescriptor(*Fmp)
                                           : Result<EFI_FIRMWARE_IMAGE_DESCRIPTOR>(EFI_NOT_FOUND);
    if (Descriptor && Descriptor->ImageTypeId == QZ_CAMERA_IMAGE_TYPE_GUID_A) {
      Driver.Fmp = Fmp;
      Driver.FmpHandle = Handle;
      return EFI_SUCCESS;
    }
    Status = Descriptor ? EFI_UNSUPPORTED : Descriptor.Status();
  }
  return Status;
}

EFI_STATUS StartVendorFmpDriver() {
  const DevicePath Path = TRY(PathInOwnVolume(QZ_CAMERA_FMP_DRIVER_FILE_GUID));
  return LoadAndStartImageWithOptions(Path.Get(), {}, CameraDriver().FmpDriver);
}

EFI_STATUS UpdateRealtekCamera(Bytes Image) {
  CAMERA_DRIVER& Driver = CameraDriver();
  if (Driver.SingleCameraEnabled && Driver.RealtekSteps == 1) {
    return EFI_SUCCESS;
  }
  if (Image.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  TRY(FindVendorFmp());
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL& Fmp = *Driver.Fmp;
  UINT32 Updatable = 0;
  if (EFI_ERROR(Fmp.CheckImage(&Fmp, FmpImageIndex, Image.data(), Image.size(), &Updatable)) ||
      (Updatable & IMAGE_UPDATABLE_INVALID) != 0) {
    return EFI_UNSUPPORTED;
  }
  const EFI_FIRMWARE_IMAGE_DESCRIPTOR Descriptor = TRY(FirstDescriptor(Fmp));
  Driver.CurrentVersion = Descriptor.Version;
  const auto VendorId = static_cast<UINT16>(Descriptor.ImageId >> 16);
  const auto ProductId = static_cast<UINT16>(Descriptor.ImageId);
  if (!Driver.RealtekNoticeSent) {
    Ignore(StepNotice(QZ_CAMERA_IMAGE_TYPE_GUID_A, CAMERA_UPDATE_STEP_START,
                      Driver.LowestSupportedVersion));
    Driver.RealtekNoticeSent = true;
  }
  CountSecondCamera(Driver.RealtekSteps);
  if (Driver.CurrentVersion == Driver.NewVersion) {
    ShowSameVersionProgress();
    Driver.RealtekSteps++;
  } else {
    WriteImageCopy(Image, QZ_CAMERA_IMAGE_TYPE_GUID_A);
    CHAR16* AbortReason = nullptr;
    const EFI_STATUS Status = Fmp.SetImage(&Fmp, FmpImageIndex, Image.data(), Image.size(), nullptr,
                                           ReportUpdateProgress, &AbortReason);
    FreePool(AbortReason);
    Stall(Milliseconds(150));
    Driver.RealtekSteps++;
    TRY(Status);
  }
  const EFI_STATUS Ended =
      StepNotice(QZ_CAMERA_IMAGE_TYPE_GUID_A, CAMERA_UPDATE_STEP_END, Driver.PayloadVersion);
  PulseSignal<QZ_CAMERA_UPDATE_SIGNAL_PROTOCOL>();
  UpdateCameraInfoVersion(CAMERA_VENDOR_REALTEK, Driver.NewVersion, VendorId, ProductId);
  Driver.CamerasDone++;
  return Ended;
}

// Sunplus controllers, programmed by this driver.

EFI_STATUS UpdateSunplusCamera(Bytes Image) {
  CAMERA_DRIVER& Driver = CameraDriver();
  if (Driver.SingleCameraEnabled && Driver.SunplusSteps == 1) {
    return EFI_SUCCESS;
  }
  const auto Identity = ParseCameraImage(Image);
  if (!Identity) {
    return EFI_UNSUPPORTED;
  }
  Driver.NewVersion = Identity->Version;
  ISP_DEVICE Device;
  const ISP_PROBE Probe = TRY(OpenIspDevice(Device, Identity->VendorId, Identity->ProductId));
  const EFI_USB_DEVICE_DESCRIPTOR Opened = Device.Descriptor;
  Driver.CurrentVersion = Opened.BcdDevice;
  Ignore(StepNotice(QZ_CAMERA_IMAGE_TYPE_GUID_C, CAMERA_UPDATE_STEP_START,
                    Driver.LowestSupportedVersion));
  CountSecondCamera(Driver.SunplusSteps);
  if (Driver.CurrentVersion == Driver.NewVersion) {
    ShowSameVersionProgress();
    Driver.SunplusSteps++;
  } else {
    WriteImageCopy(Image, QZ_CAMERA_IMAGE_TYPE_GUID_C);
    const EFI_STATUS Status = ProgramCameraImage(
        Device, Image, [](UINTN Completion) { Ignore(ReportUpdateProgress(Completion)); }, false,
        Probe, CameraSignerKey());
    Driver.SunplusSteps++;
    TRY(Status);
  }
  const EFI_STATUS Ended =
      StepNotice(QZ_CAMERA_IMAGE_TYPE_GUID_C, CAMERA_UPDATE_STEP_END, Driver.PayloadVersion);
  PulseSignal<QZ_CAMERA_UPDATE_SIGNAL_PROTOCOL>();
  UpdateCameraInfoVersion(CAMERA_VENDOR_SUNPLUS, Driver.NewVersion, Opened.IdVendor,
                          Opened.IdProduct);
  Driver.CamerasDone++;
  return Ended;
}

/// One walk over the inner records for one maker. The first failure is the walk's result.
EFI_STATUS ApplyPayload(Bytes Inner, const EFI_GUID& Type) {
  CAMERA_DRIVER& Driver = CameraDriver();
  const TplScope Application(TPL_APPLICATION);
  EFI_STATUS Result = EFI_NOT_FOUND;
  bool Failed = false;
  if (Driver.CamerasDone != Driver.CameraCount) {
    ForEachUpdateRecord(Inner, [&](const CAMERA_UPDATE_RECORD& Record, Bytes Whole) {
      Ignore(SetPcd(RecordPcd, reinterpret_cast<UINTN>(Whole.data())));
      if (Record.ImageType == Type) {
        const Bytes Image = Whole.subspan(Record.HeaderSize);
        EFI_STATUS Status = EFI_NOT_FOUND;
        if (Type != QZ_CAMERA_IMAGE_TYPE_GUID_A) {
          Status = UpdateSunplusCamera(Image);
        } else if (Driver.FmpDriver != nullptr || !EFI_ERROR(StartVendorFmpDriver())) {
          Driver.NewVersion = Record.Version;
          Status = UpdateRealtekCamera(Image);
        }
        if (!Failed) {
          Result = Status;
          Failed = EFI_ERROR(Status) && Status != EFI_NOT_FOUND;
        }
      }
      return Driver.CamerasDone != Driver.CameraCount;
    });
  }
  if (Type == QZ_CAMERA_IMAGE_TYPE_GUID_A && Driver.Fmp != nullptr) {
    Ignore(gBS->UninstallMultipleProtocolInterfaces(
        Driver.FmpHandle, &EFI_FIRMWARE_MANAGEMENT_PROTOCOL::Guid, Driver.Fmp, nullptr));
    Driver.Fmp = nullptr;
    Driver.FmpHandle = nullptr;
  }
  return Result;
}

}  // namespace

Result<String> GetImageCopyPath(const EFI_GUID& ImageType) {
  const Buffer Data = TRY(GetVariable(FirmwareUpdateVariable));
  const auto Name = TRY(FindImageCopyName(Data, ImageType));
  const auto WideName = TRY(String::From(Name.Text()));
  const auto Folder = TRY(String::From(CopyFolder));
  return Format(u"%s%s.bin", Folder.CStr(), WideName.CStr());
}

FixedAscii<24> FormatInventoryVersion(UINT32 Version) {
  return FormatFixed<24, CHAR8>(u"%u%u%u%u", (Version >> 24) & 0xFF, (Version >> 16) & 0xFF,
                                (Version >> 8) & 0xFF, Version & 0xFF);
}

EFI_STATUS RegisterCameras(const CAMERA_INFO& Info, Bytes Config) {
  CAMERA_DRIVER& Driver = CameraDriver();
  const UINT8 Layout = GetCameraLayout();
  // Both cameras count as enabled when the setting could not be read.
  const UINT8 FrontEnabled = Config.size() >= 2 ? Config[0] : 1;
  const UINT8 RearEnabled = Config.size() >= 2 ? Config[1] : 1;
  Driver.SingleCameraEnabled = Layout == 2 && ((FrontEnabled == 1 && RearEnabled == 0) ||
                                               (FrontEnabled == 0 && RearEnabled == 1));
  EFI_STATUS Last = EFI_SUCCESS;
  const EFI_GUID* Previous = nullptr;
  for (const CAMERA_INFO_ENTRY& Entry : Info.Entries) {
    if (!IsSlotInUse(Entry)) {
      continue;
    }
    const EFI_GUID* Type = FirstTypeOf(Entry.VendorKind);
    if (Type != nullptr && Type == Previous && !Driver.SingleCameraEnabled) {
      Type = SecondTypeOf(Entry.VendorKind);
    }
    Previous = FirstTypeOf(Entry.VendorKind);
    const bool Rear = Layout != 1 && Entry.Location == CAMERA_LOCATION_REAR;
    const CHAR8* Name = Layout == 1 ? "Camera Controller"
                        : Rear      ? "Rear Camera Controller"
                                    : "Front Camera Controller";
    const UINT8 Enabled = Rear ? RearEnabled : FrontEnabled;
    const CHAR8* Vendor = MakerName(Entry.VendorKind);
    EFI_STATUS Status = EFI_SUCCESS;
    const UINT32 Lowest = LowestSupportedVersion(Entry.VendorKind, Status);
    if (Type != nullptr && Enabled != 0) {
      Status =
          Driver.Registry != nullptr
              ? Driver.Registry->Register(Type, RegistryKind, Lowest, RegistryFlags, RegistryClass,
                                          RegistryNameLength, Name, Vendor, CameraUpdateCallback)
              : EFI_NOT_READY;
    }
    if (!EFI_ERROR(Status) && Type != nullptr) {
      ReportToInventory(*Type, Lowest, Vendor, Name, Entry.Version);
    }
    Driver.LowestSupportedVersion = Lowest;
    Last = Status;
  }
  return Last;
}

EFI_STATUS CameraUpdateCallback(CAMERA_UPDATE_RECORD* Record) {
  CAMERA_DRIVER& Driver = CameraDriver();
  const bool Quiet = GetPcd(QuietPcd) != 0;
  const auto Info = ReadCameraInfo();
  if (Record == nullptr || !Info || Driver.CameraCount == 0 ||
      Driver.CameraCount == UnknownCameraCount || !IsCameraInfoValid()) {
    return EFI_INVALID_PARAMETER;
  }
  if (Driver.Strings.Handle() == nullptr) {
    auto Strings = AddCameraStrings();
    if (!Strings) {
      return EFI_NOT_READY;
    }
    Driver.Strings = *std::move(Strings);
  }
  Driver.PayloadVersion = Record->Version;
  Driver.Info = *Info;
  const CAMERA_UPDATE_RECORD Outer = *Record;
  if (Outer.HeaderSize < sizeof(Outer) || Outer.HeaderSize > Outer.TotalSize) {
    return EFI_INVALID_PARAMETER;
  }
  const Bytes Whole(reinterpret_cast<const UINT8*>(Record), Outer.TotalSize);
  const Bytes Inner = Whole.subspan(Outer.HeaderSize);
  EFI_STATUS Updated = EFI_NOT_FOUND;
  if (Outer.ImageType == QZ_CAMERA_IMAGE_TYPE_GUID_C) {
    Updated = ApplyPayload(Inner, QZ_CAMERA_IMAGE_TYPE_GUID_C);
  } else if (Outer.ImageType == QZ_CAMERA_IMAGE_TYPE_GUID_A) {
    Updated = ApplyPayload(Inner, QZ_CAMERA_IMAGE_TYPE_GUID_A);
  }
  const EFI_STATUS Written =
      SetVariable(CameraInfoVariable, VARIABLE_NV_BS_RT, AsBytes(Driver.Info));
  if (!Quiet && Driver.UpdatedSlots == (Driver.Info.Count & 0xFF)) {
    Ignore(NotifyEmbeddedController());
  }
  // A failed update is the result; the record's write only when every update went well.
  return EFI_ERROR(Updated) ? Updated : Written;
}
