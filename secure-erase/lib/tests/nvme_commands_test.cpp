// The NVMe admin commands as the controller receives them, and sector access through Block I/O.
#include "secure-erase/lib/nvme_commands.h"

#include "drive-password/lib/storage_devices.h"
#include "secure-erase/lib/tests/nvme_double.h"
#include "tests/fake/test.h"

namespace {

using Fake::FirmwareTest;
using NvmeDouble::Controller;

class NvmeCommandTest : public Fake::FirmwareTest {
 protected:
  void Send(const std::function<EFI_STATUS(Controller&)>& Command) {
    InMachine([&] { EXPECT_EQ(Command(Nvme), EFI_SUCCESS); });
  }

  Controller Nvme;
};

TEST_F(NvmeCommandTest, EachCommandIsEncodedAsTheControllerExpects) {
  struct Case {
    const char* Name;
    std::function<EFI_STATUS(Controller&)> Send;
    UINT8 Opcode;
    UINT32 Namespace;
    UINT32 Cdw10;
    UINT32 Cdw11;
    UINT8 Flags;
    UINT64 Timeout;
    UINT32 Length;
  };
  std::array<UINT8, NVME_IDENTIFY_DATA_SIZE> Data{};
  std::array<UINT8, NvmeSanitizeStatusLogSize> Log{};
  Nvme.Namespaces = {{1, 0x12}, {3, 0x00}};
  const Case Cases[] = {
      {"identify controller", [&](Controller& C) { return NvmeIdentifyController(C, Data); }, 0x06,
       0, 1, 0, CDW10_VALID, 50'000'000, 4096},
      {"identify namespace", [&](Controller& C) { return NvmeIdentifyNamespace(C, 3, Data); }, 0x06,
       3, 0, 0, CDW10_VALID, 50'000'000, 4096},
      {"sanitize status log",
       [&](Controller& C) { return NvmeGetLogPage(C, NVME_ALL_NAMESPACES, Log, 0x81); }, 0x02,
       0xFFFFFFFF, 0x81 | (127 << 16), 0, CDW10_VALID, 50'000'000, 512},
      // FLBAS 0x12: LBA format 2, with the metadata bit above it left out.
      {"format, crypto erase",
       [](Controller& C) { return NvmeFormat(C, 1, NvmeFormatTimeout, NvmeSesCrypto); }, 0x80, 1,
       2 | (2 << 9), 0, CDW10_VALID, 3'000'000'000, 0},
      {"format, user data erase",
       [](Controller& C) { return NvmeFormat(C, 3, NvmeFormatTimeout, NvmeSesUserData); }, 0x80, 3,
       1 << 9, 0, CDW10_VALID, 3'000'000'000, 0},
      {"sanitize, block erase",
       [](Controller& C) { return NvmeSanitize(C, 0, NvmeSanitizeBlockErase); }, 0x84, 0, 2, 0,
       CDW10_VALID | CDW11_VALID, 3'000'000'000, 0},
      {"sanitize, crypto erase",
       [](Controller& C) { return NvmeSanitize(C, 0, NvmeSanitizeCryptoErase); }, 0x84, 0, 4, 0,
       CDW10_VALID | CDW11_VALID, 3'000'000'000, 0},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Nvme.Commands.clear();
    Send(Each.Send);
    const auto Sent = Nvme.WithOpcode(Each.Opcode);
    ASSERT_EQ(Sent.size(), 1U);
    EXPECT_EQ(Sent[0].PassThruNamespace, Each.Namespace);
    EXPECT_EQ(Sent[0].Command.Nsid, Each.Namespace);
    EXPECT_EQ(Sent[0].Command.Cdw10, Each.Cdw10);
    EXPECT_EQ(Sent[0].Command.Cdw11, Each.Cdw11);
    EXPECT_EQ(Sent[0].Command.Flags, Each.Flags);
    EXPECT_EQ(Sent[0].Timeout, Each.Timeout);
    EXPECT_EQ(Sent[0].TransferLength, Each.Length);
    EXPECT_EQ(Sent[0].Queue, NVME_ADMIN_QUEUE);
    EXPECT_TRUE(Sent[0].Completion);
    if (Each.Length != 0) {
      EXPECT_TRUE(Sent[0].PageAligned) << "data moves through pages of its own";
    }
  }
}

TEST_F(NvmeCommandTest, AFormatAsksTheNamespaceForItsFormatFirst) {
  Nvme.Namespaces = {{2, 0x03}};
  Send([](Controller& C) { return NvmeFormat(C, 2, 5, NvmeSesNone); });
  ASSERT_EQ(Nvme.Commands.size(), 2U);
  EXPECT_EQ(Nvme.Commands[0].Command.Opcode, NVME_ADMIN_IDENTIFY);
  EXPECT_EQ(Nvme.Commands[0].Command.Nsid, 2U);
  EXPECT_EQ(Nvme.Commands[1].Command.Cdw10, 3U);
  EXPECT_EQ(Nvme.Commands[1].Timeout, 5U);

  Nvme.Commands.clear();
  InMachine([&] { EXPECT_EQ(NvmeFormat(Nvme, 9, 5, NvmeSesNone), EFI_DEVICE_ERROR); });
  EXPECT_TRUE(Nvme.WithOpcode(NVME_ADMIN_FORMAT_NVM).empty()) << "no format without its LBA format";
}

TEST_F(NvmeCommandTest, ALogPageMustBeWholeDwordsThatTheCommandCanCount) {
  for (const UINTN Size : {0UL, 6UL, 16UL * 1024 + 4}) {
    std::vector<UINT8> Log(Size);
    InMachine([&] { EXPECT_EQ(NvmeGetLogPage(Nvme, 0, Log, 0x81), EFI_INVALID_PARAMETER); });
  }
  EXPECT_TRUE(Nvme.Commands.empty());
}

TEST(NvmeCommandNamespace, BehindTheRaidControllerTheLowestSetBitNamesTheNamespace) {
  struct Case {
    bool Raid;
    UINT32 NamespaceId;
    UINT8 Opcode;
    UINT32 Expected;
  };
  for (const Case& Each :
       {Case{true, 4, NVME_ADMIN_FORMAT_NVM, 3}, Case{true, 0, NVME_ADMIN_SANITIZE, 1},
        Case{true, 1, NVME_ADMIN_GET_LOG_PAGE, 1}, Case{true, 0x0C, NVME_ADMIN_SANITIZE, 3},
        Case{true, 0x80000000, NVME_ADMIN_FORMAT_NVM, 1},
        Case{false, 4, NVME_ADMIN_FORMAT_NVM, 0xFFFFFFFF},
        Case{false, 4, NVME_ADMIN_GET_LOG_PAGE, 0xFFFFFFFF},
        Case{false, 4, NVME_ADMIN_SANITIZE, 0}}) {
    EXPECT_EQ(NvmeCommandNamespace(Each.Raid, Each.NamespaceId, Each.Opcode), Each.Expected)
        << "namespace " << Each.NamespaceId << (Each.Raid ? " behind RAID" : "");
  }
}

// --- Block I/O sectors

/// Blocks in memory that insist on their alignment and count what they are asked.
class AlignedDisk : public EFI_BLOCK_IO_PROTOCOL {
 public:
  explicit AlignedDisk(UINT32 IoAlign) : EFI_BLOCK_IO_PROTOCOL(), Blocks(64 * 512, 0x3C) {
    MediaData = {
        .MediaId = 7, .MediaPresent = 1, .BlockSize = 512, .IoAlign = IoAlign, .LastBlock = 63};
    Media = &MediaData;
    ReadBlocks = [](EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                    void* Buffer) {
      return static_cast<AlignedDisk*>(This)->Move(MediaId, Lba, Size, Buffer, false);
    };
    WriteBlocks = [](EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                     const void* Buffer) {
      return static_cast<AlignedDisk*>(This)->Move(MediaId, Lba, Size, const_cast<void*>(Buffer),
                                                   true);
    };
  }

  EFI_STATUS Move(UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer, bool Write) {
    Calls++;
    if (MediaId != MediaData.MediaId ||
        (MediaData.IoAlign > 1 && reinterpret_cast<UINTN>(Buffer) % MediaData.IoAlign != 0)) {
      return EFI_INVALID_PARAMETER;
    }
    if ((Lba + Size / 512) > MediaData.LastBlock + 1) {
      return EFI_NO_MEDIA;  // Any failure of the device's own, passed on as it is.
    }
    auto* At = Blocks.data() + Lba * 512;
    Write ? std::memcpy(At, Buffer, Size) : std::memcpy(Buffer, At, Size);
    return EFI_SUCCESS;
  }

  EFI_BLOCK_IO_MEDIA MediaData;
  std::vector<UINT8> Blocks;
  UINTN Calls = 0;
};

TEST_F(FirmwareTest, BlockIoSectorsMoveWholeRangesAtTheDevicesAlignment) {
  for (const UINT32 IoAlign : {0U, 1U, 512U}) {
    SCOPED_TRACE(IoAlign);
    AlignedDisk Disk(IoAlign);
    InMachine([&] {
      BlockIoSectors Sectors(Disk);
      EXPECT_EQ(Sectors.SectorSize(), 512U);
      // Pool memory is aligned to 8 bytes only: one byte on, it meets no alignment above 1.
      auto Memory = *Buffer::Allocate(4 * 512 + 1);
      const MutableBytes Range = MutableBytes(Memory).subspan(1, 4 * 512);
      std::ranges::fill(Range, 0xA5);
      ASSERT_EQ(Sectors.Write(10, Range), EFI_SUCCESS);
      std::ranges::fill(Range, 0);
      ASSERT_EQ(Sectors.Read(10, Range), EFI_SUCCESS);
      EXPECT_TRUE(std::ranges::all_of(Range, [](UINT8 Byte) { return Byte == 0xA5; }));
      EXPECT_EQ(Disk.Calls, 2U) << "each range in one call";
      EXPECT_EQ(Sectors.Read(62, Range), EFI_NO_MEDIA);
      EXPECT_EQ(Sectors.Write(62, Range), EFI_NO_MEDIA);
    });
    EXPECT_EQ(Disk.Blocks[9 * 512], 0x3C);
    EXPECT_EQ(Disk.Blocks[10 * 512], 0xA5);
    EXPECT_EQ(Disk.Blocks[14 * 512], 0x3C);
  }
}

}  // namespace
