#include "common/smm.h"

#include "tests/fake/test.h"

namespace {

constexpr UINTN BlockPages = 2;

/// A communication region table with a platform entry and Blocks free blocks.
class SmmBuffersTest : public Fake::FirmwareTest {
 protected:
  void Publish(UINTN Blocks) {
    mTable.assign(sizeof(EDKII_PI_SMM_COMMUNICATION_REGION_TABLE) + (Blocks + 1) * 40, 0);
    mMemory.assign(Blocks, std::vector<UINT8>(BlockPages * EFI_PAGE_SIZE, 0x5A));
    auto* Header = reinterpret_cast<EDKII_PI_SMM_COMMUNICATION_REGION_TABLE*>(mTable.data());
    *Header = {
        .Version = 1, .NumberOfEntries = static_cast<UINT32>(Blocks + 1), .DescriptorSize = 48};
    for (UINTN Index = 0; Index <= Blocks; Index++) {
      Entry(Index) = {
          .Type = EfiConventionalMemory,
          .PhysicalStart = Index == 0 ? 0 : reinterpret_cast<UINTN>(mMemory[Index - 1].data()),
          .NumberOfPages = BlockPages};
    }
    Fw().InstallConfigurationTable(EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_GUID, mTable.data());
  }

  EFI_MEMORY_DESCRIPTOR& Entry(UINTN Index) {
    return *reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(
        mTable.data() + sizeof(EDKII_PI_SMM_COMMUNICATION_REGION_TABLE) + Index * 40);
  }

  static UINT64 Tag(const EFI_GUID& Guid) {
    UINT64 Value;
    std::memcpy(&Value, &Guid, sizeof(Value));
    return Value;
  }

  std::vector<UINT8> mTable;
  std::vector<std::vector<UINT8>> mMemory;
};

TEST_F(SmmBuffersTest, ClaimsTagAndZeroTheBlockAndReleaseGivesEveryBlockBack) {
  Publish(3);
  InMachine([&] {
    const auto First = AcquireSmmCommBufferWithData(AsBytes(UINT32{0xA1B2C3D4}));
    const auto Second = AcquireSmmCommBuffer(100);
    ASSERT_TRUE(First && Second);
    EXPECT_EQ(First->data(), mMemory[0].data()) << "entry 0 is the platform's";
    EXPECT_EQ(Second->data(), mMemory[1].data());
    EXPECT_EQ(*ReadAt<UINT32>(*First), 0xA1B2C3D4U);
    EXPECT_TRUE(IsAllZero(*Second));
    EXPECT_EQ(mMemory[1][100], 0x5A) << "only the claimed size is zeroed";

    EXPECT_EQ(Entry(1).Type, EfiReservedMemoryType);
    EXPECT_EQ(Entry(1).VirtualStart, Tag(gModuleGuid));
    EXPECT_EQ(Entry(1).Attribute, (UINT64{4} << 32) | 1);
    EXPECT_EQ(Entry(2).Attribute, (UINT64{100} << 32) | 1);

    ReleaseSmmCommBuffers();
    for (UINTN Index = 1; Index <= 2; Index++) {
      EXPECT_EQ(Entry(Index).Type, EfiConventionalMemory);
      EXPECT_EQ(Entry(Index).VirtualStart, 0U);
      EXPECT_EQ(Entry(Index).Attribute, 0U);
    }
    EXPECT_TRUE(IsAllZero(Bytes(mMemory[0]).first(4)));
  });
}

TEST_F(SmmBuffersTest, BlocksOfAnotherImageStayClaimed) {
  Publish(2);
  constexpr UINT64 OtherTag = 0x1122334455667788;
  Entry(1) = {.Type = EfiReservedMemoryType,
              .PhysicalStart = reinterpret_cast<UINTN>(mMemory[0].data()),
              .VirtualStart = OtherTag,
              .NumberOfPages = BlockPages,
              .Attribute = (UINT64{16} << 32) | 1};
  InMachine([&] {
    const auto Own = AcquireSmmCommBuffer(8);
    ASSERT_TRUE(Own);
    EXPECT_EQ(Own->data(), mMemory[1].data());
    ReleaseSmmCommBuffers();
  });
  EXPECT_EQ(Entry(1).VirtualStart, OtherTag);
  EXPECT_EQ(Entry(1).Type, EfiReservedMemoryType);
  EXPECT_EQ(mMemory[0][0], 0x5A);
}

TEST_F(SmmBuffersTest, RefusesWhatNoBlockCanHold) {
  struct Case {
    const char* Name;
    UINTN Blocks;
    bool Published;
    UINTN Size;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {"no table", 0, false, 8, EFI_OUT_OF_RESOURCES},
      {"only the platform's entry", 0, true, 8, EFI_OUT_OF_RESOURCES},
      {"larger than every block", 2, true, BlockPages * EFI_PAGE_SIZE + 1, EFI_OUT_OF_RESOURCES},
      {"nothing asked", 2, true, 0, EFI_INVALID_PARAMETER},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Fw().InstallConfigurationTable(EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_GUID, nullptr);
    if (Each.Published) {
      Publish(Each.Blocks);
    }
    InMachine([&] { EXPECT_EQ(AcquireSmmCommBuffer(Each.Size).Status(), Each.Expected); });
  }
}

TEST_F(SmmBuffersTest, ARequestTravelsWithItsHeaderAndGivesItsBlockBack) {
  Publish(1);
  static constexpr EFI_GUID Handler = "3C1D9A5E-8B47-4E2F-A6D0-7F9B2C4E1A83"_guid;
  struct Echo : EFI_SMM_COMMUNICATION_PROTOCOL {
    std::vector<UINT8> Seen;
  };
  static Echo Smm;
  Smm.Communicate = [](const EFI_SMM_COMMUNICATION_PROTOCOL*, void* Buffer, UINTN* Size) {
    Smm.Seen.assign(static_cast<UINT8*>(Buffer), static_cast<UINT8*>(Buffer) + *Size);
    static_cast<UINT8*>(Buffer)[sizeof(EFI_SMM_COMMUNICATE_HEADER)] = 0x77;
    return EFI_SUCCESS;
  };
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Fw().Handles().Install(&Handle, &EFI_SMM_COMMUNICATION_PROTOCOL::Guid, &Smm),
            EFI_SUCCESS);

  InMachine([&] {
    UINT8 Message[3] = {1, 2, 3};
    ASSERT_EQ(SmmExchange(Handler, Message), EFI_SUCCESS);
    EXPECT_EQ(Message[0], 0x77) << "the reply replaces the message";
  });
  ASSERT_EQ(Smm.Seen.size(), sizeof(EFI_SMM_COMMUNICATE_HEADER) + 3);
  EFI_SMM_COMMUNICATE_HEADER Header;
  std::memcpy(&Header, Smm.Seen.data(), sizeof(Header));
  EXPECT_EQ(Header.HeaderGuid, Handler);
  EXPECT_EQ(Header.MessageLength, 3U);
  EXPECT_EQ(Entry(1).Type, EfiConventionalMemory) << "the block went back";
}

}  // namespace
