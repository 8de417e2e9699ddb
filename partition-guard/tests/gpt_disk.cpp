#include "partition-guard/tests/gpt_disk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "framework/uefi/device_path.h"
#include "framework/uefi/storage.h"
#include "include/boot_options.h"
#include "tests/fake/firmware.h"
#include "tests/fake/variables.h"

namespace GptTest {

namespace {

constexpr UINT32 EntrySize = 128;

/// The protocols of one attached disk. Each protocol's address leads back to its disk.
struct Attachment {
  EFI_BLOCK_IO_MEDIA Media{};
  EFI_BLOCK_IO_PROTOCOL BlockIo{};
  EFI_DISK_IO_PROTOCOL DiskIo{};
  EFI_DISK_INFO_PROTOCOL DiskInfo{};
  std::vector<UINT8> Path;
};

std::map<const void*, TestDisk*>& Owners() {
  static std::map<const void*, TestDisk*> Known;
  return Known;
}

std::vector<std::unique_ptr<Attachment>>& Attachments() {
  static std::vector<std::unique_ptr<Attachment>> Kept;
  return Kept;
}

TestDisk& OwnerOf(const void* Interface) { return *Owners().at(Interface); }

template <class T>
void Append(std::vector<UINT8>& Bytes, const T& Value) {
  const auto* Start = reinterpret_cast<const UINT8*>(&Value);
  Bytes.insert(Bytes.end(), Start, Start + sizeof(T));
}

template <class T>
void Put(std::vector<UINT8>& Bytes, UINTN Offset, const T& Value) {
  std::memcpy(Bytes.data() + Offset, &Value, sizeof(T));
}

std::vector<UINT8> PathOf(const DiskShape& Shape) {
  std::vector<UINT8> Path;
  Append(Path, ACPI_HID_DEVICE_PATH{.HID = PCI_ROOT_BRIDGE_HID, .UID = 0});
  Append(Path, PCI_DEVICE_PATH{.Function = 0, .Device = Shape.PciDevice});
  Append(Path, SATA_DEVICE_PATH{.HbaPortNumber = Shape.Port, .PortMultiplierPortNumber = 0xFFFF});
  Append(Path, EFI_DEVICE_PATH_PROTOCOL{END_ENTIRE_NODE, sizeof(EFI_DEVICE_PATH_PROTOCOL)});
  return Path;
}

/// IDENTIFY with the serial number in words 10 to 19, two characters a word, first in the high
/// byte.
EFI_STATUS Identify(EFI_DISK_INFO_PROTOCOL* This, void* Data, UINT32* Size) {
  if (*Size < 512) {
    *Size = 512;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::array<UINT8, 512> Words{};
  const std::string& Serial = OwnerOf(This).Shape.Serial;
  std::string Field = Serial.empty() ? std::string(20, '\0') : Serial;
  Field.resize(20, ' ');
  for (UINTN Index = 0; Index < 20; Index += 2) {
    Words[20 + Index] = static_cast<UINT8>(Field[Index + 1]);
    Words[20 + Index + 1] = static_cast<UINT8>(Field[Index]);
  }
  std::memcpy(Data, Words.data(), Words.size());
  *Size = 512;
  return EFI_SUCCESS;
}

struct PartitionHeader {
  UINT64 MyLba, AlternateLba, EntryLba, FirstUsable, LastUsable;
};

UINT64 ArrayBlocks(const TestDisk& Disk, const GptShape& Shape) {
  const UINT64 Size = UINT64{Shape.Entries} * EntrySize;
  return (Size + Disk.Shape.BlockSize - 1) / Disk.Shape.BlockSize;
}

std::vector<UINT8> HeaderBytes(const GptShape& Shape, PartitionHeader Place, UINT32 ArrayCrc) {
  std::vector<UINT8> Header(92);
  std::memcpy(Header.data(), "EFI PART", 8);
  Put(Header, 8, UINT32{0x00010000});
  Put(Header, 12, UINT32{92});
  Put(Header, 24, Place.MyLba);
  Put(Header, 32, Place.AlternateLba);
  Put(Header, 40, Place.FirstUsable);
  Put(Header, 48, Place.LastUsable);
  for (UINTN Index = 0; Index < 16; Index++) {
    Header[56 + Index] = static_cast<UINT8>(0xD0 + Index * Shape.Seed);
  }
  Put(Header, 72, Place.EntryLba);
  Put(Header, 80, Shape.Entries);
  Put(Header, 84, EntrySize);
  Put(Header, 88, ArrayCrc);
  Put(Header, 16, Crc32(Header.data(), Header.size()));
  return Header;
}

std::vector<UINT8> EntryArray(const GptShape& Shape, UINT64 First, UINT64 Last) {
  std::vector<UINT8> Entries(UINTN{Shape.Entries} * EntrySize);
  const UINT64 Span = (Last - First) / (Shape.Partitions + 1);
  for (UINTN Index = 0; Index < Shape.Partitions; Index++) {
    const UINTN At = Index * EntrySize;
    for (UINTN Byte = 0; Byte < 16; Byte++) {
      Entries[At + Byte] = static_cast<UINT8>(0x28 + Byte);
      Entries[At + 16 + Byte] = static_cast<UINT8>(Index * 16 + Byte + Shape.Seed);
    }
    Put(Entries, At + 32, UINT64{First + Index * Span});
    Put(Entries, At + 40, UINT64{First + (Index + 1) * Span - 1});
    const std::u16string Name = u"Part " + std::u16string(1, u'1' + Index);
    std::memcpy(Entries.data() + At + 56, Name.data(), Name.size() * 2);
  }
  return Entries;
}

}  // namespace

UINT32 Crc32(const UINT8* Data, UINTN Size) {
  UINT32 Crc = 0xFFFFFFFF;
  for (UINTN Index = 0; Index < Size; Index++) {
    Crc ^= Data[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc >> 1) ^ (0xEDB88320 & (0 - (Crc & 1)));
    }
  }
  return ~Crc;
}

TestDisk::TestDisk(DiskShape Shape) : Shape(std::move(Shape)), Bytes(this->Shape.Size) {}

EFI_STATUS TestDisk::Read(UINT64 Offset, UINTN Size, void* Buffer) {
  if (ReadsFail) {
    return EFI_DEVICE_ERROR;
  }
  if (Offset > Bytes.size() || Size > Bytes.size() - Offset) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Buffer, Bytes.data() + Offset, Size);
  return EFI_SUCCESS;
}

EFI_STATUS TestDisk::Write(UINT64 Offset, UINTN Size, const void* Buffer) {
  mAttempts++;
  if (mCutAt != 0 && mAttempts >= mCutAt) {
    return EFI_DEVICE_ERROR;
  }
  if (Offset > Bytes.size() || Size > Bytes.size() - Offset) {
    return EFI_INVALID_PARAMETER;
  }
  if (!WritesVanish) {
    std::memcpy(Bytes.data() + Offset, Buffer, Size);
  }
  Writes++;
  return EFI_SUCCESS;
}

EFI_HANDLE TestDisk::Attach() {
  auto& Made = Attachments().emplace_back(std::make_unique<Attachment>());
  Made->Path = PathOf(Shape);
  Made->Media = {.MediaId = 7,
                 .MediaPresent = true,
                 .BlockSize = Shape.BlockSize,
                 .IoAlign = 4,
                 .LastBlock = LastBlock()};
  Made->BlockIo = {
      .Revision = EFI_BLOCK_IO_PROTOCOL_REVISION3,
      .Media = &Made->Media,
      .Reset = [](EFI_BLOCK_IO_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; },
      .ReadBlocks =
          [](EFI_BLOCK_IO_PROTOCOL* This, UINT32, EFI_LBA Lba, UINTN Size, void* Buffer) {
            return OwnerOf(This).Read(Lba * This->Media->BlockSize, Size, Buffer);
          },
      .WriteBlocks =
          [](EFI_BLOCK_IO_PROTOCOL* This, UINT32, EFI_LBA Lba, UINTN Size, const void* Buffer) {
            return OwnerOf(This).Write(Lba * This->Media->BlockSize, Size, Buffer);
          },
      .FlushBlocks =
          [](EFI_BLOCK_IO_PROTOCOL* This) {
            OwnerOf(This).Flushes++;
            return EFI_SUCCESS;
          },
  };
  Made->DiskIo = {
      .Revision = 0x00010000,
      .ReadDisk =
          [](EFI_DISK_IO_PROTOCOL* This, UINT32 MediaId, UINT64 Offset, UINTN Size, void* Buffer) {
            return MediaId != 7 ? EFI_MEDIA_CHANGED : OwnerOf(This).Read(Offset, Size, Buffer);
          },
      .WriteDisk =
          [](EFI_DISK_IO_PROTOCOL* This, UINT32 MediaId, UINT64 Offset, UINTN Size,
             const void* Buffer) {
            return MediaId != 7 ? EFI_MEDIA_CHANGED : OwnerOf(This).Write(Offset, Size, Buffer);
          },
  };
  Made->DiskInfo = {.Interface = EFI_DISK_INFO_AHCI_INTERFACE_GUID, .Identify = Identify};
  for (const void* Interface :
       {static_cast<const void*>(&Made->BlockIo), static_cast<const void*>(&Made->DiskIo),
        static_cast<const void*>(&Made->DiskInfo)}) {
    Owners()[Interface] = this;
  }
  EFI_HANDLE Handle = nullptr;
  EFI_BOOT_SERVICES& Services = *Fake::Machine().SystemTable().BootServices;
  const std::pair<const EFI_GUID*, void*> Interfaces[] = {
      {&EFI_DEVICE_PATH_PROTOCOL::Guid, Made->Path.data()},
      {&EFI_BLOCK_IO_PROTOCOL::Guid, &Made->BlockIo},
      {&EFI_DISK_IO_PROTOCOL::Guid, &Made->DiskIo},
      {&EFI_DISK_INFO_PROTOCOL::Guid, &Made->DiskInfo},
  };
  for (const auto& [Guid, Interface] : Interfaces) {
    EXPECT_EQ(Services.InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, Interface),
              EFI_SUCCESS);
  }
  return Handle;
}

void WriteGpt(TestDisk& Disk, const GptShape& Shape) {
  std::ranges::fill(Disk.Bytes, 0);
  std::vector<UINT8> Mbr(512);
  Mbr[446 + 4] = 0xEE;
  Put(Mbr, 446 + 8, UINT32{1});
  Put(Mbr, 446 + 12, static_cast<UINT32>(std::min<UINT64>(Disk.LastBlock(), 0xFFFFFFFF)));
  Mbr[510] = 0x55;
  Mbr[511] = 0xAA;
  std::ranges::copy(Mbr, Disk.Bytes.begin());

  const UINT64 Last = Disk.LastBlock();
  const UINT64 Blocks = ArrayBlocks(Disk, Shape);
  const UINT64 BackupEntries = Last - Blocks;
  const UINT64 FirstUsable = 2 + Blocks;
  const UINT64 LastUsable = BackupEntries - 1;
  const std::vector<UINT8> Entries = EntryArray(Shape, FirstUsable, LastUsable);
  const UINT64 Claimed = Shape.FirstUsable != 0 ? Shape.FirstUsable : FirstUsable;
  const UINT32 ArrayCrc = Crc32(Entries.data(), Entries.size());
  const UINT32 Block = Disk.Shape.BlockSize;
  const auto Primary = HeaderBytes(Shape, {1, Last, 2, Claimed, LastUsable}, ArrayCrc);
  const auto Backup = HeaderBytes(Shape, {Last, 1, BackupEntries, Claimed, LastUsable}, ArrayCrc);
  std::ranges::copy(Primary, Disk.Bytes.begin() + Block);
  std::ranges::copy(Entries, Disk.Bytes.begin() + 2 * Block);
  std::ranges::copy(Backup, Disk.Bytes.begin() + Last * Block);
  std::ranges::copy(Entries, Disk.Bytes.begin() + BackupEntries * Block);
}

void DamageGpt(TestDisk& Disk, Damage Where) {
  const UINT32 Block = Disk.Shape.BlockSize;
  std::fill_n(Disk.Bytes.begin(), Block, 0);
  if (Where != Damage::Backup) {
    std::fill_n(Disk.Bytes.begin() + Block, (1 + Disk.EntryBlocks()) * Block, 0);
  }
  if (Where != Damage::Primary) {
    const UINT64 From = Disk.LastBlock() - Disk.EntryBlocks();
    std::fill_n(Disk.Bytes.begin() + From * Block, (1 + Disk.EntryBlocks()) * Block, 0);
  }
}

void StoreBootOption(const TestDisk& Disk) {
  const std::vector<UINT8> Path = PathOf(Disk.Shape);
  StoreBootOptionFor(std::span(Path).first(Path.size() - sizeof(EFI_DEVICE_PATH_PROTOCOL)));
}

void StoreBootOptionFor(std::span<const UINT8> Nodes) {
  Fake::Variables& Store = Fake::Machine().Store();
  std::vector<UINT8> Path(Nodes.begin(), Nodes.end());
  Append(Path, EFI_DEVICE_PATH_PROTOCOL{END_ENTIRE_NODE, sizeof(EFI_DEVICE_PATH_PROTOCOL)});
  std::vector<UINT8> Option;
  Append(Option, UINT32{1});
  Append(Option, static_cast<UINT16>(Path.size()));
  const char16_t Description[] = u"System disk";
  Append(Option, Description);
  Option.insert(Option.end(), Path.begin(), Path.end());
  Append(Option, LOAD_OPTION_TRAILER{0, LOAD_OPTION_TRAILER_SIGNATURE});
  Store.Put(u"Boot0001", EFI_GLOBAL_VARIABLE, VARIABLE_NV_BS_RT, Option);
  Store.Put(u"BootOrder", EFI_GLOBAL_VARIABLE, VARIABLE_NV_BS_RT, {1, 0});

  QZ_UEFI_BOOT_ORDER Order{};
  Order.Count = 1;
  Order.Order[0] = 1;
  Order.OptionNumber[0] = 1;
  Order.Enabled[0] = 1;
  std::vector<UINT8> Bytes;
  Append(Bytes, Order);
  Store.Put(u"QZ_UefiBootOrder", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT, Bytes);
  Store.Put(u"QZ_BootOptions", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT, {0, 0, 0, 0, 0, 0});
}

void StoreGuardSettings(UINT8 Switch, UINT8 Policy) {
  Fake::Variables& Store = Fake::Machine().Store();
  Store.Put(u"QZ_GptSaveRestore", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT, {Switch, 0x5A});
  Store.Put(u"QZ_MbrGptRecoveryPolicy", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT, {Policy});
}

}  // namespace GptTest
