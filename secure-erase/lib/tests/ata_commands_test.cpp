// The ATA commands as they reach a pass-through that records them.
#include "secure-erase/lib/ata_commands.h"

#include "tests/fake/test.h"

namespace {

struct SentCommand {
  UINT16 Port;
  UINT16 PortMultiplierPort;
  EFI_ATA_COMMAND_BLOCK Block;
  EFI_ATA_PASS_THRU_CMD_PROTOCOL Protocol;
  UINT64 Timeout;
  std::vector<UINT8> Out;
  UINT32 InLength;
};

/// Records every command and answers with the status that the test sets.
struct RecordingPassThru : EFI_ATA_PASS_THRU_PROTOCOL {
  EFI_ATA_PASS_THRU_MODE OwnMode{0, 4};
  std::vector<SentCommand> Sent;
  UINT8 DriveStatus = 0x50;  // Ready, no error.
  EFI_STATUS Answer = EFI_SUCCESS;

  RecordingPassThru() : EFI_ATA_PASS_THRU_PROTOCOL{} {
    Mode = &OwnMode;
    PassThru = [](EFI_ATA_PASS_THRU_PROTOCOL* This, UINT16 Port, UINT16 Multiplier,
                  EFI_ATA_PASS_THRU_COMMAND_PACKET* Packet, EFI_EVENT) {
      auto& Self = *static_cast<RecordingPassThru*>(This);
      const auto* Out = static_cast<const UINT8*>(Packet->OutDataBuffer);
      Self.Sent.push_back({Port, Multiplier, *Packet->Acb, Packet->Protocol, Packet->Timeout,
                           std::vector<UINT8>(Out, Out + Packet->OutTransferLength),
                           Packet->InTransferLength});
      Packet->Asb->AtaStatus = Self.DriveStatus;
      return Self.Answer;
    };
  }
};

class AtaCommandsTest : public Fake::FirmwareTest {
 protected:
  RecordingPassThru Controller;
  AtaPort Drive{&Controller, 2, ATA_NO_PORT_MULTIPLIER};
};

TEST(AtaCommandBlocks, CarryTheDeviceTheLbaAndTheCount) {
  EXPECT_EQ(AtaDeviceRegister(ATA_NO_PORT_MULTIPLIER), 0xE0);
  EXPECT_EQ(AtaDeviceRegister(1), 0xF0);
  const auto Block = AtaCommandBlock(ATA_CMD_READ_DMA_EXT, ATA_NO_PORT_MULTIPLIER,
                                     0x0000A1B2C3D4E5F6 & 0xFFFFFFFFFFFF, 256);
  const std::array<UINT8, 6> Lba{Block.AtaSectorNumber,   Block.AtaCylinderLow,
                                 Block.AtaCylinderHigh,   Block.AtaSectorNumberExp,
                                 Block.AtaCylinderLowExp, Block.AtaCylinderHighExp};
  EXPECT_EQ(Lba, (std::array<UINT8, 6>{0xF6, 0xE5, 0xD4, 0xC3, 0xB2, 0xA1}));
  EXPECT_EQ(Block.AtaSectorCount, 0x00) << "256 sectors";
  EXPECT_EQ(Block.AtaSectorCountExp, 0x01);
  const auto Most = AtaCommandBlock(ATA_CMD_WRITE_DMA_EXT, 0, 0, 65536);
  EXPECT_EQ(Most.AtaSectorCount | Most.AtaSectorCountExp, 0) << "65536 sectors are a count of 0";
}

TEST_F(AtaCommandsTest, ADriveThatAbortsFailsEvenWhenThePassThruReportsSuccess) {
  Controller.DriveStatus = 0x51;  // ERR.
  InMachine([&] {
    std::vector<UINT8> Identify(AtaIdentifySize);
    EXPECT_EQ(IdentifyAtaDrive(Drive, Identify), EFI_DEVICE_ERROR);
    EXPECT_EQ(AtaSecurityPasswordCommand(Drive, ATA_CMD_SECURITY_UNLOCK, AtaPasswordOwner::User,
                                         AsBytes("secret")),
              EFI_DEVICE_ERROR);
    AtaSectors Sectors(Drive, 512);
    std::vector<UINT8> Data(512 * 4);
    EXPECT_EQ(Sectors.Read(10, Data), EFI_DEVICE_ERROR);
  });
  Controller.DriveStatus = 0x50;
  Controller.Answer = EFI_TIMEOUT;
  InMachine([&] {
    std::vector<UINT8> Identify(AtaIdentifySize);
    EXPECT_EQ(IdentifyAtaDrive(Drive, Identify), EFI_TIMEOUT)
        << "the pass-through's own failure passes on";
  });
}

TEST_F(AtaCommandsTest, PasswordsTravelInAWipedSecurityBlock) {
  const std::string Password = "correct horse battery staple 32!";
  ASSERT_EQ(Password.size(), 32U);
  const Bytes Typed(reinterpret_cast<const UINT8*>(Password.data()), Password.size());
  InMachine([&] {
    EXPECT_EQ(
        AtaSecuritySetPassword(Drive, AtaPasswordOwner::Master, AtaSecurityLevel::Maximum, Typed),
        EFI_SUCCESS);
    EXPECT_EQ(AtaSecurityPasswordCommand(Drive, ATA_CMD_SECURITY_DISABLE_PASSWORD,
                                         AtaPasswordOwner::User, Typed),
              EFI_SUCCESS);
    EXPECT_EQ(AtaSecurityPasswordCommand(Drive, ATA_CMD_SECURITY_ERASE_UNIT, AtaPasswordOwner::User,
                                         Typed),
              EFI_INVALID_PARAMETER)
        << "only UNLOCK and DISABLE PASSWORD";
    EXPECT_EQ(AtaSecuritySetPassword(Drive, AtaPasswordOwner::User, AtaSecurityLevel::High, {}),
              EFI_INVALID_PARAMETER);
    const std::vector<UINT8> TooLong(33, 'x');
    EXPECT_EQ(
        AtaSecuritySetPassword(Drive, AtaPasswordOwner::User, AtaSecurityLevel::High, TooLong),
        EFI_INVALID_PARAMETER);
  });
  ASSERT_EQ(Controller.Sent.size(), 2U);
  const SentCommand& Set = Controller.Sent[0];
  EXPECT_EQ(Set.Block.AtaCommand, ATA_CMD_SECURITY_SET_PASSWORD);
  EXPECT_EQ(Set.Block.AtaDeviceHead, 0xE0);
  EXPECT_EQ(Set.Port, 2);
  EXPECT_EQ(Set.Protocol, EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT);
  ASSERT_EQ(Set.Out.size(), 512U);
  EXPECT_EQ(Set.Out[0], 1) << "master";
  EXPECT_EQ(Set.Out[1], 1) << "maximum";
  EXPECT_EQ(std::string(Set.Out.begin() + 2, Set.Out.begin() + 34), Password);
  EXPECT_TRUE(
      std::all_of(Set.Out.begin() + 34, Set.Out.end(), [](UINT8 Byte) { return Byte == 0; }));
  EXPECT_EQ(Controller.Sent[1].Out[0], 0) << "user";
  EXPECT_FALSE(Fw().Pool().FreedMemoryHolds(Typed)) << "the security block was wiped";
}

TEST_F(AtaCommandsTest, TheEraseWaitsTenPercentLongerThanTheDriveEstimates) {
  std::vector<UINT8> Identify(AtaIdentifySize, 0);
  const auto SetWord = [&](UINTN Word, UINT16 Value) {
    std::memcpy(&Identify[2 * Word], &Value, 2);
  };
  SetWord(89, 0x8005);
  SetWord(90, 0x0103);
  EXPECT_EQ(EstimateEraseMinutes(Identify, EraseSecurity), 10U);
  EXPECT_EQ(EstimateEraseMinutes(Identify, EraseEnhancedSecurity), 6U) << "bits 7:0 without bit 15";
  EXPECT_EQ(EstimateEraseMinutes(Identify, EraseSanitizeBlock), 0U);

  InMachine([&] { EXPECT_EQ(AtaEraseUnit(Drive, true, AsBytes("pw"), 10 * 60), EFI_SUCCESS); });
  ASSERT_EQ(Controller.Sent.size(), 2U);
  EXPECT_EQ(Controller.Sent[0].Block.AtaCommand, ATA_CMD_SECURITY_ERASE_PREPARE);
  EXPECT_EQ(Controller.Sent[0].Protocol, EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA);
  const SentCommand& Erase = Controller.Sent[1];
  EXPECT_EQ(Erase.Block.AtaCommand, ATA_CMD_SECURITY_ERASE_UNIT);
  EXPECT_EQ(Erase.Timeout, 6'600'000'000ULL);
  EXPECT_EQ(Erase.Out[0], 2) << "enhanced, with the user password";
}

TEST_F(AtaCommandsTest, AFailedPrepareSendsNoErase) {
  Controller.DriveStatus = 0x51;
  InMachine([&] { EXPECT_EQ(AtaEraseUnit(Drive, false, AsBytes("pw"), 60), EFI_DEVICE_ERROR); });
  ASSERT_EQ(Controller.Sent.size(), 1U);
}

TEST_F(AtaCommandsTest, SectorsMoveWithTheDmaCommands) {
  InMachine([&] {
    AtaSectors Sectors(Drive, 4096);
    std::vector<UINT8> Data(4096 * 2, 0x5A);
    EXPECT_EQ(Sectors.Write(0x1234, Data), EFI_SUCCESS);
    EXPECT_EQ(Sectors.Read(0x1234, Data), EFI_SUCCESS);
    std::vector<UINT8> Ragged(4095);
    EXPECT_EQ(Sectors.Read(0, Ragged), EFI_INVALID_PARAMETER);
  });
  ASSERT_EQ(Controller.Sent.size(), 2U);
  EXPECT_EQ(Controller.Sent[0].Block.AtaCommand, ATA_CMD_WRITE_DMA_EXT);
  EXPECT_EQ(Controller.Sent[0].Protocol, EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_OUT);
  EXPECT_EQ(Controller.Sent[0].Block.AtaSectorCount, 2);
  EXPECT_EQ(Controller.Sent[1].Block.AtaCommand, ATA_CMD_READ_DMA_EXT);
  EXPECT_EQ(Controller.Sent[1].InLength, 8192U);
}

}  // namespace
