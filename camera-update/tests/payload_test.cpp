// The outside records of an update: the payload's walk, FirmwareUpdate's copy names, and the
// configuration descriptor's walk.
#include "camera-update/payload.h"

#include <string>
#include <vector>

#include "tests/fake/test.h"

namespace {

using ByteString = std::vector<UINT8>;

void Append(ByteString& Data, const EFI_GUID& Type, UINT32 Header, UINT32 Total, UINTN Body = 0) {
  const CAMERA_UPDATE_RECORD Record{Type, Header, 0, Total, 7};
  const auto* Bytes = reinterpret_cast<const UINT8*>(&Record);
  Data.insert(Data.end(), Bytes, Bytes + sizeof(Record));
  Data.resize(Data.size() + Body, 0x5A);
}

std::vector<UINT32> Walk(const ByteString& Payload) {
  std::vector<UINT32> Sizes;
  ForEachUpdateRecord(Payload, [&](const CAMERA_UPDATE_RECORD& Record, Bytes Whole) {
    EXPECT_EQ(Whole.size(), Record.TotalSize);
    Sizes.push_back(Record.TotalSize);
    return Sizes.size() < 10;
  });
  return Sizes;
}

// Every record lies within the payload, its image after its header; the first that does not
// ends the walk, and no size makes it stand still.
TEST(UpdatePayload, RecordsThatWouldStallOrOverrunEndTheWalk) {
  const EFI_GUID& C = QZ_CAMERA_IMAGE_TYPE_GUID_C;
  ByteString Good;
  Append(Good, C, 32, 40, 8);
  Append(Good, C, 32, 32);
  EXPECT_EQ(Walk(Good), (std::vector<UINT32>{40, 32}));
  const struct {
    const char* Case;
    UINT32 Header;
    UINT32 Total;
  } Cases[] = {{"total 0", 32, 0},
               {"shorter than a record", 32, 16},
               {"header past the total", 64, 48},
               {"header inside the record", 8, 40},
               {"past the payload", 32, 4096}};
  for (const auto& Case : Cases) {
    ByteString Payload = Good;
    Append(Payload, C, Case.Header, Case.Total, 8);
    Append(Payload, C, 32, 32);
    EXPECT_EQ(Walk(Payload), (std::vector<UINT32>{40, 32})) << Case.Case;
  }
  EXPECT_TRUE(Walk(ByteString(31, 0)).empty());
}

ByteString FirmwareUpdate(UINT32 Count, const char* Name, UINT32 Flags,
                          const EFI_GUID& Type = QZ_CAMERA_IMAGE_TYPE_GUID_C) {
  ByteString Variable(FIRMWARE_UPDATE_ENTRIES_OFFSET + sizeof(FIRMWARE_UPDATE_ENTRY), 0);
  std::memcpy(Variable.data(), &Count, 4);
  FIRMWARE_UPDATE_ENTRY Entry{};
  Entry.ImageType = Type;
  Entry.Flags = Flags;
  std::memcpy(Entry.Name, Name, std::min(std::strlen(Name), sizeof(Entry.Name)));
  std::memcpy(Variable.data() + FIRMWARE_UPDATE_ENTRIES_OFFSET, &Entry, sizeof(Entry));
  return Variable;
}

TEST(UpdatePayload, CopyNamesStayInTheirFolder) {
  const std::string TooLong(64, 'a');
  const struct {
    ByteString Variable;
    EFI_STATUS Expected;
  } Cases[] = {
      {FirmwareUpdate(1, "Cam", FIRMWARE_UPDATE_KEEP_COPY), EFI_SUCCESS},
      {FirmwareUpdate(1, "Cam", 0), EFI_NOT_FOUND},
      {FirmwareUpdate(1, "Cam", FIRMWARE_UPDATE_KEEP_COPY, QZ_CAMERA_IMAGE_TYPE_GUID_A),
       EFI_NOT_FOUND},
      {FirmwareUpdate(2, "Cam", FIRMWARE_UPDATE_KEEP_COPY), EFI_VOLUME_CORRUPTED},
      {FirmwareUpdate(1, "..\\..\\EFI\\BOOT\\BOOTX64", FIRMWARE_UPDATE_KEEP_COPY),
       EFI_INVALID_PARAMETER},
      {FirmwareUpdate(1, "a/b", FIRMWARE_UPDATE_KEEP_COPY), EFI_INVALID_PARAMETER},
      {FirmwareUpdate(1, "..", FIRMWARE_UPDATE_KEEP_COPY), EFI_INVALID_PARAMETER},
      {FirmwareUpdate(1, "", FIRMWARE_UPDATE_KEEP_COPY), EFI_INVALID_PARAMETER},
      {FirmwareUpdate(1, TooLong.c_str(), FIRMWARE_UPDATE_KEEP_COPY), EFI_INVALID_PARAMETER},
      {ByteString(3, 0), EFI_BAD_BUFFER_SIZE},
  };
  for (UINTN Index = 0; Index < std::size(Cases); Index++) {
    const auto Name = FindImageCopyName(Cases[Index].Variable, QZ_CAMERA_IMAGE_TYPE_GUID_C);
    EXPECT_EQ(Name.Status(), Cases[Index].Expected) << Index;
    if (Name) {
      EXPECT_EQ(Name->Text(), "Cam");
    }
  }
}

ByteString Configuration(std::initializer_list<ByteString> Descriptors) {
  ByteString Data = {9, 2, 0, 0, 1, 1, 0, 0x80, 0xFA};
  for (const ByteString& Descriptor : Descriptors) {
    Data.insert(Data.end(), Descriptor.begin(), Descriptor.end());
  }
  return Data;
}

ByteString ExtensionUnit(const EFI_GUID& Guid) {
  ByteString Unit = {26, 0x24, 0x06, 4};
  const auto* Bytes = reinterpret_cast<const UINT8*>(&Guid);
  Unit.insert(Unit.end(), Bytes, Bytes + sizeof(Guid));
  Unit.resize(26, 0);
  return Unit;
}

TEST(UpdatePayload, TheVendorUnitIsFoundWithinTheDescriptors) {
  const EFI_GUID& Vendor = CAMERA_VENDOR_XU_GUID;
  const ByteString Interface = {9, 4, 0, 0, 1, 0x0E, 0x01, 0x00, 0};
  EXPECT_TRUE(HasExtensionUnit(Configuration({Interface, ExtensionUnit(Vendor)}), Vendor));
  EXPECT_FALSE(HasExtensionUnit(
      Configuration({Interface, ExtensionUnit(QZ_CAMERA_IMAGE_TYPE_GUID_A)}), Vendor));
  // A descriptor of length 0 would hold the walk where it is; one that runs past the end is cut.
  EXPECT_FALSE(HasExtensionUnit(Configuration({{0, 4}, ExtensionUnit(Vendor)}), Vendor));
  ByteString Cut = Configuration({Interface, ExtensionUnit(Vendor)});
  Cut.resize(Cut.size() - 4);
  EXPECT_FALSE(HasExtensionUnit(Cut, Vendor));
}

}  // namespace
