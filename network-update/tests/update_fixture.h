// A machine for the update driver: the platform's screens and settings, one wired interface, a
// catalog server in place of the transfer service, a flash service that records what it is
// handed, and the SMBIOS records that name the machine and its firmware.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/tests/nic_fixture.h"
#include "framework/uefi/smbios.h"
#include "include/setup_platform.h"
#include "network-update/network_update.h"
#include "tests/fake/test.h"

namespace UpdateFixture {

inline constexpr std::string_view Identity = "ABCD";
/// The base that setup names, and where the catalog and the images lie below it.
inline constexpr std::string_view Base = "http://10.0.2.100/fw";
inline constexpr std::string_view CatalogUrl = "http://10.0.2.100/fw/ABCD/ABCD.xml";

inline std::string ImageUrl(std::string_view Bin) {
  return std::string(Base) + "/ABCD/" + std::string(Bin);
}

/// The transfer service, serving files by URL. Progress is reported in ten steps.
class CatalogServer : public NicFixture::TransferSettings {
 public:
  CatalogServer();

  struct Served {
    std::vector<UINT8> Data;
    EFI_STATUS Status = EFI_SUCCESS;
  };
  std::map<std::string, Served> Files;
  std::vector<std::string> Requests;
  std::map<UINTN, UINT64> Numbers;  ///< Items other than the network settings.

 private:
  EFI_STATUS Fetch(const CHAR8* Url, void** Data, UINTN* Size, void* Context,
                   TRANSFER_PROGRESS_WITH_CONTEXT WithContext, TRANSFER_PROGRESS Plain);

  decltype(SetOption) mSettingsSet;
  decltype(GetOption) mSettingsGet;
};

/// QZ_LOCAL_MEDIA_UPDATE_PROTOCOL, which answers Answer.
struct FlashService {
  static inline std::vector<std::vector<UINT8>> Received;
  static inline EFI_STATUS Answer = EFI_SUCCESS;
  QZ_LOCAL_MEDIA_UPDATE_PROTOCOL Protocol{nullptr, Take};

  static EFI_STATUS Take(const void* Image, UINTN Size);
};

/// EFI_SMBIOS_PROTOCOL with a BIOS information and a baseboard record.
class Smbios {
 public:
  Smbios(std::string_view Version, std::string_view Product);
  EFI_SMBIOS_PROTOCOL Protocol{};

 private:
  static inline Smbios* Current = nullptr;
  static EFI_STATUS Next(const EFI_SMBIOS_PROTOCOL* This, UINT16* Handle, const UINT8* Type,
                         EFI_SMBIOS_TABLE_HEADER** Record, EFI_HANDLE* Producer);
  std::vector<std::vector<UINT8>> mRecords;
};

class UpdateTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// A catalog of this machine with releases given as the attributes of each Rel element.
  void ServeCatalog(std::initializer_list<std::string_view> Releases);
  void ServeImage(std::string_view Bin, std::vector<UINT8> Data);
  void Set(const VariableName& Name, std::vector<UINT8> Data);
  std::optional<std::vector<UINT8>> Stored(const VariableName& Name);
  void UseCustomBase(std::u16string_view Url);

  /// A volume with a GPT partition's path, or without any path.
  Fake::Volume& AddVolume(bool Gpt, UINT64 Capacity = 64 << 20);

  /// Runs the update in the machine and gives its status.
  EFI_STATUS Run(bool Interactive);

  /// The status codes that the update reported, by value.
  std::vector<UINT32> ReportedCodes() const;

  CatalogServer mServer;
  FlashService mFlash;
  Smbios mSmbios{"X99 Ver. 01.10.00", Identity};
  std::vector<std::unique_ptr<NicFixture::FakeNic>> mNics;
  std::vector<std::unique_ptr<Fake::Volume>> mVolumes;
  std::vector<std::unique_ptr<std::vector<UINT8>>> mPaths;
};

inline std::vector<UINT8> Pattern(UINTN Size, UINT8 Seed) {
  std::vector<UINT8> Data(Size);
  for (UINTN Index = 0; Index < Size; Index++) {
    Data[Index] = static_cast<UINT8>(Index * 31 + Seed);
  }
  return Data;
}

}  // namespace UpdateFixture
