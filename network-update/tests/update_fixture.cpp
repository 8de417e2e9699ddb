#include "network-update/tests/update_fixture.h"

#include "framework/uefi/boot.h"
#include "framework/uefi/smbios.h"
#include "include/pcds.h"
#include "strings/network_update.h"

namespace UpdateFixture {

namespace {

CatalogServer& ServerOf(QZ_FILE_TRANSFER_PROTOCOL* This) {
  return *static_cast<CatalogServer*>(This);
}

bool IsNumberItem(UINTN Item) {
  return Item == OptionTimeoutSeconds.Item || Item == OptionMaximumSize.Item ||
         Item == OptionFollowRedirects.Item || Item == OptionConnectAttempts.Item ||
         Item == OptionRetryPauseMs.Item || Item == OptionUseProxy.Item;
}

UINTN NumberSize(UINTN Item) {
  if (Item == OptionTimeoutSeconds.Item) {
    return 4;
  }
  if (Item == OptionMaximumSize.Item) {
    return 8;
  }
  if (Item == OptionConnectAttempts.Item || Item == OptionRetryPauseMs.Item) {
    return 2;
  }
  return 1;
}

constexpr char16_t NotFoundText[] = u"The file was not found on the server.";

/// Removes what the platform installed under the GUID, so that the test's own service is found.
void Withdraw(const EFI_GUID& Guid) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    void* Interface = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &Guid, &Interface))) {
      Ignore(gBS->UninstallProtocolInterface(Handles[Index], &Guid, Interface));
    }
  }
  Ignore(gBS->FreePool(Handles));
}

}  // namespace

CatalogServer::CatalogServer() : mSettingsSet(SetOption), mSettingsGet(GetOption) {
  SetOption = [](QZ_FILE_TRANSFER_PROTOCOL* This, UINTN Item, const void* Value) {
    CatalogServer& Server = ServerOf(This);
    if (!IsNumberItem(Item)) {
      return Server.mSettingsSet(This, Item, Value);
    }
    UINT64 Number = 0;
    std::memcpy(&Number, Value, NumberSize(Item));
    Server.Numbers[Item] = Number;
    return EFI_SUCCESS;
  };
  GetOption = [](QZ_FILE_TRANSFER_PROTOCOL* This, UINTN Item, void* Value) {
    CatalogServer& Server = ServerOf(This);
    if (!IsNumberItem(Item)) {
      return Server.mSettingsGet(This, Item, Value);
    }
    const auto Found = Server.Numbers.find(Item);
    if (Found == Server.Numbers.end()) {
      return EFI_NOT_FOUND;
    }
    std::memcpy(Value, &Found->second, NumberSize(Item));
    return EFI_SUCCESS;
  };
  GetErrorText = [](EFI_STATUS Status, CHAR16** Text) {
    if (Status != TRANSFER_FILE_NOT_FOUND) {
      return EFI_NOT_FOUND;
    }
    *Text = const_cast<CHAR16*>(NotFoundText);
    return EFI_SUCCESS;
  };
  FreeErrorText = [](EFI_STATUS) { return EFI_SUCCESS; };
  Download = [](QZ_FILE_TRANSFER_PROTOCOL* This, const CHAR8* Url, void** Data, UINTN* Size,
                TRANSFER_PROGRESS Progress) {
    return ServerOf(This).Fetch(Url, Data, Size, nullptr, nullptr, Progress);
  };
  DownloadWithContext = [](QZ_FILE_TRANSFER_PROTOCOL* This, const CHAR8* Url, void** Data,
                           UINTN* Size, void* Context, TRANSFER_PROGRESS_WITH_CONTEXT Progress) {
    return ServerOf(This).Fetch(Url, Data, Size, Context, Progress, nullptr);
  };
}

EFI_STATUS CatalogServer::Fetch(const CHAR8* Url, void** Data, UINTN* Size, void* Context,
                                TRANSFER_PROGRESS_WITH_CONTEXT WithContext,
                                TRANSFER_PROGRESS Plain) {
  Requests.emplace_back(Url);
  const auto Found = Files.find(Url);
  if (Found == Files.end()) {
    return TRANSFER_FILE_NOT_FOUND;
  }
  if (EFI_ERROR(Found->second.Status)) {
    return Found->second.Status;
  }
  const std::vector<UINT8>& File = Found->second.Data;
  if (const auto Limit = Numbers.find(OptionMaximumSize.Item);
      Limit != Numbers.end() && File.size() > Limit->second) {
    return TRANSFER_TOO_LARGE;
  }
  for (UINTN Step = 1; Step <= 10; Step++) {
    const UINT64 Done = File.size() * Step / 10;
    const EFI_STATUS Status = WithContext != nullptr ? WithContext(File.size(), Done, Context)
                              : Plain != nullptr     ? Plain(File.size(), Done)
                                                     : EFI_SUCCESS;
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  void* Copy = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, std::max<UINTN>(File.size(), 1), &Copy))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::copy(File.begin(), File.end(), static_cast<UINT8*>(Copy));
  *Data = Copy;
  *Size = File.size();
  return EFI_SUCCESS;
}

EFI_STATUS FlashService::Take(const void* Image, UINTN Size) {
  const auto* Bytes = static_cast<const UINT8*>(Image);
  Received.emplace_back(Bytes, Bytes + Size);
  return Answer;
}

Smbios::Smbios(std::string_view Version, std::string_view Product) {
  const auto Record = [](UINT8 Type, UINT8 Length, std::vector<std::string_view> Strings) {
    std::vector<UINT8> Bytes(Length, 0);
    Bytes[0] = Type;
    Bytes[1] = Length;
    Bytes[2] = Type;  // its handle
    for (const std::string_view Each : Strings) {
      Bytes.insert(Bytes.end(), Each.begin(), Each.end());
      Bytes.push_back(0);
    }
    Bytes.push_back(0);
    return Bytes;
  };
  // Type 0: vendor (string 1), version (string 2) at offset 5. Type 2: product at offset 5.
  mRecords.push_back(Record(0, 0x18, {"QZ", Version}));
  mRecords.back()[4] = 1;
  mRecords.back()[5] = 2;
  if (!Product.empty()) {
    mRecords.push_back(Record(2, 0x0F, {"QZ", Product}));
    mRecords.back()[4] = 1;
    mRecords.back()[5] = 2;
  }
  Protocol.GetNext = Next;
  Current = this;
}

EFI_STATUS Smbios::Next(const EFI_SMBIOS_PROTOCOL* This, UINT16* Handle, const UINT8* Type,
                        EFI_SMBIOS_TABLE_HEADER** Record, EFI_HANDLE* Producer) {
  (void)This;
  Smbios& Self = *Current;
  for (auto& Each : Self.mRecords) {
    const UINT16 Own = Each[2];
    if ((*Handle == 0xFFFE || Own > *Handle) && (Type == nullptr || Each[0] == *Type)) {
      *Handle = Own;
      *Record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(Each.data());
      if (Producer != nullptr) {
        *Producer = nullptr;
      }
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

void UpdateTest::SetUp() {
  FlashService::Received.clear();
  FlashService::Answer = EFI_SUCCESS;
  // The interface comes first, so that the platform leaves its information service to it.
  mNics.push_back(std::make_unique<NicFixture::FakeNic>(Fw(), 0, NicFixture::NicOptions{}));
  mNics.back()->Lease = {NicFixture::Ip(10, 0, 2, 15), NicFixture::Ip(255, 255, 255, 0)};
  mNics.back()->LeaseGateway = NicFixture::Ip(10, 0, 2, 2);
  mNics.back()->LeaseDnsServers = {NicFixture::Ip(10, 0, 2, 3)};
  mServer.AddressMode = ADDRESS_MODE_DHCP;
  mServer.ManualDns = false;
  ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  InMachine([this] {
    Withdraw(QZ_FILE_TRANSFER_PROTOCOL::Guid);
    Withdraw(QZ_LOCAL_MEDIA_UPDATE_PROTOCOL_GUID);
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(
        gBS->InstallMultipleProtocolInterfaces(
            &Handle, &QZ_FILE_TRANSFER_PROTOCOL::Guid,
            static_cast<QZ_FILE_TRANSFER_PROTOCOL*>(&mServer), &QZ_LOCAL_MEDIA_UPDATE_PROTOCOL_GUID,
            &mFlash.Protocol, &EFI_SMBIOS_PROTOCOL::Guid, &mSmbios.Protocol, nullptr),
        EFI_SUCCESS);
    ASSERT_FALSE(EFI_ERROR(AddModuleStrings(NetworkUpdateStr::Packages()).Status()));
  });
  UseCustomBase(u"http://10.0.2.100/fw");
}

void UpdateTest::TearDown() {
  InMachine([] { EndImageState(StateEnd::Destroy); });
  mVolumes.clear();
  Fake::FirmwareTest::TearDown();
}

void UpdateTest::ServeCatalog(std::initializer_list<std::string_view> Releases) {
  std::string Catalog =
      "<?xml version=\"1.0\"?>\n<BIOS>\n  <SysId>" + std::string(Identity) + "</SysId>\n";
  for (const std::string_view Each : Releases) {
    Catalog += "  <Rel " + std::string(Each) + "/>\n";
  }
  Catalog += "</BIOS>\n";
  mServer.Files[std::string(CatalogUrl)] = {{Catalog.begin(), Catalog.end()}};
}

void UpdateTest::ServeImage(std::string_view Bin, std::vector<UINT8> Data) {
  mServer.Files[ImageUrl(Bin)] = {std::move(Data)};
}

void UpdateTest::Set(const VariableName& Name, std::vector<UINT8> Data) {
  Fw().Store().Put(Name.Name, Name.Vendor, VARIABLE_NV_BS_RT, std::move(Data));
}

std::optional<std::vector<UINT8>> UpdateTest::Stored(const VariableName& Name) {
  const auto Record = Fw().Store().Read(Name.Name, Name.Vendor);
  return Record ? std::optional(Record->Data) : std::nullopt;
}

void UpdateTest::UseCustomBase(std::u16string_view Url) {
  Set(NetworkUpdateSourceTypeVariable, {1});
  std::vector<UINT8> Text(NETWORK_UPDATE_USER_URL_SIZE, 0);
  std::memcpy(Text.data(), Url.data(), std::min(Url.size() * 2, Text.size()));
  Set(NetworkUpdateUserUrlVariable, Text);
}

Fake::Volume& UpdateTest::AddVolume(bool Gpt, UINT64 Capacity) {
  mVolumes.push_back(std::make_unique<Fake::Volume>(u"DISK", Capacity));
  Fake::Volume& Volume = *mVolumes.back();
  if (Gpt) {
    std::vector<UINT8> Path(sizeof(HARDDRIVE_DEVICE_PATH) + sizeof(EFI_DEVICE_PATH_PROTOCOL));
    HARDDRIVE_DEVICE_PATH Partition{};
    Partition.Header = {HARDDRIVE_DEVICE_PATH::Kind, sizeof(HARDDRIVE_DEVICE_PATH)};
    Partition.PartitionNumber = 1;
    Partition.MBRType = 2;
    Partition.SignatureType = 2;
    std::memcpy(Path.data(), &Partition, sizeof(Partition));
    const EFI_DEVICE_PATH_PROTOCOL End{END_ENTIRE_NODE, sizeof(EFI_DEVICE_PATH_PROTOCOL)};
    std::memcpy(Path.data() + sizeof(Partition), &End, sizeof(End));
    mPaths.push_back(std::make_unique<std::vector<UINT8>>(std::move(Path)));
    EFI_HANDLE Handle = Volume.Handle();
    EXPECT_EQ(
        Fw().Handles().Install(&Handle, &EFI_DEVICE_PATH_PROTOCOL::Guid, mPaths.back()->data()),
        EFI_SUCCESS);
  }
  return Volume;
}

EFI_STATUS UpdateTest::Run(bool Interactive) {
  EFI_STATUS Status = EFI_ABORTED;
  InMachine([&] { Status = RunNetworkUpdate(Interactive); });
  return Status;
}

std::vector<UINT32> UpdateTest::ReportedCodes() const {
  std::vector<UINT32> Codes;
  for (const auto& Record : const_cast<UpdateTest*>(this)->Fw().StatusCodes()) {
    if (Record.Value >= 0xF0979880 && Record.Value <= 0xF0979884) {
      Codes.push_back(Record.Value);
    }
  }
  return Codes;
}

}  // namespace UpdateFixture
