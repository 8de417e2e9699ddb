// The extension-unit requests as they go over the wire, with a recording interface that answers
// every GET_LEN as told; and the searches and waits against the modelled module.
#include <map>
#include <vector>

#include "camera-update/flash_access.h"
#include "emulation/camera/sunplus_camera.h"
#include "framework/event.h"
#include "tests/fake/test.h"

namespace {

using ByteString = std::vector<UINT8>;

/// An extension unit that reports the lengths it is given and records what it is sent.
struct RecordingUnit : EFI_USB_IO_PROTOCOL {
  std::map<UINT8, UINT16> Lengths;
  std::vector<std::pair<UINT8, ByteString>> Sent;
  std::vector<UINT16> Received;  ///< wLength of each GET_CUR.
  /// How much a GET_CUR fills, whatever the host's buffer: a device that says more than it may.
  UINTN Fill = 0;
  /// The byte that a GET_CUR answers with.
  UINT8 FillByte = 0x5A;

  RecordingUnit() {
    UsbControlTransfer = [](EFI_USB_IO_PROTOCOL* This, EFI_USB_DEVICE_REQUEST* Request,
                            EFI_USB_DATA_DIRECTION, UINT32, void* Data, UINTN Length, UINT32*) {
      auto& Self = *static_cast<RecordingUnit*>(This);
      const UINT8 Selector = Request->Value >> 8;
      auto* Bytes = static_cast<UINT8*>(Data);
      if (Request->Request == 0x85) {
        const auto Found = Self.Lengths.find(Selector);
        if (Found == Self.Lengths.end()) {
          return EFI_DEVICE_ERROR;
        }
        std::memcpy(Data, &Found->second, 2);
      } else if (Request->Request == 0x01) {
        Self.Sent.emplace_back(Selector, ByteString(Bytes, Bytes + Length));
      } else {
        Self.Received.push_back(Request->Length);
        std::memset(Data, Self.FillByte, std::min(Length, Self.Fill == 0 ? Length : Self.Fill));
      }
      return EFI_SUCCESS;
    };
  }
};

class IspTransportTest : public Fake::FirmwareTest {};

ISP_DEVICE On(RecordingUnit& Unit) {
  ISP_DEVICE Device;
  Device.UsbIo = &Unit;
  Device.XuIndex = StandardXuIndex;
  return Device;
}

TEST_F(IspTransportTest, EraseAddressBytes) {
  InMachine([&] {
    RecordingUnit Unit;
    Unit.Lengths = {{XuEraseSector, 4}};
    ASSERT_EQ(EraseFlashSector(On(Unit), 0x123), EFI_SUCCESS);
    ASSERT_EQ(Unit.Sent.size(), 1u);
    EXPECT_EQ(Unit.Sent[0].second, (ByteString{0x00, 0x30, 0x12, 0x00}));
  });
}

TEST_F(IspTransportTest, ASectorMovesInBlocksOfTheReportedSize) {
  InMachine([&] {
    RecordingUnit Unit;
    Unit.Lengths = {{XuFlashAddress, 4}, {XuFlashData, 512}};
    ByteString Sector(FlashSectorSize);
    ASSERT_EQ(ReadFlashSector(On(Unit), 2, Sector), EFI_SUCCESS);
    EXPECT_EQ(Unit.Received, std::vector<UINT16>(8, 512));
    ASSERT_EQ(Unit.Sent.size(), 8u);
    EXPECT_EQ(Unit.Sent[7].second, (ByteString{0x00, 0x2E, 0x00, 0x00})) << "0x2000 + 7 x 512";
  });
}

// A length from the device decides nothing about the host's buffers.
TEST_F(IspTransportTest, LengthsFromTheDeviceAreCheckedAgainstTheBuffer) {
  InMachine([&] {
    const struct {
      const char* Case;
      std::map<UINT8, UINT16> Lengths;
      EFI_STATUS Expected;
    } Cases[] = {
        {"a register value of four bytes", {{2, 2}, {3, 4}}, EFI_BAD_BUFFER_SIZE},
        {"no length", {{2, 2}, {3, 0}}, EFI_DEVICE_ERROR},
        {"no answer", {{2, 2}}, EFI_DEVICE_ERROR},
    };
    for (const auto& Case : Cases) {
      RecordingUnit Unit;
      Unit.Lengths = Case.Lengths;
      Unit.Fill = 4;
      EXPECT_EQ(ReadChipRegister(On(Unit), 0x20A4).Status(), Case.Expected) << Case.Case;
      EXPECT_TRUE(Unit.Received.empty()) << Case.Case;
    }
    RecordingUnit Blockless;
    Blockless.Lengths = {{XuFlashAddress, 4}, {XuFlashData, 0}};
    ByteString Sector(FlashSectorSize);
    EXPECT_EQ(ReadFlashSector(On(Blockless), 0, Sector), EFI_DEVICE_ERROR) << "a block size of 0";
    EXPECT_EQ(FlashBlockSize(Blockless, StandardXuIndex).Status(), EFI_DEVICE_ERROR);
  });
}

// Controllers that take the identification through the command set, and those that take none.
TEST_F(IspTransportTest, FlashIdentificationByRevision) {
  InMachine([&] {
    const struct {
      UINT8 Revision;
      bool CommandIndex;
      EFI_STATUS Expected;
    } Cases[] = {
        {0xB4, false, EFI_UNSUPPORTED},
        {0xD2, false, EFI_UNSUPPORTED},
        {0xA2, true, EFI_NOT_READY},
        {0x5B, true, EFI_NOT_READY},
    };
    for (const auto& Case : Cases) {
      RecordingUnit Unit;
      Unit.Lengths = {{XuRegisterAddress, 2}, {XuRegisterValue, 1}};
      if (Case.CommandIndex) {
        Unit.Lengths[XuCommandIndex] = 1;
      }
      Unit.FillByte = Case.Revision;
      EXPECT_EQ(ReadFlashId(On(Unit), FlashReadJedecId).Status(), Case.Expected)
          << std::hex << int(Case.Revision);
    }
  });
}

TEST_F(IspTransportTest, AUnitIsOneWithTheRegisterLengths) {
  InMachine([&] {
    const std::pair<std::map<UINT8, UINT16>, UINT16> Cases[] = {
        {{{2, 2}, {3, 1}}, StandardXuIndex},
        {{{2, 4}, {3, 1}}, 0},
        {{{2, 2}}, 0},
    };
    for (const auto& [Lengths, Index] : Cases) {
      RecordingUnit Unit;
      Unit.Lengths = Lengths;
      EXPECT_EQ(ProbeExtensionUnit(Unit), Index);
    }
  });
}

TEST_F(IspTransportTest, OnlyACompositeVideoDeviceIsOpened) {
  InMachine([&] {
    CameraModel::CAMERA_SETTINGS Settings;
    auto Camera = *CameraModel::SunplusCamera::Attach(Settings, {});
    const auto& Identity = Camera->Identity();
    ISP_DEVICE Device;
    const auto Probe = OpenIspDevice(Device, Identity.IdVendor, Identity.IdProduct);
    ASSERT_TRUE(Probe);
    EXPECT_TRUE(Probe->VideoControl);
    EXPECT_EQ(Device.XuIndex, StandardXuIndex);
    EXPECT_EQ(OpenIspDevice(Device, Identity.IdVendor, 0x1234).Status(), EFI_NOT_FOUND);
    EXPECT_EQ(CurrentTpl(), TPL_APPLICATION);
  });
  InMachine([&] {
    EXPECT_EQ(HandlesWith<EFI_USB_IO_PROTOCOL>().Status(), EFI_NOT_FOUND);
    ISP_DEVICE Device;
    EXPECT_EQ(OpenIspDevice(Device, 0x1BCF, 0x2B8A).Status(), EFI_NOT_FOUND)
        << "nothing on the bus is nothing found";
  });
}

// Every wait on the device ends, with EFI_TIMEOUT, when the device never answers as hoped.
TEST_F(IspTransportTest, WaitsOnTheDeviceAreBounded) {
  InMachine([&] {
    CameraModel::CAMERA_SETTINGS Settings;
    auto Camera = *CameraModel::SunplusCamera::Attach(Settings, {});
    ISP_DEVICE Device;
    ASSERT_TRUE(OpenIspDevice(Device, Camera->Identity().IdVendor, Camera->Identity().IdProduct));
    Camera->Faults().SpiStuckBusy = true;
    const Fake::Ticks Start = Fw().Timing().Now();
    EXPECT_EQ(WaitSpiIdle(Device), EFI_TIMEOUT);
    EXPECT_EQ(ClearFlashStatus(Device, 1), EFI_TIMEOUT);
    EXPECT_EQ(ReadFlashIdBySpi(Device).Status(), EFI_TIMEOUT);
    Camera->SetRegister(RegisterDigestGate, 1);
    EXPECT_EQ(WaitForRegister(Device, RegisterDigestGate, 0, Milliseconds(10), Seconds(10)),
              EFI_TIMEOUT);
    EXPECT_LT(Fw().Timing().Now() - Start, 60 * Fake::TicksPerSecond);
  });
}

}  // namespace
