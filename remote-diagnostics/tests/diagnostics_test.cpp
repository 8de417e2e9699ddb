// The diagnostics' settings, due decision, addresses, log names and time texts.
#include "remote-diagnostics/diagnostics.h"

#include "framework/protocol.h"
#include "framework/uefi/smbios.h"
#include "remote-diagnostics/diagnostics_time.h"
#include "tests/fake/test.h"
#include "tests/fake/volume.h"

namespace {

EFI_TIME TimeOf(UINT16 Year, UINT8 Month, UINT8 Day, UINT8 Hour, UINT8 Minute, UINT8 Second,
                INT16 Zone = EFI_UNSPECIFIED_TIMEZONE) {
  return {.Year = Year,
          .Month = Month,
          .Day = Day,
          .Hour = Hour,
          .Minute = Minute,
          .Second = Second,
          .TimeZone = Zone};
}

/// The text of an outcome, or a note of its failure.
template <class T>
auto TextOf(Result<T> Outcome) {
  using Char = typename decltype(Outcome->Text())::value_type;
  return Outcome ? std::basic_string<Char>(Outcome->Text()) : std::basic_string<Char>(1, Char{'!'});
}

TEST(DiagnosticsTime, SecondsAndBack) {
  const struct {
    EFI_TIME Time;
    UINT64 Seconds;
  } Cases[] = {
      {TimeOf(1970, 1, 1, 0, 0, 0), 0},
      {TimeOf(2024, 1, 1, 0, 0, 0), 1704067200},
      {TimeOf(2024, 2, 29, 12, 0, 0), 1709208000},
      {TimeOf(2024, 12, 31, 23, 59, 59), 1735689599},
      {TimeOf(2023, 3, 1, 0, 0, 0), 1677628800},
  };
  for (const auto& Each : Cases) {
    EXPECT_EQ(EfiTimeToSeconds(Each.Time), Each.Seconds) << Each.Seconds;
    EFI_TIME Back{};
    SecondsToEfiTime(Each.Seconds, Back, EFI_UNSPECIFIED_TIMEZONE);
    EXPECT_EQ(std::tie(Back.Year, Back.Month, Back.Day, Back.Hour, Back.Minute, Back.Second),
              std::tie(Each.Time.Year, Each.Time.Month, Each.Time.Day, Each.Time.Hour,
                       Each.Time.Minute, Each.Time.Second))
        << Each.Seconds;
  }
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2100));
}

class DiagnosticsTimeTest : public Fake::FirmwareTest {};

TEST_F(DiagnosticsTimeTest, TimeZonesCountTowardsUtc) {
  InMachine([] {
    const EFI_TIME Local = TimeOf(2024, 2, 29, 12, 0, 0, -480);
    EXPECT_EQ(EfiTimeToSeconds(Local), 1709208000 - 28800);
    EXPECT_EQ(TextOf(FormatTimeStamp(Local)), "2024-02-29T040000Z");
    EXPECT_EQ(TextOf(FormatTimeStamp(TimeOf(2024, 2, 29, 12, 0, 0))), "2024-02-29T120000Z");

    const struct {
      INT16 Zone;
      std::u16string_view Text;
    } Shown[] = {
        {EFI_UNSPECIFIED_TIMEZONE, u"02/29/2024 12:00:00"},
        {-480, u"02/29/2024 12:00:00 (GMT +8:00)"},
        {300, u"02/29/2024 12:00:00 (GMT -5:00)"},
        {-330, u"02/29/2024 12:00:00 (GMT +5:30)"},
        {1440, u"02/29/2024 12:00:00 (Invalid Timezone)"},
        {-1440, u"02/29/2024 12:00:00 (Invalid Timezone)"},
    };
    for (const auto& Each : Shown) {
      EXPECT_EQ(FormatDisplayTime(TimeOf(2024, 2, 29, 12, 0, 0, Each.Zone)).Text(), Each.Text)
          << Each.Zone;
    }
  });
}

class DiagnosticsTest : public Fake::FirmwareTest {
 protected:
  void Store(const QZ_REMOTE_DIAGNOSTICS_SETTINGS& Record) {
    Fw().Store().Put(u"QzRemoteDiagnosticsSettings", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT,
                     Fake::BytesOf(Record));
  }
  void StoreLastRun(UINT64 Seconds) {
    QZ_REMOTE_DIAGNOSTICS_LAST_EXECUTION Last{.LastExecutionSeconds = Seconds};
    Fw().Store().Put(u"QzRemoteDiagnosticsLastExecutionData", QZ_SETUP_VARIABLE_GUID,
                     VARIABLE_NV_BS_RT, Fake::BytesOf(Last));
  }
  Result<bool> Due() {
    Result<bool> Outcome = EFI_ABORTED;
    InMachine([&] { Outcome = IsDiagnosticsDue(); });
    return Outcome;
  }
  UINT8 StoredRunOnNextBoot() {
    return Fw().Store().Read(u"QzRemoteDiagnosticsSettings", QZ_SETUP_VARIABLE_GUID)->Data[2052];
  }

  QZ_REMOTE_DIAGNOSTICS_SETTINGS Settings{};
};

TEST_F(DiagnosticsTest, ARequestForTheNextBootIsTakenOnce) {
  Settings.RunOnNextBoot = 1;
  Store(Settings);
  EXPECT_TRUE(*Due());
  EXPECT_EQ(StoredRunOnNextBoot(), 0) << "taken before the run, even if it never ends";
  EXPECT_FALSE(*Due());
}

TEST_F(DiagnosticsTest, ARequestThatCannotBeTakenStartsNoRun) {
  Settings.RunOnNextBoot = 1;
  Store(Settings);
  Fw().Store().FailWrite(1);
  EXPECT_FALSE(Due()) << "a run that could not clear its request would come back at every boot";
}

TEST_F(DiagnosticsTest, SchedulesByFrequency) {
  const UINT64 Now = Fake::ClockStart;
  const struct {
    UINT8 Frequency;
    UINT64 LastRun;
    bool Due;
  } Cases[] = {
      {0, DiagnosticsNeverExecuted, true},
      {0, Now - 86400, true},
      {0, Now - 86000, false},
      {1, Now - 86400, false},
      {1, Now - 604800, true},
      {2, Now - 604800, false},
      {2, Now - 2592000, true},
      {3, DiagnosticsNeverExecuted, false},
  };
  for (const auto& Each : Cases) {
    Settings.ScheduleEnabled = 1;
    Settings.ScheduleFrequency = Each.Frequency;
    Store(Settings);
    StoreLastRun(Each.LastRun);
    EXPECT_EQ(Due().ValueOr(false), Each.Due) << int{Each.Frequency} << " " << Each.LastRun;
  }
  Fw().Store().Erase(u"QzRemoteDiagnosticsLastExecutionData", QZ_SETUP_VARIABLE_GUID);
  EXPECT_FALSE(Due().ValueOr(true)) << "without a result record only a request starts a run";
  Fw().Store().Put(u"QzRemoteDiagnosticsSettings", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT,
                   std::vector<UINT8>(2052, 1));
  EXPECT_EQ(Due().Status(), EFI_BAD_BUFFER_SIZE);
}

TEST_F(DiagnosticsTest, UploadAddressesCarryTheirLogin) {
  const struct {
    std::u16string_view Url, User, Password;
    std::string_view Expected;
  } Cases[] = {
      {u"ftp://10.0.2.2/logs", u"", u"", "ftp://kvb:kvb@10.0.2.2/logs"},
      {u"ftp://h/x", u"a user", u"p@ss:50%", "ftp://a%20user:p%40ss%3A50%25@h/x"},
      {u"ftps://h/x", u"me", u"", "ftps://me@h/x"},
      {u"http://h/upload", u"", u"", "http://h/upload"},
      {u"http://h/upload", u"u", u"p", "http://u:p@h/upload"},
      {u"", u"u", u"p", ""},
  };
  for (const auto& Each : Cases) {
    WriteSettingText(Settings, offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, UploadUrl), Each.Url);
    WriteSettingText(Settings, offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, UploadUserName), Each.User);
    WriteSettingText(Settings, offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, UploadPassword),
                     Each.Password);
    InMachine([&] {
      const auto Url = BuildUploadUrl(Settings);
      ASSERT_TRUE(Url) << Fake::Utf8(Each.Url);
      EXPECT_EQ(Url->Text(), Each.Expected);
    });
  }
  WriteSettingText(Settings, offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, UploadUrl),
                   u"smtps://mail/x");
  InMachine([&] { EXPECT_EQ(BuildUploadUrl(Settings).Status(), TRANSFER_MAIL_URL); });
}

TEST_F(DiagnosticsTest, DownloadAddressAndApplicationPath) {
  InMachine([&] {
    EXPECT_EQ(TextOf(GetDownloadUrl(Settings)), ViewOf(BuiltInDownloadUrl));
    Settings.CustomDownloadEnabled = 1;
    EXPECT_EQ(GetDownloadUrl(Settings).Status(), DIAGNOSTICS_BAD_DOWNLOAD_URL);
    WriteSettingText(Settings, offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, DownloadUrl),
                     u"http://10.0.2.2/d/tool.tar.gz");
    EXPECT_EQ(TextOf(GetDownloadUrl(Settings)), "http://10.0.2.2/d/tool.tar.gz");

    const struct {
      std::string_view Url;
      std::u16string_view Path;
    } Cases[] = {
        {"http://h/d/tool.tar.gz", u"\\tool.efi"},
        {"http://h/d/tool", u"\\tool"},
        {"https://h/firmware/diags/veltrane.tar", u"\\veltrane.efi"},
    };
    for (const auto& Each : Cases) {
      EXPECT_EQ(TextOf(BuildApplicationPath(Each.Url)), Each.Path) << Each.Url;
    }
  });
}

/// An SMBIOS service with one system information record.
struct OneSystemRecord {
  static inline std::vector<UINT8> Record;
  static EFI_STATUS Next(const EFI_SMBIOS_PROTOCOL*, UINT16* Handle, const UINT8*,
                         EFI_SMBIOS_TABLE_HEADER** Found, EFI_HANDLE*) {
    if (*Handle != SMBIOS_HANDLE_PI_RESERVED) {
      return EFI_NOT_FOUND;
    }
    *Handle = 1;
    *Found = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(Record.data());
    return EFI_SUCCESS;
  }
  static inline EFI_SMBIOS_PROTOCOL Protocol{.GetNext = Next};
};

TEST_F(DiagnosticsTest, TheMachineIsNamedByTheFieldsItsRecordHas) {
  const struct {
    std::vector<UINT8> Record;
    std::string_view Serial, Sku;
  } Cases[] = {
      // The first version of the record ends after the serial number.
      {{1, 8, 1, 0, 0, 0, 0, 1, 'S', 'N', '4', '2', 0, 0}, "SN42", "UNKNOWNSKU"},
      // A blank serial number and no SKU string.
      {[] {
         std::vector<UINT8> Record(27);
         Record[0] = 1;
         Record[1] = 27;
         Record[7] = 1;
         Record.insert(Record.end(), {' ', 0, 0});
         return Record;
       }(),
       "UNKNOWNSERIAL", "UNKNOWNSKU"},
  };
  for (const auto& Each : Cases) {
    OneSystemRecord::Record = Each.Record;
    InMachine([&] {
      ASSERT_TRUE(Install(OneSystemRecord::Protocol));
      const MachineNames Names = ReadMachineNames();
      EXPECT_EQ(Names.Serial, Each.Serial);
      EXPECT_EQ(Names.Sku, Each.Sku);
    });
  }
}

TEST_F(DiagnosticsTest, WithoutALogThatCouldBeReadThereAreNoLogs) {
  Fake::Volume Disk;
  const std::string_view Name = DiagnosticsLogNames.Interactive[1];
  // Nothing to send, and no transfer service either: the run learns that there were no logs.
  InMachine([&] {
    EXPECT_EQ(UploadLogs(Disk.Handle(), "http://h/up", false, nullptr), DIAGNOSTICS_NO_LOGS);
  });
  Disk.Put(u"\\" + std::u16string(Name.begin(), Name.end()), {'l', 'o', 'g'});
  Disk.ReadsFail = true;
  InMachine([&] {
    EXPECT_EQ(UploadLogs(Disk.Handle(), "http://h/up", false, nullptr), DIAGNOSTICS_NO_LOGS);
  });
}

TEST_F(DiagnosticsTest, LogNames) {
  InMachine([&] {
    const EFI_TIME Now = TimeOf(2024, 2, 29, 12, 0, 0);
    const auto Base = BuildLogBaseName("SN1", "SKU9", &Now);
    EXPECT_EQ(TextOf(BuildLogBaseName("SN1", "SKU9", &Now)), "SN1_SKU9_2024-02-29T120000Z.log");
    EXPECT_EQ(TextOf(BuildLogBaseName("S", "K", nullptr)), "S_K_NOTFOUND.log");
    EXPECT_EQ(TextOf(BuildRemoteLogName(*Base, "results.txt")),
              "SN1_results.txt_SKU9_2024-02-29T120000Z.log");
    EXPECT_EQ(TextOf(BuildRemoteLogName(*Base, "\\logs\\factory.log")),
              "SN1_factory.log_SKU9_2024-02-29T120000Z.log");
    EXPECT_EQ(TextOf(InsertSerialIntoLogName("SN1", "\\veltrane-.log")), "\\veltrane-SN1.log");
    EXPECT_EQ(TextOf(PercentEncode("a b~\xE9")), "a%20b~%E9");
  });
}

}  // namespace
