// A SATA disk for the guard's host tests: its bytes live in the test, so they outlive power cycles,
// and it is attached in the machine with the device path, Block I/O, Disk I/O and Disk Info that
// the firmware's storage drivers would give it. Its GPT is written here, apart from the code that
// judges it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "framework/uefi/types.h"

namespace GptTest {

struct DiskShape {
  UINT32 BlockSize = 512;
  UINT64 Size = 4 << 20;
  UINT8 PciDevice = 0x10;
  UINT16 Port = 0;
  /// What IDENTIFY gives, padded with spaces to 20 characters; empty gives a field of zeros.
  std::string Serial = "GPT-0001";
};

class TestDisk {
 public:
  explicit TestDisk(DiskShape Shape = {});

  /// Installs the disk for the rest of the boot; call it in the machine, once a boot.
  EFI_HANDLE Attach();

  /// The Number-th write from now on and every one after it fail, as when the power goes (1 is
  /// the next one); 0 ends the cut.
  void CutPowerAtWrite(UINTN Number) { mCutAt = Number == 0 ? 0 : mAttempts + Number; }

  UINT64 LastBlock() const { return Bytes.size() / Shape.BlockSize - 1; }
  UINT64 EntryBlocks() const { return 16384 / Shape.BlockSize; }

  DiskShape Shape;
  std::vector<UINT8> Bytes;
  UINTN Writes = 0;  ///< Writes that reached the disk.
  UINTN Flushes = 0;
  bool ReadsFail = false;
  bool WritesVanish = false;  ///< Writes report success and change nothing.

  EFI_STATUS Read(UINT64 Offset, UINTN Size, void* Buffer);
  EFI_STATUS Write(UINT64 Offset, UINTN Size, const void* Buffer);

 private:
  UINTN mCutAt = 0;
  UINTN mAttempts = 0;
};

/// A protective MBR and both tables, with Partitions partitions, as a partitioning tool makes them:
/// the partitions lie between the two entry arrays, whose size Entries sets.
struct GptShape {
  UINTN Partitions = 2;
  UINT32 Entries = 128;
  UINT8 Seed = 1;          ///< Tells the GUIDs of two tables apart.
  UINT64 FirstUsable = 0;  ///< The headers' first usable block when not 0; the partitions stay.
};
void WriteGpt(TestDisk& Disk, const GptShape& Shape = {});

/// Zeroes LBA 0 and the primary table, the backup table, or both.
enum class Damage { Primary, Backup, Both };
void DamageGpt(TestDisk& Disk, Damage Where);

/// Boot0001 for the disk, in BootOrder and in the platform's boot order, with the guard's settings.
void StoreBootOption(const TestDisk& Disk);
/// The same for a disk at this path, given without its end node.
void StoreBootOptionFor(std::span<const UINT8> Path);
void StoreGuardSettings(UINT8 Switch, UINT8 Policy);

UINT32 Crc32(const UINT8* Data, UINTN Size);

}  // namespace GptTest
