#include "common/network.h"

#include "common/ipv4.h"
#include "common/tests/nic_fixture.h"
#include "include/pcds.h"
#include "tests/fake/test.h"

namespace {

using namespace NicFixture;

std::string Text(EFI_IPv4_ADDRESS Address) {
  return std::to_string(Address.Addr[0]) + "." + std::to_string(Address.Addr[1]) + "." +
         std::to_string(Address.Addr[2]) + "." + std::to_string(Address.Addr[3]);
}

/// The whole configuration, for comparisons that show what differs.
std::string Text(const Ip4Config& Config) {
  std::string Out = Config.Policy == Ip4Config2PolicyStatic ? "static" : "dhcp";
  if (Config.Manual) {
    Out += " " + Text(Config.Manual->Address) + "/" + Text(Config.Manual->SubnetMask);
  }
  for (const auto& [Label, List] :
       {std::pair{" gw", &Config.Gateways}, {" dns", &Config.DnsServers}}) {
    for (const EFI_IPv4_ADDRESS Each : *List) {
      Out += Label + (" " + Text(Each));
    }
  }
  return Out;
}

const Ip4Config StaticOffice{Ip4Config2PolicyStatic,
                             EFI_IP4_CONFIG2_MANUAL_ADDRESS{Ip(10, 1, 2, 3), Ip(255, 255, 0, 0)},
                             {Ip(10, 1, 0, 1)},
                             {Ip(10, 1, 0, 53), Ip(10, 1, 0, 54)}};

class NetworkSelectionTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    Install(EFI_PCD_PROTOCOL::Guid, &mPcds.Protocol());
    Install(QZ_FILE_TRANSFER_PROTOCOL::Guid, static_cast<QZ_FILE_TRANSFER_PROTOCOL*>(&mSettings));
    mSettings.AddressMode = ADDRESS_MODE_DHCP;
    mSettings.ManualDns = false;
  }

  void Install(const EFI_GUID& Guid, void* Interface) {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Fw().Handles().Install(&Handle, &Guid, Interface), EFI_SUCCESS);
  }

  /// A wired interface with a link, unless Options say otherwise, and a DHCP lease.
  FakeNic& AddNic(const NicOptions& Options = {}) {
    mNics.push_back(std::make_unique<FakeNic>(Fw(), mNics.size(), Options));
    FakeNic& Nic = *mNics.back();
    Nic.Lease = {Ip(192, 168, 7, 20 + mNics.size()), Ip(255, 255, 255, 0)};
    Nic.LeaseGateway = Ip(192, 168, 7, 1);
    Nic.LeaseDnsServers = {Ip(192, 168, 7, 53)};
    return Nic;
  }

  FakeNic& AddNicWithoutLink() { return AddNic({.Media = Cable::Absent}); }
  FakeNic& AddNicWithoutDetection() { return AddNic({.MediaDetection = false}); }

  void AddWirelessService() {
    Install(QZ_WIRELESS_CONNECT_PROTOCOL::Guid,
            static_cast<QZ_WIRELESS_CONNECT_PROTOCOL*>(&mWireless));
    mWireless.Watch(Fw());
  }

  EFI_STATUS Select(bool Interactive = false,
                    WirelessFallback Fallback = WirelessFallback::Allowed) {
    EFI_STATUS Status = EFI_ABORTED;
    InMachine([&] { Status = SelectNetworkInterface(Interactive, Fallback); });
    return Status;
  }

  void Restore() {
    InMachine([] { RestoreNetworkInterfaceConfig(); });
  }

  std::optional<UINT64> Pcd(UINTN Token) const {
    return mPcds.Value(QZ_NETWORK_SELECTION_PCD_TOKEN_SPACE_GUID, Token);
  }

  bool BackupSuppressed() const {
    return Fake::Machine()
        .Store()
        .Read(SuppressNetworkConfigBackupVariable.Name, SuppressNetworkConfigBackupVariable.Vendor)
        .has_value();
  }

  /// Every change came while SuppressNetworkConfigBackup held 1, and it is gone now.
  void ExpectBackupSuppressedOnlyDuringChanges(const FakeNic& Nic) {
    EXPECT_FALSE(Nic.SetDataCalls.empty());
    for (const SetDataCall& Call : Nic.SetDataCalls) {
      ASSERT_TRUE(Call.Suppression) << "a change of type " << Call.Type << " was recorded";
      EXPECT_EQ(Call.Suppression->Attributes, VARIABLE_BS_RT);
      EXPECT_EQ(Call.Suppression->Data, std::vector<UINT8>{1});
    }
    EXPECT_FALSE(BackupSuppressed());
  }

  /// The chosen interface, from PCD 0xF0000001.
  EFI_HANDLE Chosen() const {
    return reinterpret_cast<EFI_HANDLE>(static_cast<UINTN>(Pcd(PcdSelectedNic.Token).value_or(0)));
  }

  PcdStore mPcds;
  TransferSettings mSettings;
  WirelessService mWireless;
  std::vector<std::unique_ptr<FakeNic>> mNics;
};

// Static settings

TEST_F(NetworkSelectionTest, StaticSettingsConfigureTheInterface) {
  FakeNic& Nic = AddNic();
  mSettings.UseStatic("192.168.1.10", "255.255.255.0", "192.168.1.1");

  EXPECT_EQ(Select(), EFI_SUCCESS);
  EXPECT_EQ(Chosen(), Nic.Handle());
  EXPECT_EQ(Text(Nic.Config), "static 192.168.1.10/255.255.255.0 gw 192.168.1.1");
  EXPECT_EQ(Nic.ConfigurationDoneCalls, 1U);
  EXPECT_EQ(Nic.LiveChildren, 0U) << "the managed network child is destroyed";
  ExpectBackupSuppressedOnlyDuringChanges(Nic);
  Restore();
}

TEST_F(NetworkSelectionTest, StaticSettingsAreValidatedAddressMaskGatewayInTurn) {
  struct Case {
    const char* Address;
    const char* Mask;
    const char* Gateway;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {"192.168.1.10", "255.0.255.0", "192.168.1.1", NETWORK_BAD_SUBNET_MASK},
      {"192.168.1.10", "0.0.0.0", "192.168.1.1", NETWORK_BAD_SUBNET_MASK},
      {"192.168.1.10", "255.255.255.255", "192.168.1.1", NETWORK_BAD_SUBNET_MASK},
      {"192.168.1.10", "255.255.255.0", "192.168.2.1", NETWORK_GATEWAY_OUTSIDE_SUBNET},
      {"192.168.1.255", "255.255.255.0", "192.168.1.1", NETWORK_BAD_ADDRESS},
      {"192.168.1.0", "255.255.255.0", "192.168.1.1", NETWORK_BAD_ADDRESS},
      {"192.168.1.10", "255.255.255.0", "192.168.1.255", NETWORK_BAD_GATEWAY},
      {"192.168.1.10", "255.255.255.0", "192.168.1.0", NETWORK_BAD_GATEWAY},
      {"192.168.1", "255.255.255.0", "192.168.1.1", NETWORK_BAD_STATIC_SETTING},
      {"192.168.1.10", "255.255.255.0", "gateway", NETWORK_BAD_STATIC_SETTING},
      {"192.168.1.10", "255.255.256.0", "192.168.1.1", NETWORK_BAD_STATIC_SETTING},
      // An empty setting parses and leaves 0.0.0.0, which validation then refuses.
      {"", "255.255.255.0", "192.168.1.1", NETWORK_BAD_ADDRESS},
      {"192.168.1.10", "255.255.255.0", "", NETWORK_BAD_GATEWAY},
      // The first fault in the order parse, mask, address, gateway, subnet is the one reported.
      {"192.168.1.255", "255.0.255.0", "10.0.0.1", NETWORK_BAD_SUBNET_MASK},
      {"192.168.1.255", "255.255.255.0", "10.0.0.1", NETWORK_BAD_ADDRESS},
      {"192.168.1.10", "255.255.255.0", "192.168.2.255", NETWORK_BAD_GATEWAY},
      {"192.168.1.255", "255.0.255.0", "x", NETWORK_BAD_STATIC_SETTING},
      {"10.0.0.1/24", "255.0.0.0", "10.0.0.254", EFI_SUCCESS},
  };
  EXPECT_EQ(static_cast<UINT64>(NETWORK_BAD_SUBNET_MASK), 0xC000000000010096U);
  EXPECT_EQ(static_cast<UINT64>(NETWORK_GATEWAY_OUTSIDE_SUBNET), 0xC000000000010094U);
  EXPECT_EQ(static_cast<UINT64>(NETWORK_BAD_ADDRESS), 0xC000000000010095U);
  EXPECT_EQ(static_cast<UINT64>(NETWORK_BAD_STATIC_SETTING), 0xC000000000010093U);
  EXPECT_EQ(static_cast<UINT64>(NETWORK_BAD_GATEWAY), 0xC000000000010097U);

  FakeNic& Nic = AddNic();
  Nic.Config = StaticOffice;
  for (const Case& Each : Cases) {
    SCOPED_TRACE(testing::Message() << Each.Address << " " << Each.Mask << " " << Each.Gateway);
    Nic.SetDataCalls.clear();
    mSettings.UseStatic(Each.Address, Each.Mask, Each.Gateway);
    EXPECT_EQ(Select(), Each.Expected);
    if (Each.Expected != EFI_SUCCESS) {
      EXPECT_TRUE(Nic.SetDataCalls.empty()) << "a refused setting changes nothing";
      EXPECT_EQ(Nic.ConfigurationDoneCalls, 0U);
    }
    Restore();
    EXPECT_EQ(Text(Nic.Config), Text(StaticOffice));
  }
  EXPECT_EQ(Nic.ConfigurationDoneCalls, 1U);
}

TEST_F(NetworkSelectionTest, APrefixLengthAfterTheAddressIsIgnored) {
  FakeNic& Nic = AddNic();
  mSettings.UseStatic("10.0.0.1/24", "255.255.255.0/24", "10.0.0.254/8/16");
  EXPECT_EQ(Select(), EFI_SUCCESS);
  EXPECT_EQ(Text(Nic.Config), "static 10.0.0.1/255.255.255.0 gw 10.0.0.254");
  Restore();
}

TEST(Ipv4SettingTest, ParsesFourDecimalNumbersWithOptionalPrefixLengths) {
  struct Case {
    const char* Text;
    std::optional<EFI_IPv4_ADDRESS> Expected;
  };
  const Case Cases[] = {
      {"10.0.0.1/24", Ip(10, 0, 0, 1)},
      {"192.168.1.10", Ip(192, 168, 1, 10)},
      {"255.255.255.255/32/0", Ip(255, 255, 255, 255)},
      {"0.0.0.0", Ip(0, 0, 0, 0)},
      {"10.0.0", std::nullopt},
      {"10.0.0.256", std::nullopt},
      {"10.0.0.1.5", std::nullopt},
      {"10.0.0.1/33", std::nullopt},
      {"10.0.0.1/", std::nullopt},
      {"10.0.0.1 ", std::nullopt},
      {"10..0.1", std::nullopt},
      {"-1.0.0.1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Text);
    const auto Parsed = ParseIpv4Address(Each.Text);
    if (Each.Expected) {
      ASSERT_TRUE(Parsed);
      EXPECT_EQ(Text(*Parsed), Text(*Each.Expected));
    } else {
      EXPECT_EQ(Parsed.Status(), EFI_INVALID_PARAMETER);
    }
  }
}

TEST_F(NetworkSelectionTest, ARefusedSettingIsTheOutcomeOfTheSelection) {
  struct Case {
    EFI_IP4_CONFIG2_DATA_TYPE Refused;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {Ip4Config2DataTypeManualAddress, EFI_DEVICE_ERROR},
      {Ip4Config2DataTypeManualAddress, EFI_INVALID_PARAMETER},
      {Ip4Config2DataTypePolicy, EFI_WRITE_PROTECTED},
      {Ip4Config2DataTypeGateway, EFI_OUT_OF_RESOURCES},
  };
  FakeNic& Nic = AddNic();
  mSettings.UseStatic("192.168.1.10", "255.255.255.0", "192.168.1.1");
  for (const Case& Each : Cases) {
    SCOPED_TRACE(testing::Message() << "type " << Each.Refused);
    Nic.Refusals = {{Each.Refused, Each.Status}};
    EXPECT_EQ(Select(), Each.Status);
    EXPECT_EQ(Nic.ConfigurationDoneCalls, 0U);
    Nic.Refusals.clear();
    Restore();
    EXPECT_EQ(Text(Nic.Config), "dhcp");
  }
}

TEST_F(NetworkSelectionTest, AnAddressUnderDuplicateDetectionIsAccepted) {
  FakeNic& Nic = AddNic();
  Nic.DetectsDuplicates = true;
  mSettings.UseStatic("192.168.1.10", "255.255.255.0", "192.168.1.1");
  EXPECT_EQ(Select(), EFI_SUCCESS);
  EXPECT_EQ(Text(Nic.Config), "static 192.168.1.10/255.255.255.0 gw 192.168.1.1");
  Restore();
}

TEST_F(NetworkSelectionTest, AnotherModeKeepsTheCurrentAddressAsAStaticOne) {
  FakeNic& Nic = AddNic();
  Nic.Lease = {Ip(172, 16, 5, 20), Ip(255, 255, 0, 0)};
  Nic.LeaseGateway = Ip(172, 16, 0, 1);
  mSettings.AddressMode = 2;
  EXPECT_EQ(Select(), EFI_SUCCESS);
  EXPECT_EQ(Text(Nic.Config), "static 172.16.5.20/255.255.0.0 gw 172.16.0.1");
  EXPECT_EQ(Nic.ConfigurationDoneCalls, 1U);
  Restore();
  EXPECT_EQ(Text(Nic.Config), "dhcp");
}

// DHCP and its DNS servers

TEST_F(NetworkSelectionTest, DhcpPublishesTheServersThatDhcpGave) {
  struct Case {
    const char* Name;
    std::vector<EFI_IPv4_ADDRESS> Servers;
    bool ManualDns;
    std::string Expected;
  };
  const Case Cases[] = {
      {"two servers", {Ip(10, 0, 0, 53), Ip(172, 16, 254, 9)}, false, "10.0.0.53,172.16.254.9"},
      {"one server", {Ip(192, 168, 100, 200)}, false, "192.168.100.200"},
      {"manual DNS", {Ip(10, 0, 0, 53)}, true, "8.8.8.8"},
      {"no server", {}, false, "8.8.8.8"},
  };
  FakeNic& Nic = AddNic();
  Nic.Config = StaticOffice;
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Nic.LeaseDnsServers = Each.Servers;
    mSettings.ManualDns = Each.ManualDns;
    mSettings.Texts[OptionDnsServers.Item] = "8.8.8.8";
    EXPECT_EQ(Select(), EFI_SUCCESS);
    EXPECT_EQ(Nic.Config.Policy, Ip4Config2PolicyDhcp);
    EXPECT_EQ(mSettings.Texts[OptionDnsServers.Item], Each.Expected);
    Restore();
  }
}

// The choice among interfaces

TEST_F(NetworkSelectionTest, TheFirstInterfaceWithDetectedLinkIsChosen) {
  FakeNic& Undetectable = AddNicWithoutDetection();
  AddNicWithoutLink();
  FakeNic& First = AddNic();
  FakeNic& Second = AddNic();

  EXPECT_EQ(Select(), EFI_SUCCESS);
  EXPECT_EQ(Chosen(), First.Handle());
  EXPECT_EQ(Second.ModeReads, 0U) << "the scan stops at the first with a link";
  EXPECT_TRUE(Undetectable.SetDataCalls.empty());
  EXPECT_EQ(First.Config.Policy, Ip4Config2PolicyDhcp);
  EXPECT_EQ(First.ConfigurationDoneCalls, 1U);
  Restore();
}

TEST_F(NetworkSelectionTest, WithoutALinkTheFirstInterfaceWithoutDetectionIsTaken) {
  AddNicWithoutLink();
  FakeNic& Fallback = AddNicWithoutDetection();
  AddNicWithoutDetection();
  AddNicWithoutLink();

  EXPECT_EQ(Select(), EFI_SUCCESS);
  EXPECT_EQ(Chosen(), Fallback.Handle());
  EXPECT_EQ(Fallback.ConfigurationDoneCalls, 1U);
  Restore();
}

TEST_F(NetworkSelectionTest, ALinkThatIsReadyWithin300MillisecondsCounts) {
  AddNicWithoutDetection();
  FakeNic& Slow =
      AddNic({.Media = Cable::NotReadyThenPresent, .ReadyAfter = 250 * Fake::TicksPerMillisecond});
  const Fake::Ticks Start = Fw().Timing().Now();

  EXPECT_EQ(Select(), EFI_SUCCESS);
  EXPECT_EQ(Chosen(), Slow.Handle());
  EXPECT_GE(Fw().Timing().Now() - Start, 250 * Fake::TicksPerMillisecond);
  EXPECT_LT(Fw().Timing().Now() - Start, 400 * Fake::TicksPerMillisecond);
  EXPECT_EQ(Slow.MediaQueries, 4U) << "at once, then after 100, 200 and 300 ms";
  Restore();
}

TEST_F(NetworkSelectionTest, ALinkThatNeverGetsReadyIsPassedOver) {
  FakeNic& Stuck = AddNic({.Media = Cable::NotReadyThenPresent, .ReadyAfter = ~0ULL / 2});
  FakeNic& Fallback = AddNicWithoutDetection();

  EXPECT_EQ(Select(), EFI_SUCCESS);
  EXPECT_EQ(Chosen(), Fallback.Handle());
  EXPECT_EQ(Stuck.MediaQueries, 12U * 4) << "twelve checks of up to four queries";
  EXPECT_TRUE(Stuck.SetDataCalls.empty());
  Restore();
}

TEST_F(NetworkSelectionTest, TheLinkIsAskedOfTheHandleThatThePathReaches) {
  AddNicWithoutDetection();
  FakeNic& Vlan = AddNic({.OnParent = true});
  EXPECT_EQ(Select(), EFI_SUCCESS);
  EXPECT_EQ(Chosen(), Vlan.Handle());
  EXPECT_GT(Vlan.MediaQueries, 0U);
  Restore();
}

TEST_F(NetworkSelectionTest, AnInterfaceWithoutSimpleNetworkCountsAsLinked) {
  AddNicWithoutDetection();
  FakeNic& Bare = AddNic({.Media = Cable::Absent, .SimpleNetwork = false});
  EXPECT_EQ(Select(), EFI_SUCCESS);
  EXPECT_EQ(Chosen(), Bare.Handle());
  Restore();
}

/// Without a media state from the adapter, the interface is cycled to refresh MediaPresent, and
/// left in its former state with its receive filters. The cable is in, but this driver only notices
/// as it initialises.
class MediaCycleTest
    : public NetworkSelectionTest,
      public testing::WithParamInterface<std::pair<EFI_SIMPLE_NETWORK_STATE, bool>> {};

TEST_P(MediaCycleTest, FindsTheCableAndLeavesTheInterfaceAsItWas) {
  const auto [State, AdapterInformation] = GetParam();
  FakeNic& Nic = AddNic({.State = State,
                         .StatusRefreshesMedia = false,
                         .AdapterInformation = AdapterInformation,
                         .MediaStateSupported = false});
  EFI_SIMPLE_NETWORK_MODE& Mode = Nic.Mode();
  Mode.MediaPresent = false;
  if (State == EfiSimpleNetworkInitialized) {
    Mode.ReceiveFilterSetting = 0x0B;
    Mode.MCastFilterCount = 2;
    Mode.MCastFilter[0].Addr[0] = 0x01;
    Mode.MCastFilter[1].Addr[0] = 0x33;
  }
  AddNicWithoutDetection();

  EXPECT_EQ(Select(), EFI_SUCCESS);
  EXPECT_EQ(Chosen(), Nic.Handle());
  const std::map<EFI_SIMPLE_NETWORK_STATE, std::vector<std::string>> Calls = {
      {EfiSimpleNetworkInitialized, {"Shutdown", "Stop", "Start", "Initialize", "ReceiveFilters"}},
      {EfiSimpleNetworkStarted, {"Initialize", "Shutdown"}},
      {EfiSimpleNetworkStopped, {"Start", "Initialize", "Shutdown", "Stop"}},
  };
  EXPECT_EQ(Nic.SnpCalls, Calls.at(State));
  EXPECT_EQ(Mode.State, State);
  if (State == EfiSimpleNetworkInitialized) {
    EXPECT_EQ(Mode.ReceiveFilterSetting, 0x0BU);
    EXPECT_EQ(Mode.MCastFilterCount, 2U);
    EXPECT_EQ(Mode.MCastFilter[0].Addr[0], 0x01);
    EXPECT_EQ(Mode.MCastFilter[1].Addr[0], 0x33);
  }
  Restore();
}

INSTANTIATE_TEST_SUITE_P(States, MediaCycleTest,
                         testing::Values(std::pair{EfiSimpleNetworkInitialized, true},
                                         std::pair{EfiSimpleNetworkInitialized, false},
                                         std::pair{EfiSimpleNetworkStarted, false},
                                         std::pair{EfiSimpleNetworkStopped, true}));

TEST_F(NetworkSelectionTest, CyclingThatFindsNoCableLeavesTheInterfaceOut) {
  FakeNic& Unplugged = AddNic(
      {.Media = Cable::Absent, .State = EfiSimpleNetworkStarted, .AdapterInformation = false});
  FakeNic& Fallback = AddNicWithoutDetection();
  EXPECT_EQ(Select(), EFI_SUCCESS);
  EXPECT_EQ(Chosen(), Fallback.Handle());
  EXPECT_EQ(Unplugged.Mode().State, EfiSimpleNetworkStarted);
  Restore();
}

TEST_F(NetworkSelectionTest, WithoutAnInterfaceTheSelectionFails) {
  EXPECT_EQ(Select(), NETWORK_NO_INTERFACE);
  EXPECT_EQ(static_cast<UINT64>(NETWORK_NO_INTERFACE), 0xC00000000001010EU);
  EXPECT_FALSE(Pcd(PcdSelectedNic.Token));
  Restore();
}

TEST_F(NetworkSelectionTest, WithoutAQualifyingInterfaceTheSelectionFails) {
  FakeNic& First = AddNicWithoutLink();
  FakeNic& Second = AddNicWithoutLink();
  EXPECT_EQ(Select(), NETWORK_NO_LINK);
  EXPECT_EQ(static_cast<UINT64>(NETWORK_NO_LINK), 0xC00000000001010FU);
  EXPECT_TRUE(First.SetDataCalls.empty() && Second.SetDataCalls.empty());
  EXPECT_EQ(First.LiveChildren + Second.LiveChildren, 0U);
  EXPECT_FALSE(BackupSuppressed());
  Restore();
}

// Wi-Fi

TEST_F(NetworkSelectionTest, WithoutAWiredLinkAWirelessInterfaceThatConnectsIsChosen) {
  AddWirelessService();
  AddNicWithoutLink();
  FakeNic& Wireless = AddNic({.Media = Cable::Absent, .Wireless = true});
  mPcds.Put(QZ_NETWORK_SELECTION_PCD_TOKEN_SPACE_GUID, PcdWirelessConnected.Token, 7);

  EXPECT_EQ(Select(true), EFI_SUCCESS);
  EXPECT_EQ(Chosen(), Wireless.Handle());
  EXPECT_EQ(Pcd(PcdWirelessConnected.Token), 1U);
  EXPECT_EQ(mWireless.Calls, 1U);
  EXPECT_TRUE(mWireless.LastInteractive);
  EXPECT_TRUE(mWireless.ReservedWasZero);
  EXPECT_EQ(mWireless.Journal, (std::vector<std::string>{"busy begin", "connect", "busy end"}));
  EXPECT_EQ(Wireless.ConfigurationDoneCalls, 1U);
  Restore();
}

TEST_F(NetworkSelectionTest, AWirelessConnectionThatFailsLeavesTheFallback) {
  AddWirelessService();
  mWireless.Result = EFI_ABORTED;
  AddNic({.Media = Cable::Absent, .Wireless = true});
  FakeNic& Fallback = AddNicWithoutDetection();
  mPcds.Put(QZ_NETWORK_SELECTION_PCD_TOKEN_SPACE_GUID, PcdWirelessConnected.Token, 1);

  EXPECT_EQ(Select(), EFI_SUCCESS);
  EXPECT_EQ(Chosen(), Fallback.Handle());
  EXPECT_EQ(mWireless.Calls, 1U);
  EXPECT_FALSE(mWireless.LastInteractive);
  EXPECT_EQ(Pcd(PcdWirelessConnected.Token), 0U) << "FALSE before the attempt";
  Restore();
}

TEST_F(NetworkSelectionTest, NoWirelessFallbackSkipsWifi) {
  AddWirelessService();
  AddNicWithoutLink();
  AddNic({.Media = Cable::Absent, .Wireless = true});

  EXPECT_EQ(Select(true, WirelessFallback::Forbidden), NETWORK_NO_LINK);
  EXPECT_EQ(mWireless.Calls, 0U);
  EXPECT_FALSE(Pcd(PcdWirelessConnected.Token));

  FakeNic& Fallback = AddNicWithoutDetection();
  EXPECT_EQ(Select(true, WirelessFallback::Forbidden), EFI_SUCCESS);
  EXPECT_EQ(Chosen(), Fallback.Handle());
  EXPECT_EQ(mWireless.Calls, 0U);
  Restore();
}

TEST_F(NetworkSelectionTest, WithoutAWirelessInterfaceTheServiceIsNotCalled) {
  AddWirelessService();
  AddNicWithoutLink();
  EXPECT_EQ(Select(), NETWORK_NO_LINK);
  EXPECT_EQ(mWireless.Calls, 0U);
  Restore();
}

// What is published and put back

TEST_F(NetworkSelectionTest, TheChoiceIsPublishedAndTheRestoreWithdrawsIt) {
  FakeNic& Nic = AddNic();
  EXPECT_EQ(Select(true, WirelessFallback::Forbidden), EFI_SUCCESS);
  EXPECT_EQ(Pcd(PcdSelectedNic.Token), Nic.Id());
  EXPECT_EQ(Pcd(PcdNicSelectionInteractive.Token), 1U);
  EXPECT_EQ(Pcd(PcdNoWirelessFallback.Token), 1U);

  Restore();
  EXPECT_EQ(Pcd(PcdSelectedNic.Token), 0U);

  EXPECT_EQ(Select(false, WirelessFallback::Allowed), EFI_SUCCESS);
  EXPECT_EQ(Pcd(PcdSelectedNic.Token), Nic.Id());
  EXPECT_EQ(Pcd(PcdNicSelectionInteractive.Token), 0U);
  EXPECT_EQ(Pcd(PcdNoWirelessFallback.Token), 0U);
  Restore();
}

TEST_F(NetworkSelectionTest, RestorePutsBackTheFormerConfiguration) {
  struct Case {
    const char* Name;
    Ip4Config Former;
    bool Static;
  };
  const Case Cases[] = {
      {"static, selection by DHCP", StaticOffice, false},
      {"static, selection static", StaticOffice, true},
      {"DHCP, selection static", Ip4Config{}, true},
      {"static without gateway or DNS",
       {Ip4Config2PolicyStatic, EFI_IP4_CONFIG2_MANUAL_ADDRESS{Ip(10, 9, 8, 7), Ip(255, 0, 0, 0)}},
       false},
  };
  FakeNic& Nic = AddNic();
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Nic.Config = Each.Former;
    if (Each.Static) {
      mSettings.UseStatic("192.168.1.10", "255.255.255.0", "192.168.1.1");
    } else {
      mSettings.AddressMode = ADDRESS_MODE_DHCP;
    }
    EXPECT_EQ(Select(), EFI_SUCCESS);
    EXPECT_NE(Text(Nic.Config), Text(Each.Former));

    Nic.SetDataCalls.clear();
    Restore();
    EXPECT_EQ(Text(Nic.Config), Text(Each.Former));
    ExpectBackupSuppressedOnlyDuringChanges(Nic);
    for (const SetDataCall& Call : Nic.SetDataCalls) {
      EXPECT_EQ(Call.Result, EFI_SUCCESS) << "type " << Call.Type;
    }
  }
}

TEST_F(NetworkSelectionTest, AStaticPolicyWithoutAddressIsRestoredThroughDhcp) {
  FakeNic& Nic = AddNic();
  Nic.Config = {Ip4Config2PolicyStatic};
  mSettings.UseStatic("192.168.1.10", "255.255.255.0", "192.168.1.1");
  EXPECT_EQ(Select(), EFI_SUCCESS);

  Nic.SetDataCalls.clear();
  Restore();
  EXPECT_EQ(Text(Nic.Config), "static");
  ASSERT_EQ(Nic.SetDataCalls.size(), 2U);
  EXPECT_EQ(Nic.SetDataCalls[0].Data, Fake::BytesOf(Ip4Config2PolicyDhcp));
  EXPECT_EQ(Nic.SetDataCalls[1].Data, Fake::BytesOf(Ip4Config2PolicyStatic));
}

TEST_F(NetworkSelectionTest, ASecondSelectionKeepsTheInterfacesOwnConfiguration) {
  FakeNic& Nic = AddNic();
  Nic.Config = StaticOffice;
  mSettings.UseStatic("192.168.1.10", "255.255.255.0", "192.168.1.1");
  EXPECT_EQ(Select(), EFI_SUCCESS);
  EXPECT_EQ(Select(), EFI_SUCCESS);
  Restore();
  EXPECT_EQ(Text(Nic.Config), Text(StaticOffice));
}

TEST_F(NetworkSelectionTest, RestoreWithoutASelectionChangesNothing) {
  FakeNic& Nic = AddNic();
  Nic.Config = StaticOffice;
  Restore();
  EXPECT_TRUE(Nic.SetDataCalls.empty());
  EXPECT_EQ(Pcd(PcdSelectedNic.Token), 0U);
  EXPECT_FALSE(BackupSuppressed());
}

// Allocation failures

TEST_F(NetworkSelectionTest, EveryAllocationFailureFailsTheSelectionAndLeaksNothing) {
  FakeNic& Nic = AddNic({.State = EfiSimpleNetworkInitialized});
  Nic.Config = StaticOffice;
  mSettings.UseStatic("192.168.1.10", "255.255.255.0", "192.168.1.1");
  UINTN Runs = 0;
  ForEachAllocationFailure(
      [&] {
        Runs++;
        const EFI_STATUS Status = SelectNetworkInterface(false, WirelessFallback::Allowed);
        RestoreNetworkInterfaceConfig();
        return Status;
      },
      [&](EFI_STATUS Status) {
        EXPECT_TRUE(EFI_ERROR(Status)) << std::hex << static_cast<UINT64>(Status);
        EXPECT_NE(Status, NETWORK_NO_INTERFACE) << "there is an interface";
        EXPECT_EQ(Text(Nic.Config), Text(StaticOffice));
        EXPECT_EQ(Nic.LiveChildren, 0U);
        EXPECT_FALSE(BackupSuppressed());
        EXPECT_EQ(Fw().Pool().Outstanding(), std::vector<std::string>{});
      });
  EXPECT_GE(Runs, 10U) << "the handle list, the child, four reads of the configuration, three "
                          "settings and the successful run";
  EXPECT_EQ(Text(Nic.Config), Text(StaticOffice));
}

}  // namespace
