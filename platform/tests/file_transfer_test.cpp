// The file transfer service as the features call it, on a machine without a network stack: its
// settings, its texts, and what it refuses before any traffic.
#include "common/transfer_options.h"
#include "framework/pcd.h"
#include "include/pcds.h"
#include "tests/fake/test.h"

namespace {

class FileTransferTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  }

  static QZ_FILE_TRANSFER_PROTOCOL& Transfer() { return **Locate<QZ_FILE_TRANSFER_PROTOCOL>(); }

  static EFI_STATUS Download(const CHAR8* Url) {
    void* Data = nullptr;
    UINTN Size = 0;
    const EFI_STATUS Status = Transfer().Download(&Transfer(), Url, &Data, &Size, nullptr);
    EXPECT_EQ(Data, nullptr);
    return Status;
  }
};

TEST_F(FileTransferTest, EachSettingKeepsItsTypeAndAnUnsetOneReadsAsNotFound) {
  InMachine([] {
    auto& Service = Transfer();
    EXPECT_EQ(GetOption(Service, OptionMaximumSize).Status(), EFI_NOT_FOUND);
    ASSERT_EQ(SetOption(Service, OptionMaximumSize, UINT64{0x1'0000'0000}), EFI_SUCCESS);
    EXPECT_EQ(*GetOption(Service, OptionMaximumSize), 0x1'0000'0000U);
    ASSERT_EQ(SetOption(Service, OptionConnectAttempts, 3), EFI_SUCCESS);
    ASSERT_EQ(SetOption(Service, OptionTimeoutSeconds, 40), EFI_SUCCESS);
    EXPECT_EQ(*GetOption(Service, OptionConnectAttempts), 3);
    EXPECT_EQ(*GetOption(Service, OptionTimeoutSeconds), 40U);
    ASSERT_EQ(SetOption(Service, OptionProxyServer, "proxy.example:3128"), EFI_SUCCESS);
    EXPECT_EQ((*GetOption(Service, OptionProxyServer)).Text(), "proxy.example:3128");

    // A null value unsets, so the service's default applies again.
    ASSERT_EQ(Service.SetOption(&Service, OptionMaximumSize.Item, nullptr), EFI_SUCCESS);
    EXPECT_EQ(GetOption(Service, OptionMaximumSize).Status(), EFI_NOT_FOUND);
    EXPECT_TRUE((*GetOption(Service, OptionDnsServers)).IsEmpty());
    UINT64 Value = 0;
    EXPECT_EQ(Service.GetOption(&Service, 8, &Value), EFI_UNSUPPORTED);
    EXPECT_EQ(Service.SetOption(&Service, 99, &Value), EFI_UNSUPPORTED);
  });
}

TEST_F(FileTransferTest, EveryStatusOfTheServiceHasATextThatLastsUntilItIsFreed) {
  InMachine([] {
    auto& Service = Transfer();
    for (const EFI_STATUS Status : {TRANSFER_HOST_NOT_FOUND,
                                    TRANSFER_CONNECT_FAILED,
                                    TRANSFER_TIMEOUT,
                                    TRANSFER_CONNECTION_LOST,
                                    TRANSFER_FILE_NOT_FOUND,
                                    TRANSFER_ACCESS_DENIED,
                                    TRANSFER_SERVER_ERROR,
                                    TRANSFER_BAD_REPLY,
                                    TRANSFER_MAIL_URL,
                                    TRANSFER_TOO_LARGE,
                                    TRANSFER_BAD_URL,
                                    TRANSFER_TRUNCATED,
                                    TRANSFER_NO_SECURE_TRANSPORT,
                                    TRANSFER_NO_NETWORK,
                                    TRANSFER_CANCELLED,
                                    NETWORK_BAD_STATIC_SETTING,
                                    NETWORK_GATEWAY_OUTSIDE_SUBNET,
                                    NETWORK_BAD_ADDRESS,
                                    NETWORK_BAD_SUBNET_MASK,
                                    NETWORK_BAD_GATEWAY,
                                    NETWORK_NO_INTERFACE,
                                    NETWORK_NO_LINK}) {
      SCOPED_TRACE(static_cast<UINT64>(Status));
      EXPECT_TRUE(IsTransferStatus(Status));
      CHAR16* Text = nullptr;
      ASSERT_EQ(Service.GetErrorText(Status, &Text), EFI_SUCCESS);
      ASSERT_NE(Text, nullptr);
      EXPECT_GT(std::u16string_view(Text).size(), 10U);
      CHAR16* Again = nullptr;
      ASSERT_EQ(Service.GetErrorText(Status, &Again), EFI_SUCCESS);
      EXPECT_EQ(Again, Text);
      EXPECT_EQ(Service.FreeErrorText(Status), EFI_SUCCESS);
      EXPECT_EQ(Service.FreeErrorText(Status), EFI_NOT_FOUND);
    }
    CHAR16* Text = nullptr;
    EXPECT_EQ(Service.GetErrorText(EFI_TIMEOUT, &Text), EFI_NOT_FOUND);
    EXPECT_EQ(Service.GetErrorText(TransferError(0x32), &Text), EFI_NOT_FOUND);
    EXPECT_FALSE(IsTransferStatus(EFI_TIMEOUT));
  });
}

TEST_F(FileTransferTest, WhatCannotBeSentIsRefusedBeforeAnyTraffic) {
  InMachine([] {
    auto& Service = Transfer();
    void* Data = nullptr;
    UINTN Size = 0;
    EXPECT_EQ(Service.Download(&Service, nullptr, &Data, &Size, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Service.Download(&Service, "http://h/f", nullptr, &Size, nullptr),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(Service.Upload(&Service, "n", "http://h/", nullptr, 5, nullptr),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(Download("tftp://h/f"), TRANSFER_BAD_URL);
    EXPECT_EQ(Service.Upload(&Service, "log.txt", "smtp://mail.example", "x", 1, nullptr),
              TRANSFER_MAIL_URL);
    // No interface was selected.
    EXPECT_EQ(Download("http://10.0.2.100/f"), TRANSFER_NO_NETWORK);

    // One without a TCP service, and a secure address, which is refused whatever the interface.
    static int Nic;
    ASSERT_EQ(SetPcd(PcdSelectedNic, reinterpret_cast<UINT64>(&Nic)), EFI_SUCCESS);
    EXPECT_EQ(Download("http://10.0.2.100/f"), TRANSFER_NO_NETWORK);
    EXPECT_EQ(Download("https://anna:s3cret@10.0.2.100/f"), TRANSFER_NO_SECURE_TRANSPORT);
  });
  EXPECT_TRUE(Fake::Machine().LogHas(
      "[transfer] download https://anna:***@10.0.2.100/f: status C000000000010071"));
  EXPECT_FALSE(Fake::Machine().LogHas("s3cret"));
}

}  // namespace
