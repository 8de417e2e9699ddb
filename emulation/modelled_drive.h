// A modelled drive as the firmware's storage drivers would present it: a controller handle with a
// device path, a PCI I/O stand-in and the pass-through of its kind, and for NVMe a namespace handle
// with Block I/O and the storage security command protocol. EmulationDxe installs one per modelled
// drive of the machine; the host tests install them on the fake firmware.
#pragma once

#include "emulation/ata_drive.h"
#include "emulation/nvme_drive.h"
#include "framework/device_path.h"
#include "framework/memory.h"
#include "framework/uefi/pci.h"

/// Marks the controller node of a modelled drive under its PCI function.
inline constexpr EFI_GUID MODELLED_DRIVE_NODE_GUID = "5E2C8F3A-9B71-4D0E-A6C4-3F81D27B9E15"_guid;

inline constexpr UINT32 MODELLED_IO_ALIGN = 4;

class ModelledDrive;

/// The 256 bytes of configuration space that the stand-in reads from.
struct PciConfiguration {
  UINT8 Bytes[256];
};

class ModelledPciIo : public EFI_PCI_IO_PROTOCOL {
 public:
  ModelledPciIo(UINTN Device, PCI_CLASS_CODE Class);

 private:
  EFI_STATUS Read(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, void* Buffer);
  EFI_STATUS Write(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, const void* Buffer);
  EFI_STATUS Location(UINTN* Segment, UINTN* Bus, UINTN* Device, UINTN* Function);

  PciConfiguration mConfiguration{};
  UINTN mDevice;
};

class ModelledAtaPassThru : public EFI_ATA_PASS_THRU_PROTOCOL {
 public:
  explicit ModelledAtaPassThru(AtaDrive& Drive);

 private:
  EFI_STATUS Run(UINT16 Port, UINT16 PortMultiplierPort, EFI_ATA_PASS_THRU_COMMAND_PACKET* Packet,
                 EFI_EVENT Event);
  EFI_STATUS NextPort(UINT16* Port);
  EFI_STATUS NextDevice(UINT16 Port, UINT16* PortMultiplierPort);
  EFI_STATUS NodeOf(UINT16 Port, UINT16 PortMultiplierPort, EFI_DEVICE_PATH_PROTOCOL** Node);
  EFI_STATUS Reset(UINT16 Port);

  AtaDrive& mDrive;
  EFI_ATA_PASS_THRU_MODE mMode{};
  bool mDeviceListed = false;
};

class ModelledNvmePassThru : public EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL {
 public:
  explicit ModelledNvmePassThru(NvmeDrive& Drive);

 private:
  EFI_STATUS Run(UINT32 NamespaceId, EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET* Packet,
                 EFI_EVENT Event);
  EFI_STATUS NextNamespace(UINT32* NamespaceId);

  NvmeDrive& mDrive;
  EFI_NVM_EXPRESS_PASS_THRU_MODE mMode{};
};

class ModelledBlockIo : public EFI_BLOCK_IO_PROTOCOL {
 public:
  explicit ModelledBlockIo(NvmeDrive& Drive);

 private:
  EFI_STATUS ResetMedia(BOOLEAN ExtendedVerification);
  EFI_STATUS Read(UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer);
  EFI_STATUS Write(UINT32 MediaId, EFI_LBA Lba, UINTN Size, const void* Buffer);
  EFI_STATUS Flush();
  EFI_STATUS Check(UINT32 MediaId, EFI_LBA Lba, UINTN Size, const void* Buffer) const;

  NvmeDrive& mDrive;
  EFI_BLOCK_IO_MEDIA mMedia{};
};

class ModelledStorageSecurity : public EFI_STORAGE_SECURITY_COMMAND_PROTOCOL {
 public:
  explicit ModelledStorageSecurity(NvmeDrive& Drive);

 private:
  EFI_STATUS Receive(UINT32 MediaId, UINT64 Timeout, UINT8 Protocol, UINT16 Specific, UINTN Size,
                     void* Payload, UINTN* Transferred);
  EFI_STATUS Send(UINT32 MediaId, UINT64 Timeout, UINT8 Protocol, UINT16 Specific, UINTN Size,
                  const void* Payload);

  NvmeDrive& mDrive;
};

/// Where a drive sits: the path of its PCI function, and its device number.
struct DrivePlace {
  const PathNode* PciPath;
  UINTN Device;
};

class ModelledDrive {
 public:
  /// Makes the model of Settings.Kind over the two stores, powers it on and installs its handles.
  /// Security answers the drive's trusted-computing commands; null gives a drive without them.
  static Result<PoolPtr<ModelledDrive>> Attach(const DriveSettings& Settings, DriveMedia& Data,
                                               DriveMedia& State, DrivePlace Place,
                                               SecurityDevice* Security = nullptr);

  ModelledDrive(const DriveSettings& Settings, DriveMedia& Data, DriveMedia& State,
                SecurityDevice* Security, UINTN Device);
  ModelledDrive(const ModelledDrive&) = delete;
  ModelledDrive& operator=(const ModelledDrive&) = delete;

  EFI_HANDLE Controller() const { return mControllerPath.Handle(); }
  /// Null for an ATA drive.
  EFI_HANDLE Namespace() const { return mNamespacePath.Handle(); }
  AtaDrive* Ata() { return mAta ? &*mAta : nullptr; }
  NvmeDrive* Nvme() { return mNvme ? &*mNvme : nullptr; }

 private:
  EFI_STATUS Install(const PathNode* PciPath);
  EFI_STATUS InstallNamespace();

  DriveKind mKind;
  NoSecurityDevice mNoSecurity;
  std::optional<AtaDrive> mAta;
  std::optional<NvmeDrive> mNvme;
  std::optional<ModelledPciIo> mPciIo;
  std::optional<ModelledAtaPassThru> mAtaPassThru;
  std::optional<ModelledNvmePassThru> mNvmePassThru;
  std::optional<ModelledBlockIo> mBlockIo;
  std::optional<ModelledStorageSecurity> mSecurity;
  DevicePath mControllerPathData;
  DevicePath mNamespacePathData;
  // Uninstalled in reverse order of installation, the namespace first.
  Installation mControllerPath;
  Installation mControllerPci;
  Installation mControllerPassThru;
  Installation mNamespacePath;
  Installation mNamespaceBlockIo;
  Installation mNamespaceSecurity;
};
