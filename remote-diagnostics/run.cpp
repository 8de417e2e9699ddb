#include "common/files.h"
#include "common/transfer_options.h"
#include "framework/device_path.h"
#include "framework/image.h"
#include "framework/protocol.h"
#include "framework/uefi/boot.h"
#include "framework/uefi/regex.h"
#include "include/pcds.h"
#include "os-recovery/lib/block_io.h"
#include "os-recovery/lib/fat32_format.h"
#include "remote-diagnostics/diagnostics.h"
#include "remote-diagnostics/tar_archive.h"
#include "secure-erase/lib/image_start.h"

const CHAR8* const BuiltInDownloadUrl = QZ_DIAGNOSTICS_DOWNLOAD_URL;
const CHAR8* const AnonymousUserName = QZ_DIAGNOSTICS_ANONYMOUS_USER;
const CHAR8* const AnonymousPassword = QZ_DIAGNOSTICS_ANONYMOUS_PASSWORD;

namespace {

constexpr UINT64 RamDiskSize = 0x6400000;
constexpr UINT64 DownloadCap = 0x4000000;
constexpr CHAR16 FactoryOptions[] = u" /factory";

/// Lifts the read protection of page 0 while the application runs, which some diagnostics
/// touch, and puts it back on every path out.
class PageZeroAccess {
 public:
  PageZeroAccess() {
    mServices = static_cast<DXE_SERVICES*>(FindConfigurationTable(DXE_SERVICES_TABLE_GUID));
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR Page{};
    if (mServices == nullptr || EFI_ERROR(mServices->GetMemorySpaceDescriptor(0, &Page)) ||
        (Page.Attributes & EFI_MEMORY_RP) == 0) {
      return;
    }
    mAttributes = Page.Attributes;
    mLifted = !EFI_ERROR(
        mServices->SetMemorySpaceAttributes(0, EFI_PAGE_SIZE, mAttributes & ~EFI_MEMORY_RP));
  }

  ~PageZeroAccess() {
    if (mLifted) {
      Ignore(mServices->SetMemorySpaceAttributes(0, EFI_PAGE_SIZE, mAttributes));
    }
  }

  PageZeroAccess(const PageZeroAccess&) = delete;
  PageZeroAccess& operator=(const PageZeroAccess&) = delete;

 private:
  DXE_SERVICES* mServices = nullptr;
  UINT64 mAttributes = 0;
  bool mLifted = false;
};

/// The run's RAM disk: unregistered and freed when the run ends, however it ends.
class DiagnosticsRamDisk {
 public:
  ~DiagnosticsRamDisk() {
    if (mPath.Get() != nullptr && mRamDisk != nullptr) {
      Ignore(mRamDisk->Unregister(mPath.Get()));
    }
  }

  EFI_STATUS Create() {
    mRamDisk = TRY(Locate<EFI_RAM_DISK_PROTOCOL>());
    mMemory = TRY(Pages::Allocate(RamDiskSize));
    PathNode* Registered = nullptr;
    TRY(mRamDisk->Register(mMemory.Address(), RamDiskSize, &EFI_VIRTUAL_DISK_GUID, nullptr,
                           &Registered));
    mPath = DevicePath::Adopt(Registered);
    mHandle = TRY(HandleOnPath<EFI_BLOCK_IO_PROTOCOL>(mPath.Get()));
    if (mHandle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_BLOCK_IO_PROTOCOL* BlockIo = TRY(ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(mHandle));
    EFI_DISK_IO_PROTOCOL* DiskIo = TRY(ProtocolOn<EFI_DISK_IO_PROTOCOL>(mHandle));
    if (!BlockIo->Media->MediaPresent) {
      return EFI_INVALID_PARAMETER;
    }
    // The file system covers the whole disk, without a partition table.
    TRY(WriteFat32(*BlockIo, *DiskIo, "RemoteDiag "));
    return ReinstallBlockIoProtocol(mHandle, *BlockIo);
  }

  EFI_HANDLE Handle() const { return mHandle; }

 private:
  EFI_RAM_DISK_PROTOCOL* mRamDisk = nullptr;
  Pages mMemory;
  DevicePath mPath;
  EFI_HANDLE mHandle = nullptr;
};

EFI_STATUS PrepareTransferOptions(QZ_FILE_TRANSFER_PROTOCOL& Transfer) {
  if (GetOption(Transfer, OptionConnectAttempts).Status() == EFI_NOT_FOUND) {
    TRY(SetOption(Transfer, OptionConnectAttempts, 1));
  }
  if (GetOption(Transfer, OptionRetryPauseMs).Status() == EFI_NOT_FOUND) {
    TRY(SetOption(Transfer, OptionRetryPauseMs, 30));
  }
  return SetOption(Transfer, OptionTimeoutSeconds, 40);
}

Result<Buffer> DownloadArchive(AsciiView Url, DIAGNOSTICS_PROGRESS Progress) {
  auto* Transfer = TRY(Locate<QZ_FILE_TRANSFER_PROTOCOL>());
  TRY(PrepareTransferOptions(*Transfer));
  TRY(SetOption(*Transfer, OptionMaximumSize, DownloadCap));
  const AsciiString Address = TRY(AsciiString::From(Url));
  void* Data = nullptr;
  UINTN Size = 0;
  const EFI_STATUS Status = Transfer->Download(Transfer, Address.CStr(), &Data, &Size, Progress);
  auto Archive = Buffer::Adopt(static_cast<UINT8*>(Data), Size);
  if (Status == TRANSFER_BAD_URL) {
    return DIAGNOSTICS_BAD_DOWNLOAD_URL;
  }
  TRY(Status);
  return Archive;
}

/// Starts the application through the firmware's image loader, which applies the platform's
/// image authentication (Secure Boot). An image that it flags is unloaded and never started.
EFI_STATUS StartApplication(EFI_HANDLE Volume, StringView Path, bool Unattended) {
  {
    // A missing application is reported as such, before the loader is asked.
    const File Root = TRY(OpenRootDirectory(Volume));
    const File Application = TRY(Root.Open(String::From(Path).ValueOr({}).CStr()));
    if (TRY(Application.Info()).IsDirectory()) {
      return EFI_NOT_FOUND;
    }
  }
  const DevicePath Full = TRY(DevicePath::OfFile(DevicePathFromHandle(Volume), Path));
  const Bytes Options = Unattended ? AsBytes(FactoryOptions) : Bytes();
  EFI_HANDLE Image = nullptr;
  const EFI_STATUS Status = LoadAndStartImageWithOptions(Full.Get(), Options, Image);
  switch (Status) {
    case EFI_SECURITY_VIOLATION:
    case EFI_ACCESS_DENIED:
      // The loader leaves a handle for an image that failed its check; it must not stay.
      if (Image != nullptr) {
        Ignore(gBS->UnloadImage(Image));
      }
      // The loader does not tell an unsigned image from a badly signed one: either way it is not
      // signed by a key that the firmware trusts.
      return DIAGNOSTICS_NOT_SIGNED;
    case EFI_LOAD_ERROR:
    case EFI_UNSUPPORTED:
      return Image == nullptr ? DIAGNOSTICS_NOT_AN_APPLICATION : Status;
    default:
      return Status;
  }
}

}  // namespace

EFI_STATUS RunDiagnostics(bool Upload, bool Unattended, DIAGNOSTICS_PROGRESS UploadProgress,
                          DIAGNOSTICS_PROGRESS ExtractProgress,
                          DIAGNOSTICS_PROGRESS DownloadProgress) {
  const DiagnosticsSettings Settings = TRY(ReadDiagnosticsSettings());
  const SecretAsciiString UploadUrl = TRY(BuildUploadUrl(Settings));
  if (UploadUrl.IsEmpty() && Unattended) {
    return DIAGNOSTICS_BAD_UPLOAD_URL;
  }
  const AsciiString DownloadUrl = TRY(GetDownloadUrl(Settings));
  const Buffer Archive = TRY(DownloadArchive(DownloadUrl, DownloadProgress));
  const String ApplicationPath = TRY(BuildApplicationPath(DownloadUrl));

  DiagnosticsRamDisk Disk;
  TRY(Disk.Create());
  if (const EFI_STATUS Extracted = ExtractTarArchive(Disk.Handle(), Archive, ExtractProgress);
      EFI_ERROR(Extracted)) {
    return Extracted == EFI_INVALID_PARAMETER || Extracted == EFI_NOT_FOUND
               ? DIAGNOSTICS_NOT_A_TAR_FILE
               : Extracted;
  }
  {
    const PageZeroAccess PageZero;
    TRY(StartApplication(Disk.Handle(), ApplicationPath, Unattended));
  }
  if (!Upload || UploadUrl.IsEmpty()) {
    return EFI_SUCCESS;
  }
  Ignore(SetPcd(PcdDiagnosticsUploading, true));
  const EFI_STATUS Status = UploadLogs(Disk.Handle(), UploadUrl, Unattended, UploadProgress);
  Ignore(SetPcd(PcdDiagnosticsUploading, false));
  return Status == TRANSFER_BAD_URL ? DIAGNOSTICS_BAD_UPLOAD_URL : Status;
}
