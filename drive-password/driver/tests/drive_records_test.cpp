// The stored formats of the drive lock, pinned byte for byte: digest names and inputs, drive
// identities, and the automatic-mode records. Drives in the field hold what these produced.
#include "drive-password/driver/drive_records.h"

#include <string>

#include "tests/fake/test.h"

namespace {

class DriveRecords : public Fake::FirmwareTest {};

/// IDENTIFY data with these texts in words 10 to 19 and 27 to 46, each word high byte first.
ATA_IDENTIFY_DATA IdentifyWith(std::string_view Model, std::string_view Serial) {
  ATA_IDENTIFY_DATA Identify{};
  const auto Put = [&](std::string Text, UINTN Word, UINTN Size) {
    Text.resize(Size, ' ');
    for (UINTN Index = 0; Index < Size / 2; Index++) {
      Identify.Words[Word + Index] = static_cast<UINT16>(static_cast<UINT8>(Text[2 * Index]) << 8 |
                                                         static_cast<UINT8>(Text[2 * Index + 1]));
    }
  };
  Put(std::string(Model), ATA_WORD_MODEL, 40);
  Put(std::string(Serial), ATA_WORD_SERIAL, 20);
  return Identify;
}

TEST_F(DriveRecords, DigestNamesAreCutToTwelveCharacters) {
  struct Case {
    UINTN Bus, Device, Function;
    UINT16 Port, Multiplier;
    std::u16string_view Name;
  };
  const Case Cases[] = {
      {0, 0x10, 0, 0, 0xFFFF, u"VN00100000ff"},  // four digits of 0xFFFF: only two remain
      {0, 0x1F, 2, 1, 0, u"VN001f020100"},
      {0, 0x10, 0, 0x100, 0, u"VN0010001000"},  // a wide port shifts the rest out
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(DigestVariableName(C.Bus, C.Device, C.Function, C.Port, C.Multiplier).Text(), C.Name);
  }
}

TEST_F(DriveRecords, ADigestCoversTheTypedTextWithItsNullCharacter) {
  InMachine([] {
    const auto Input = DigestInput(u"hunter2");
    ASSERT_TRUE(Input);
    const std::u16string Expected(u"hunter2\0", 8);
    ASSERT_EQ(Input->size(), Expected.size() * 2);
    EXPECT_EQ(std::memcmp(Input->data(), Expected.data(), Input->size()), 0);
  });
}

TEST_F(DriveRecords, AtaTextsKeepTheirOddities) {
  struct Case {
    std::string Model, Serial;
    std::string_view WantModel, WantSerial;
  };
  const Case Cases[] = {
      {"ABC", "SN 0042", "ABC", "SN 0042"},
      {"QZ Solid State 512", "", "QZ Solid State 512", " "},  // an all-blank serial keeps one blank
      {std::string(40, 'M'), std::string(20, 'S'), "", std::string_view("SSSSSSSSSSSSSSSSSSSS")},
  };
  for (const Case& C : Cases) {
    const auto Identify = IdentifyWith(C.Model, C.Serial);
    EXPECT_EQ(GetAtaModelText(Identify).Text(), C.WantModel) << C.Model;
    EXPECT_EQ(GetAtaSerialText(Identify).Text(), C.WantSerial) << C.Serial;
    // A serial that fills its field still has a terminator before it is formatted.
    EXPECT_EQ(GetAtaSerialText(Identify).CStr()[C.WantSerial.size()], 0);
  }
}

TEST_F(DriveRecords, TheIdentityBlockPlacesModelAndSerial) {
  const auto Block = BuildIdentityBlock("QZ Solid State 512", "SN 0042");
  std::array<UINT8, 62> Expected{};
  std::memcpy(Expected.data(), "QZ Solid State 512", 18);
  std::memcpy(Expected.data() + 41, "SN 0042", 7);
  EXPECT_EQ(Block, Expected);
}

TEST_F(DriveRecords, NvmeTextsComeFromFixedPlaces) {
  // serial (20) - model (40) - eui, as the identify text of an NVMe drive reads.
  const std::u16string Text =
      u"SN0042              -QZ NVMe 1TB" + std::u16string(29, u' ') + u"-0000abcd";
  const NVME_IDENTITY_TEXTS Texts = NvmeIdentityTexts(Text);
  EXPECT_EQ(Texts.Serial.Text(), "SN0042");
  EXPECT_EQ(Texts.Model.Text(), "QZ NVMe 1TB");
  EXPECT_EQ(NvmeDisplayName(Text).Text(), u"QZ NVMe 1TB-SN0042");
  EXPECT_EQ(NvmeDisplayName(u"Plain name").Text(), u"Plain name");
}

TEST_F(DriveRecords, TheScrambleIsFixedAndUndoesItself) {
  EXPECT_EQ(ScrambleByte(0x00), 0x66);
  EXPECT_EQ(ScrambleByte(0xFF), 0x99);
  EXPECT_EQ(ScrambleByte(0x12), 0x47);
  for (UINTN Value = 0; Value < 256; Value++) {
    EXPECT_EQ(UnscrambleByte(ScrambleByte(static_cast<UINT8>(Value))), Value);
  }
}

TEST_F(DriveRecords, ARecordWhoseSizeAndCountDisagreeIsRefused) {
  struct Case {
    UINTN Size;
    UINT8 Count;
    bool Accepted;
  };
  const Case Cases[] = {
      {33, 0, true},  {65, 1, true},  {289, 8, true},  {32, 0, false},
      {65, 0, false}, {33, 1, false}, {321, 9, false}, {66, 1, false},
  };
  for (const Case& C : Cases) {
    std::vector<UINT8> Stored(C.Size, 0xAB);
    if (C.Size > 32) {
      Stored[32] = C.Count;
    }
    const auto Record = ParseAutoRecord(Stored);
    EXPECT_EQ(static_cast<bool>(Record), C.Accepted) << C.Size << " bytes, count " << +C.Count;
    if (Record) {
      EXPECT_EQ(Record->Count, C.Count);
      EXPECT_EQ(Record->Password[31], 0xAB);
    }
  }
}

TEST_F(DriveRecords, IdentityListsKeepTheirOrder) {
  DRIVE_IDENTITY List[IDENTITY_CAPACITY]{};
  UINT8 Count = 0;
  const auto Id = [](UINT8 Tag) {
    DRIVE_IDENTITY Identity{};
    Identity.Bytes[0] = Tag;
    return Identity;
  };
  for (UINT8 Tag = 1; Tag <= 3; Tag++) {
    ASSERT_EQ(AddDriveIdentity(Id(Tag), List, Count), EFI_SUCCESS);
  }
  EXPECT_EQ(AddDriveIdentity(Id(2), List, Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 3);
  EXPECT_EQ(RemoveDriveIdentity(Id(2), List, Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 2);
  EXPECT_EQ(List[0], Id(1));
  EXPECT_EQ(List[1], Id(3));
  EXPECT_EQ(List[2], DRIVE_IDENTITY{});
  EXPECT_EQ(RemoveDriveIdentity(Id(2), List, Count), EFI_NOT_FOUND);
  for (UINT8 Tag = 10; Count < IDENTITY_CAPACITY; Tag++) {
    ASSERT_EQ(AddDriveIdentity(Id(Tag), List, Count), EFI_SUCCESS);
  }
  EXPECT_EQ(AddDriveIdentity(Id(99), List, Count), EFI_BUFFER_TOO_SMALL);
}

TEST_F(DriveRecords, TheSecurityStateComesFromIdentifyWords) {
  ATA_IDENTIFY_DATA Identify{};
  Identify.Words[ATA_WORD_COMMAND_SET] = 1U << 1;
  Identify.Words[ATA_WORD_SECURITY] = ATA_SECURITY_ENABLED | ATA_SECURITY_LOCKED;
  Identify.Words[ATA_WORD_MASTER_REVISION] = MASTER_REVISION_AUTOMATIC;
  DRIVE_SECURITY_STATE State = DecodeAtaSecurityState(Identify);
  EXPECT_EQ(State.Supported, 1);
  EXPECT_EQ(State.Locked, 1);
  EXPECT_EQ(State.Automatic, 1);
  EXPECT_EQ(State.TakeOver, 1);
  Identify.Words[ATA_WORD_MASTER_REVISION] = MASTER_REVISION_USER;
  State = DecodeAtaSecurityState(Identify);
  EXPECT_EQ(State.Automatic, 0);
  EXPECT_EQ(State.UserPasswordSet, 1);
}

}  // namespace
