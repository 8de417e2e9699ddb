// The platform's side of setup: the credential store, the settings of a new machine, the defaults
// and commit services, and F10 behind the administrator password.
#include "include/setup_services.h"

#include "common/strings.h"
#include "common/transfer_options.h"
#include "framework/protocol.h"
#include "framework/variable.h"
#include "include/boot_options.h"
#include "include/credentials.h"
#include "include/modules.h"
#include "include/network_services.h"
#include "include/setup_platform.h"
#include "include/variables.h"
#include "platform/services.h"
#include "platform/setup/setup_visit.h"
#include "platform/setup_entry.h"
#include "setup-hub/tests/browser_fake.h"
#include "strings/platform.h"
#include "tests/fake/test.h"

namespace {

// Eight characters with upper and lower case and digits but no blank, which just meets the strict
// policy used further down. The tests also derive wrong passwords from it and pass its data as a
// terminated string, so it must remain a literal.
constexpr std::u16string_view Password = u"Sesame42";

/// A visit to setup, as the platform's F10 announces it.
void BeginSetupVisit() { PulseSignal<SETUP_VISIT_BEGINS_SIGNAL>(); }
// Ending a visit drops whatever was staged in it and not committed.
void EndSetupVisit() { PulseSignal<SETUP_VISIT_ENDS_SIGNAL>(); }

// Boots the setup hub beside the platform for the first start; the tests that restart the machine
// boot only the platform again. Most steps alternate between calling services inside InMachine and
// looking at the stored variables from outside, with PowerCycle between starts.
class SetupServicesTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe", "SetupHubDxe"}), Fake::Ending::Returned);
  }

  static QZ_PASSWORD_STORE_PROTOCOL& Store() { return **Locate<QZ_PASSWORD_STORE_PROTOCOL>(); }

  // Turns a password's name into the credential that the store's other calls take. 0 stands for no
  // such password, including one that was removed earlier in the visit.
  static UINT64 CredentialOf(const CHAR16* Name) {
    CREDENTIAL_RECORD Record{};
    UINTN Size = sizeof(Record);
    UINTN Type = 0;
    return Store().GetRecord(Name, u"", &Size, &Record, &Type) == EFI_SUCCESS ? Record.Credential
                                                                              : 0;
  }

  // The length is in bytes and leaves out the terminator, so a view of part of a text can be tried
  // as well.
  static bool Verify(const CHAR16* Name, std::u16string_view Typed) {
    return Store().Verify(CredentialOf(Name), true, 0, Typed.data(), Typed.size() * 2);
  }

  /// Creates a password in a visit to setup and saves it, as setup does.
  static void CreateSaved(const CHAR16* Name) {
    // The order is fixed: Create is refused outside a visit, and the commit must come before the
    // end of the visit, which would drop the staged password.
    BeginSetupVisit();
    ASSERT_EQ(Store().Create(Name, Password.data(), nullptr), EFI_SUCCESS);
    ASSERT_EQ(Store().Commit(true), EFI_SUCCESS);
    EndSetupVisit();
  }

  /// Every stored variable with this name, whatever its vendor.
  std::vector<std::vector<UINT8>> AllNamed(std::u16string_view Wanted) {
    // Searching by name alone finds the password records without knowing under which vendor the
    // platform keeps them.
    std::vector<std::vector<UINT8>> Found;
    std::vector<CHAR16> Name(256, 0);
    EFI_GUID Vendor{};
    for (;;) {
      // Name and Vendor carry the position from one call to the next, starting from an empty name.
      // Size is overwritten by the call, so it has to be set to the full buffer again each time.
      UINTN Size = Name.size() * sizeof(CHAR16);
      if (Fw().Store().GetNextName(&Size, Name.data(), &Vendor) != EFI_SUCCESS) {
        return Found;
      }
      if (std::u16string_view(Name.data()) == Wanted) {
        // The variable was just listed under this name and vendor, so the result of Read is used
        // without a check.
        Found.push_back(Fw().Store().Read(Wanted, Vendor)->Data);
      }
    }
  }

  // A missing variable gives an empty vector, so a comparison with expected bytes simply fails
  // instead of reading through nothing.
  std::vector<UINT8> Stored(std::u16string_view Name,
                            const EFI_GUID& Vendor = QZ_SETUP_VARIABLE_GUID) {
    const auto Record = Fw().Store().Read(Name, Vendor);
    return Record ? Record->Data : std::vector<UINT8>{};
  }
};

TEST_F(SetupServicesTest, PasswordsAreStagedAndKeptOnlyAsSaltedDigests) {
  InMachine([&] {
    EXPECT_EQ(Store().Create(ADMIN_PASSWORD_NAME, Password.data(), nullptr), EFI_ACCESS_DENIED)
        << "outside setup";
    BeginSetupVisit();
    ASSERT_EQ(Store().Create(ADMIN_PASSWORD_NAME, Password.data(), nullptr), EFI_SUCCESS);
    // A password that is already staged cannot be created again in the same visit.
    EXPECT_EQ(Store().Create(ADMIN_PASSWORD_NAME, Password.data(), nullptr), EFI_ALREADY_STARTED);
    ASSERT_EQ(Store().Create(POWER_ON_PASSWORD_NAME, Password.data(), nullptr), EFI_SUCCESS);
    EXPECT_TRUE(Verify(ADMIN_PASSWORD_NAME, Password)) << "a staged password is the current one";
    EXPECT_FALSE(Verify(ADMIN_PASSWORD_NAME, u"Sesame43"));
    EXPECT_FALSE(Verify(ADMIN_PASSWORD_NAME, u"Sesame4")) << "a prefix is not the password";
  });
  // The visit is still open here. It spans both InMachine calls, so the store can be inspected
  // between staging and commit.
  EXPECT_TRUE(AllNamed(u"AdminPW").empty()) << "nothing is stored before the commit";
  InMachine([&] {
    ASSERT_EQ(Store().Commit(true), EFI_SUCCESS);
    EndSetupVisit();
  });
  const auto Admin = AllNamed(u"AdminPW");
  const auto PowerOn = AllNamed(u"PowerOnPW");
  ASSERT_EQ(Admin.size(), 1U);
  ASSERT_EQ(PowerOn.size(), 1U);
  EXPECT_NE(Admin[0], PowerOn[0]) << "one password, two salts";
  EXPECT_FALSE(Fw().Store().Read(u"AdminPW", QZ_SETUP_VARIABLE_GUID)) << "not among the settings";
  // The password as the UTF-16 bytes in which it was passed in, so that the stored record can be
  // searched for it.
  const std::vector<UINT8> Text(reinterpret_cast<const UINT8*>(Password.data()),
                                reinterpret_cast<const UINT8*>(Password.data() + Password.size()));
  EXPECT_EQ(std::ranges::search(Admin[0], Text).size(), 0U) << "the text itself is not kept";

  // A new start finds them; a visit that is not saved leaves them as they were.
  Fw().PowerCycle();
  ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  InMachine([&] {
    EXPECT_TRUE(Verify(ADMIN_PASSWORD_NAME, Password));
    BeginSetupVisit();
    // Removal is staged like creation: it hides the password at once, but without a commit the
    // stored record stays and counts again after the visit.
    EXPECT_TRUE(Store().Remove(CredentialOf(ADMIN_PASSWORD_NAME)));
    EXPECT_EQ(CredentialOf(ADMIN_PASSWORD_NAME), 0U) << "removed for the rest of the visit";
    EndSetupVisit();
    EXPECT_TRUE(Verify(ADMIN_PASSWORD_NAME, Password)) << "the visit was not saved";
  });
}

TEST_F(SetupServicesTest, NewPasswordsFollowThePolicyOfTheSecurityOptions) {
  struct Case {
    std::vector<UINT8> Options;
    std::u16string_view Typed;
    EFI_STATUS Expected;
  };
  // Minimum length (2 bytes), symbol, number, upper, lower, spaces allowed.
  const Case Cases[] = {
      {{8, 0, 0, 0, 0, 0, 0}, u"short", EFI_SECURITY_VIOLATION},
      {{8, 0, 0, 0, 0, 0, 0}, u"longer ok", EFI_SECURITY_VIOLATION},
      {{8, 0, 0, 0, 0, 0, 1}, u"longer ok", EFI_SUCCESS},
      {{2, 0, 0, 0, 0, 0, 0}, u"abc", EFI_SECURITY_VIOLATION},
      {{4, 0, 1, 0, 0, 0, 0}, u"abcd", EFI_SECURITY_VIOLATION},
      {{4, 0, 1, 0, 0, 0, 0}, u"abc!", EFI_SUCCESS},
      {{4, 0, 0, 1, 0, 0, 0}, u"abcd", EFI_SECURITY_VIOLATION},
      {{4, 0, 0, 0, 1, 1, 0}, u"ABcd", EFI_SUCCESS},
      {{4, 0, 0, 0, 1, 1, 0}, u"abcd", EFI_SECURITY_VIOLATION},
      {{4, 0, 0, 0, 0, 0, 0}, u"abcdefghijklmnopqrstuvwxyz0123456", EFI_SECURITY_VIOLATION},
  };
  for (const Case& Each : Cases) {
    auto Options = Each.Options;
    // The rows give only the first seven bytes; the rest of the 16-byte variable is filled with
    // zeros.
    Options.resize(16);
    Fw().Store().Put(u"QZ_SecurityOptions", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT, Options);
    InMachine([&] {
      // Each row gets a visit of its own that ends without a commit. Otherwise an accepted
      // password would stay staged, and the next Create would answer EFI_ALREADY_STARTED instead
      // of judging the text.
      BeginSetupVisit();
      EXPECT_EQ(Store().Create(POWER_ON_PASSWORD_NAME, std::u16string(Each.Typed).c_str(), nullptr),
                Each.Expected)
          << Fake::Utf8(Each.Typed);
      EndSetupVisit();
    });
  }
}

TEST_F(SetupServicesTest, TheDerivedFormIsStableAndOnlyForAProvenAdministrator) {
  // Passing no text asks for the form of the password that the administrator has already proven.
  // The form is copied before it is freed, and a failed call gives an empty copy along with its
  // status.
  const auto Derive = [&](const CHAR16* Typed) {
    void* Form = nullptr;
    UINTN Size = 0;
    const UINTN Bytes = Typed != nullptr ? std::u16string_view(Typed).size() * 2 : 0;
    const EFI_STATUS Status = Store().Derive(Typed, Bytes, &Form, &Size);
    std::vector<UINT8> Copy;
    if (Status == EFI_SUCCESS) {
      Copy.assign(static_cast<UINT8*>(Form), static_cast<UINT8*>(Form) + Size);
      FreePool(Form);
    }
    return std::pair(Status, Copy);
  };
  std::vector<UINT8> First;
  InMachine([&] {
    CreateSaved(ADMIN_PASSWORD_NAME);
    // Creating and saving a password does not count as proof; only a successful Verify does.
    EXPECT_EQ(Derive(nullptr).first, EFI_NOT_STARTED);
    First = Derive(Password.data()).second;
    // Checking the size first also makes sure that the comparisons below do not compare two empty
    // results.
    EXPECT_EQ(First.size(), DERIVED_CREDENTIAL_SIZE);
    EXPECT_NE(Derive(u"Sesame43").second, First);
    // Needed for its effect as well as its result: this check is what lets the next call work
    // without a text.
    ASSERT_TRUE(Verify(ADMIN_PASSWORD_NAME, Password));
    EXPECT_EQ(Derive(nullptr).second, First) << "what the administrator proved";
  });
  Fw().PowerCycle();
  ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  // The same bytes must come out after a restart, so the form cannot depend on anything chosen
  // anew at each start.
  InMachine([&] { EXPECT_EQ(Derive(Password.data()).second, First) << "drives keep it"; });
}

TEST_F(SetupServicesTest, ANewMachineStartsFromTheFormsDefaultsAndKeepsWhatIsSet) {
  // Nothing has written settings so far, so these values were put there by the start in SetUp.
  EXPECT_EQ(Stored(u"QZ_BootOptions"), (std::vector<UINT8>{1, 0, 0, 0, 1, 1}));
  EXPECT_EQ(Stored(u"QZ_AudioAlert"), (std::vector<UINT8>{1, 1}));
  // Main declares these two only to read them back, ahead of the formsets that edit them.
  EXPECT_EQ(Stored(u"QzCpr"), (std::vector<UINT8>{1, 1, 0, 0}));
  EXPECT_EQ(Stored(u"TpmOptions"), (std::vector<UINT8>{1, 1, 0, 0}));
  EXPECT_EQ(Fw().Store().Read(u"QZ_BootOptions", QZ_SETUP_VARIABLE_GUID)->Attributes,
            VARIABLE_NV_BS_RT);
  EXPECT_EQ(Stored(u"QZ_MUD", QZ_FACTORY_DATA_VARIABLE_GUID).size(), 430U);
  // Either the variable is absent or it is volatile. The size is tested first because Read may be
  // dereferenced only if the variable exists.
  EXPECT_TRUE(Stored(u"PlatformSupport").size() == 0 ||
              Fw().Store().Read(u"PlatformSupport", QZ_SETUP_VARIABLE_GUID)->Attributes ==
                  VARIABLE_BS_RT)
      << "flags are their owners'";

  // Values unlike the defaults, so a start that wrote the defaults again would be noticed.
  Fw().Store().Put(u"QZ_BootOptions", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT,
                   {0, 0, 1, 3, 0, 0});
  Fw().PowerCycle();
  ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  EXPECT_EQ(Stored(u"QZ_BootOptions"), (std::vector<UINT8>{0, 0, 1, 3, 0, 0}));
}

TEST_F(SetupServicesTest, DefaultsComeFromTheFactoryOrFromWhatWasSavedAsCustom) {
  Fw().Store().Put(u"QZ_BootOptions", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT,
                   {0, 0, 1, 3, 0, 0});
  // The volatile companion holds the values to be kept as custom defaults. It differs from the
  // current settings {0, 0, 1, 3, 0, 0}, so the result at the end shows which of the two
  // SaveCustomDefaults took.
  Fw().Store().Put(u"QZ_BootOptions_CUSTOM_BS", QZ_SETUP_VARIABLE_GUID, VARIABLE_BS,
                   {1, 0, 1, 5, 1, 0});
  InMachine([&] {
    auto* Defaults = *Locate<QZ_SETUP_DEFAULTS_PROTOCOL>();
    // The companion variable alone is not enough: until it has been saved, there are no custom
    // defaults to apply.
    EXPECT_EQ(Defaults->ApplyCustomDefaults(nullptr), EFI_NOT_FOUND) << "none saved yet";
    ASSERT_EQ(Defaults->SaveCustomDefaults(nullptr), EFI_SUCCESS);
    ASSERT_EQ(Defaults->ApplyFactoryDefaults(nullptr), EFI_SUCCESS);
  });
  EXPECT_EQ(Stored(u"QZ_BootOptions"), (std::vector<UINT8>{1, 0, 0, 0, 1, 1}));
  // The custom defaults outlive the restart that applying them takes.
  Fw().PowerCycle();
  ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  InMachine([&] {
    // The volatile companion is gone after the power cycle, so the values can come only from the
    // copy that SaveCustomDefaults stored.
    ASSERT_EQ((*Locate<QZ_SETUP_DEFAULTS_PROTOCOL>())->ApplyCustomDefaults(nullptr), EFI_SUCCESS);
  });
  EXPECT_EQ(Stored(u"QZ_BootOptions"), (std::vector<UINT8>{1, 0, 1, 5, 1, 0}));
}

TEST_F(SetupServicesTest, SecurityDefaultsNeedTheAdministratorsPassword) {
  // Numbers, upper and lower case, spaces: all that the password needs.
  const std::vector<UINT8> Strict{8, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  // Written before the password is created, so the password itself has to meet this policy.
  Fw().Store().Put(u"QZ_SecurityOptions", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT, Strict);
  InMachine([&] {
    CreateSaved(ADMIN_PASSWORD_NAME);
    auto* Defaults = *Locate<QZ_SETUP_DEFAULTS_PROTOCOL>();
    // Packs the typed password into the request the way a caller of the service does, with its
    // size in bytes. The data pointer is not const in the request, hence the cast.
    const auto Restore = [&](std::u16string_view Typed) {
      SETUP_DEFAULTS_DATA Data{
          .Tag = 4, .Data = const_cast<CHAR16*>(Typed.data()), .DataSize = Typed.size() * 2};
      SETUP_DEFAULTS_REQUEST Request{.Kind = 1, .Data = &Data};
      return Defaults->RestoreSecurityDefaults(&Request);
    };
    EXPECT_EQ(Restore(u"Sesame43"), EFI_ACCESS_DENIED);
    // A request without any password is refused just like a wrong one.
    EXPECT_EQ(Defaults->RestoreSecurityDefaults(nullptr), EFI_ACCESS_DENIED);
  });
  // A refused request must leave every byte of the policy as it was.
  EXPECT_EQ(Stored(u"QZ_SecurityOptions"), Strict);
  InMachine([&] {
    SETUP_DEFAULTS_DATA Data{
        .Tag = 4, .Data = const_cast<CHAR16*>(Password.data()), .DataSize = Password.size() * 2};
    SETUP_DEFAULTS_REQUEST Request{.Kind = 1, .Data = &Data};
    EXPECT_EQ((*Locate<QZ_SETUP_DEFAULTS_PROTOCOL>())->RestoreSecurityDefaults(&Request),
              EFI_SUCCESS);
  });
  // The minimum length of 8 stays, and the other bytes go back to 0.
  EXPECT_EQ(Stored(u"QZ_SecurityOptions"),
            (std::vector<UINT8>{8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(SetupServicesTest, ACommitAsksForAResetOnlyWhenSomethingChanged) {
  InMachine([&] {
    auto* Commit = *Locate<QZ_SETUP_COMMIT_PROTOCOL>();
    BeginSetupVisit();
    // A visit in which nothing was touched asks for no reset.
    EXPECT_FALSE(Commit->Commit());
    // Differs from the defaults of a new machine only in the third byte, which is enough to ask
    // for a reset.
    ASSERT_EQ(
        SetVariable(BootOptionsVariable, VARIABLE_NV_BS_RT, std::array<UINT8, 6>{1, 0, 1, 0, 1, 1}),
        EFI_SUCCESS);
    EXPECT_TRUE(Commit->Commit());
    // The visit is announced twice without an end in between, and staging still has to work. The
    // boot option changed before must not count again either, or the next commit would ask for a
    // reset.
    BeginSetupVisit();
    BeginSetupVisit();
    ASSERT_EQ(Store().Create(POWER_ON_PASSWORD_NAME, Password.data(), nullptr), EFI_SUCCESS);
    EXPECT_FALSE(Commit->Commit()) << "a power-on password needs no reset";
    EXPECT_TRUE(Verify(POWER_ON_PASSWORD_NAME, Password));
    EndSetupVisit();
    // Looked up after the end of the visit, when a password that was only staged would be gone.
    EXPECT_TRUE(Verify(POWER_ON_PASSWORD_NAME, Password)) << "the commit stored it";
  });
}

TEST_F(SetupServicesTest, SelectLanguageSetsThePlatformLanguageAtOnce) {
  InMachine([] {
    auto* Registry = *Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>();
    SETUP_QUESTION_HANDLER Handler = nullptr;
    // The platform registered this handler when it started; the test calls it directly, as setup
    // would after a choice.
    ASSERT_EQ(Registry->Lookup(0x3003, &Handler), EFI_SUCCESS);
    EFI_IFR_TYPE_VALUE Value{.u8 = 1};
    SETUP_QUESTION_CALLBACK_ARGS Args{.QuestionId = 0x3003, .Value = &Value};
    ASSERT_EQ(Handler(&Args), EFI_SUCCESS);
    // Args still points at Value, so changing it here changes what the handler sees on the next
    // call.
    Value.u8 = 15;
    EXPECT_EQ(Handler(&Args), EFI_INVALID_PARAMETER) << "no such option";
    // The handler checks the question as well as the value, although the registry handed it out
    // for 0x3003 only.
    Args.QuestionId = 0x3004;
    EXPECT_EQ(Handler(&Args), EFI_INVALID_PARAMETER);
  });
  // The language is stored as narrow text with its terminator: option 1 gives the six bytes of
  // "de-DE".
  EXPECT_EQ(Fw().Store().Read(u"PlatformLang", EFI_GLOBAL_VARIABLE)->Data,
            (std::vector<UINT8>{'d', 'e', '-', 'D', 'E', 0}));

  // The firmware's boot manager puts its own language back at the next start; the boot flow
  // restores the choice, but nothing that is not one of the question's languages.
  const std::vector<UINT8> English{'e', 'n', '-', 'U', 'S', 0};
  // An empty first member leaves the choice saved by the handler above in place, so that row must
  // come first; the later rows overwrite it. The last row has the right letters but no terminator
  // and is therefore not accepted. Inside the loop the name Stored means the row's value and hides
  // the fixture's method.
  for (const auto& [Stored, Expected] :
       std::vector<std::pair<std::vector<UINT8>, std::vector<UINT8>>>{
           {{}, {'d', 'e', '-', 'D', 'E', 0}},
           {{'x', 'x', 0}, English},
           {{'d', 'e', '-', 'D', 'E'}, English},
       }) {
    if (!Stored.empty()) {
      Fw().Store().Put(u"SetupLanguage", PLATFORM_FILE_GUID, VARIABLE_NV_BS, Stored);
    }
    // Plays the part of the boot manager before each round, so a restored value cannot be left
    // over from the previous one.
    Fw().Store().Put(u"PlatformLang", EFI_GLOBAL_VARIABLE, VARIABLE_NV_BS_RT, English);
    // A saved choice that is not accepted is no error: the call succeeds and leaves the language
    // alone.
    InMachine([] { EXPECT_EQ(RestoreSetupLanguage(), EFI_SUCCESS); });
    EXPECT_EQ(Fw().Store().Read(u"PlatformLang", EFI_GLOBAL_VARIABLE)->Data, Expected);
  }
}

/// The browser's text of a network setting.
std::u16string PendingText(const std::u16string& Store) {
  // Reads up to the terminator, so the setting must contain one. TextSetting sees to that by
  // filling with zeros.
  return std::u16string(reinterpret_cast<const CHAR16*>(BrowserFake::Copies()[Store].data()));
}

std::vector<UINT8> TextSetting(std::u16string_view Text) {
  // Room for 256 characters, all zero at first. The text may have at most 255, so that a
  // terminator remains; its length is not checked here.
  std::vector<UINT8> Setting(512);
  std::memcpy(Setting.data(), Text.data(), Text.size() * sizeof(CHAR16));
  return Setting;
}

EFI_STATUS AskNetworkQuestion(UINT16 QuestionId) {
  SETUP_QUESTION_HANDLER Handler = nullptr;
  const EFI_STATUS Found =
      (*Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>())->Lookup(QuestionId, &Handler);
  // EFI_VOLUME_FULL is an error code too, so a question with a second handler would also end here.
  if (EFI_ERROR(Found)) {
    return Found;
  }
  // Only the question is named. No value is passed, so the handler has to get the text from the
  // person and the browser's copies.
  SETUP_QUESTION_CALLBACK_ARGS Args{.QuestionId = QuestionId};
  return Handler(&Args);
}

TEST_F(SetupServicesTest, NetworkSettingsAreCheckedAsTypedAndReachTheTransferServiceWhenSaved) {
  InMachine([] {
    // The handlers work on the browser's unsaved copies, not on the stored variables. The address,
    // mask, gateway and DNS texts start empty; the proxy has an old value so that a refused entry
    // can be seen to keep it.
    BrowserFake::Open({{u"QzNetworkTransferOptIpConfigMethods", {1}},
                       {u"QzNetworkTransferOptStaticIp", TextSetting(u"")},
                       {u"QzNetworkTransferOptStaticMask", TextSetting(u"")},
                       {u"QzNetworkTransferOptStaticGateway", TextSetting(u"")},
                       {u"QzNetworkTransferOptDns", TextSetting(u"")},
                       {u"QzNetworkTransferOptProxyServer", TextSetting(u"old.example.com:3128")}});
  });
  struct Case {
    UINT16 QuestionId;
    std::u16string Store;
    std::string Typed;  ///< "\x1b" presses Esc.
    std::u16string Kept;
    std::string Notice;  ///< A line of the notice that follows, if any.
  };
  const Case Cases[] = {
      {0x7103, u"QzNetworkTransferOptStaticIp", "192.168.1.256", u"", "not an IPv4 address"},
      {0x7103, u"QzNetworkTransferOptStaticIp", "192.168.1.10", u"192.168.1.10", ""},
      {0x7104, u"QzNetworkTransferOptStaticMask", "255.255.255.0", u"255.255.255.0", ""},
      // All three are there now, and are checked together; the gateway is kept all the same.
      {0x7105, u"QzNetworkTransferOptStaticGateway", "192.168.2.1", u"192.168.2.1",
       "The gateway lies outside the subnet."},
      {0x7105, u"QzNetworkTransferOptStaticGateway", "192.168.1.1", u"192.168.1.1", ""},
      {0x7101, u"QzNetworkTransferOptDns", "10.0.0.1;10.0.0.2", u"", "not one or two"},
      {0x7101, u"QzNetworkTransferOptDns", "10.0.0.1,10.0.0.2,10.0.0.3", u"", "not one or two"},
      {0x7101, u"QzNetworkTransferOptDns", "10.0.0.1,10.0.0.2", u"10.0.0.1,10.0.0.2", ""},
      {0x7100, u"QzNetworkTransferOptProxyServer", "proxy.example.com", u"old.example.com:3128",
       "not a proxy server"},
      {0x7100, u"QzNetworkTransferOptProxyServer", "\x1b", u"old.example.com:3128", ""},
      {0x7100, u"QzNetworkTransferOptProxyServer", "", u"old.example.com:3128", ""},
      {0x7100, u"QzNetworkTransferOptProxyServer", " ", u"", ""},
      {0x7100, u"QzNetworkTransferOptProxyServer", "proxy.example.com:8080",
       u"proxy.example.com:8080", ""},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Typed);
    if (Each.Typed == "\x1b") {
      Person().Press("Current Setting:", {Fake::Escape});
    } else {
      Person().Type("Current Setting:", Each.Typed);
    }
    // Queued after the entry because the notice follows it on the screen.
    if (!Each.Notice.empty()) {
      Person().Choose(Each.Notice, "Ok");
    }
    InMachine([&] { EXPECT_EQ(AskNetworkQuestion(Each.QuestionId), EFI_SUCCESS); });
    // Nothing may be left of the script: an expected notice that did not appear would remain here.
    EXPECT_TRUE(Person().Finished()) << Person().Describe();
    EXPECT_EQ(PendingText(Each.Store), Each.Kept);
  }

  // Manual IPv4 with settings that work says nothing; without a mask it says what is missing.
  InMachine([] { EXPECT_EQ(AskNetworkQuestion(0x7106), EFI_SUCCESS); });
  // Clears the mask only in the browser's copy, which is where the handler looks.
  BrowserFake::Copies()[u"QzNetworkTransferOptStaticMask"] = TextSetting(u"");
  Person().Choose("Enter the IPv4 address, subnet mask and gateway", "Ok");
  InMachine([] { EXPECT_EQ(AskNetworkQuestion(0x7106), EFI_SUCCESS); });
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  InMachine([] { EXPECT_EQ(AskNetworkQuestion(0x7102), EFI_NOT_FOUND) << "not a question"; });

  // Saved, they are the transfer service's settings from the next start on.
  const auto Save = [&](std::u16string_view Name, std::vector<UINT8> Data,
                        const EFI_GUID& Vendor = QZ_SETUP_VARIABLE_GUID) {
    // Writes the variables directly, standing in for the browser's save.
    Fw().Store().Put(Name, Vendor, VARIABLE_NV_BS_RT, std::move(Data));
  };
  Save(u"QzNetworkTransferOptIpConfigMethods", {1});
  Save(u"QzNetworkTransferOptStaticIp", TextSetting(u"192.168.1.10"));
  Save(u"QzNetworkTransferOptStaticMask", TextSetting(u"255.255.255.0"));
  Save(u"QzNetworkTransferOptStaticGateway", TextSetting(u"192.168.1.1"));
  Save(u"QzNetworkTransferOptDnsOptions", {1});
  // The DNS servers are kept under another vendor than the other network settings; under the usual
  // one this text would be a different variable.
  Save(u"QzNetworkTransferOptDns", TextSetting(u"10.0.0.1,10.0.0.2"),
       QZ_NETWORK_CONFIG_VARIABLE_GUID);
  Save(u"QzNetworkTransferOptUseProxy", {1});
  Save(u"QzNetworkTransferOptProxyServer", TextSetting(u"proxy.example.com:8080"));
  // The stored settings reach the transfer service only when the platform starts, so the machine
  // has to be restarted first.
  Fw().PowerCycle();
  ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  InMachine([] {
    auto& Transfer = **Locate<QZ_FILE_TRANSFER_PROTOCOL>();
    EXPECT_EQ(GetOption(Transfer, OptionAddressMode).ValueOr(0), ADDRESS_MODE_STATIC);
    // A missing option reads as an empty text, which matches none of the values expected below.
    const auto Text = [&](TransferTextOption Option) {
      const auto Value = GetOption(Transfer, Option);
      return Value ? std::string(Value->Text()) : std::string();
    };
    EXPECT_EQ(Text(OptionAddress), "192.168.1.10");
    EXPECT_EQ(Text(OptionSubnetMask), "255.255.255.0");
    EXPECT_EQ(Text(OptionGateway), "192.168.1.1");
    EXPECT_TRUE(GetOption(Transfer, OptionManualDns).ValueOr(false));
    EXPECT_EQ(Text(OptionDnsServers), "10.0.0.1,10.0.0.2");
    EXPECT_TRUE(GetOption(Transfer, OptionUseProxy).ValueOr(false));
    EXPECT_EQ(Text(OptionProxyServer), "proxy.example.com:8080");
  });
}

/// A form browser that only records that it was asked.
UINTN BrowserRuns = 0;
// Returns at once, as if the person had opened the formset and left it without a change.
EFI_STATUS SendForm(const EFI_FORM_BROWSER2_PROTOCOL*, EFI_HII_HANDLE*, UINTN, const EFI_GUID*,
                    EFI_FORM_ID, const EFI_SCREEN_DESCRIPTOR*, EFI_BROWSER_ACTION_REQUEST*) {
  BrowserRuns++;
  return EFI_SUCCESS;
}
// Has static lifetime so that it outlasts the separate InMachine calls that use it after it was
// installed. It offers no browser callback.
EFI_FORM_BROWSER2_PROTOCOL Browser{SendForm, nullptr};

TEST_F(SetupServicesTest, F10AsksForTheAdministratorAndLocksAfterThreeWrongPasswords) {
  BrowserRuns = 0;
  // The front page opens one formset; Esc there leaves setup.
  Person().Choose("Setup", "Main").Press("Setup", {Fake::Escape});
  InMachine([&] {
    // F10 runs here as in the platform's image, with the platform's strings.
    ASSERT_TRUE(AddModuleStrings(PlatformStr::Packages()));
    ASSERT_TRUE(Install(Browser));
    // Runs before the password exists; the same call would ask for it one line later.
    ASSERT_EQ(RunSetup(), EFI_SUCCESS) << "no password: setup opens at once";
    CreateSaved(ADMIN_PASSWORD_NAME);
  });
  EXPECT_EQ(BrowserRuns, 1U);
  EXPECT_TRUE(Fake::Machine().LogHas("[setup] leave"));

  // One wrong entry followed by the right one opens setup. The dialogs must be queued in the order
  // in which they appear.
  Person()
      .Type("Enter BIOS Administrator Password", "wrong1")
      .Choose("Invalid Password", "OK")
      .Type("Enter BIOS Administrator Password", Fake::Utf8(Password))
      .Choose("Setup", "Main")
      .Press("Setup", {Fake::Escape});
  InMachine([&] { EXPECT_EQ(RunSetup(), EFI_SUCCESS); });
  EXPECT_EQ(BrowserRuns, 2U);

  // The count starts afresh after the successful entry above: otherwise that first mistake and
  // these two would already make three, and the lock would come after "wrong2". The third mistake
  // leads straight to the lock notice, without the message about an invalid password.
  Person()
      .Type("Enter BIOS Administrator Password", "wrong1")
      .Choose("Invalid Password", "OK")
      .Type("Enter BIOS Administrator Password", "wrong2")
      .Choose("Invalid Password", "OK")
      .Type("Enter BIOS Administrator Password", "wrong3")
      .Choose("Setup is locked", "OK");
  InMachine([&] { EXPECT_EQ(RunSetup(), EFI_ACCESS_DENIED); });
  // Locked until the next start: the right password is not even asked for.
  Person().Choose("Setup is locked", "OK");
  InMachine([&] { EXPECT_EQ(RunSetup(), EFI_ACCESS_DENIED); });
  // Neither locked attempt reached the browser.
  EXPECT_EQ(BrowserRuns, 2U);
}

}  // namespace
