// CameraFirmwareUpdateDxe: finds the built-in cameras when the platform's features start, shows
// their versions in setup, and registers them with the platform's update front end, which calls
// back with payloads.
#include "camera-update/camera_driver.h"

#include "common/services.h"
#include "common/variables.h"
#include "framework/event.h"
#include "include/boot_options.h"
#include "include/setup_services.h"
#include "include/signals.h"
#include "include/variables.h"

namespace {

constexpr VariableName ConfigVariable{u"CommonBuiltInDevsConfig", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName SuppressVariable{u"CommonBuiltInDevsSuppress", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName Suppress2Variable{u"CommonBuiltInDevsSuppress2", QZ_SETUP_VARIABLE_GUID};
constexpr UINTN Suppress2Size = 8;
constexpr UINTN SetupTextCharacters = 49;

// The signer's key is a build setting: 192 hexadecimal digits, the modulus, -N^-1 mod 2^256 and
// 2^-256 mod N, 32 bytes each, least significant byte first. Without one no signed image is
// accepted.
constexpr UINT8 HexDigit(char Digit) {
  // 0xFF lies above any digit's value, so ParseKey finds a bad character by testing for more than
  // 15.
  return Digit >= '0' && Digit <= '9'   ? Digit - '0'
         : Digit >= 'a' && Digit <= 'f' ? Digit - 'a' + 10
         : Digit >= 'A' && Digit <= 'F' ? Digit - 'A' + 10
                                        : 0xFF;
}

struct BUILT_KEY {
  bool Present;
  CAMERA_SIGNER_KEY Key;
};

// Runs at compile time. A wrong length or a bad digit returns with Present false, so a partly read
// key is not used.
constexpr BUILT_KEY ParseKey(std::string_view Text) {
  BUILT_KEY Built{};
  if (Text.size() != 3 * 64) {
    return Built;
  }
  for (UINTN Index = 0; Index < 96; Index++) {
    const UINT8 High = HexDigit(Text[2 * Index]);
    const UINT8 Low = HexDigit(Text[2 * Index + 1]);
    if (High > 15 || Low > 15) {
      return {};
    }
    // Digit pairs fill the three parts in turn: Index 40 reads characters 80 and 81 and sets byte
    // 8 of MontgomeryFactor.
    auto& Part = Index < 32   ? Built.Key.Modulus
                 : Index < 64 ? Built.Key.MontgomeryFactor
                              : Built.Key.InverseR;
    Part[Index % 32] = static_cast<UINT8>(High << 4 | Low);
  }
  Built.Present = true;
  return Built;
}

constexpr BUILT_KEY SignerKey = ParseKey(CAMERA_SIGNER_KEY_HEX);
// An empty setting builds without a key, while a malformed one stops the build instead of passing
// for no key.
static_assert(SignerKey.Present || std::string_view(CAMERA_SIGNER_KEY_HEX).empty(),
              "the camera signer's key must be 192 hexadecimal digits");

// Held in the image's state, so that each handler can reach its own event and close it after the
// first call.
struct CAMERA_EVENTS {
  Event FeatureStart;
  Event SetupCallbacksReady;
};

/// A record of 0xFF and 27 zero bytes stands for no camera.
bool IsNoCameraRecord(const CAMERA_INFO& Info) {
  const Bytes Data = AsBytes(Info);
  return Data[0] == 0xFF && IsAllZero(Data.subspan(1));
}

void OnCameraFeatureStart() {
  CAMERA_DRIVER& Driver = CameraDriver();
  ImageState<CAMERA_EVENTS>().FeatureStart.Close();
  // Has to come before the validity check, which sets the count from a good record. With a bad one
  // the count stays unknown, and GetCameraLayout later looks at the record again.
  Driver.CameraCount = UnknownCameraCount;
  // A valid record from an earlier boot saves the walk over the USB handles; Driver.Known is then
  // not filled here.
  if (!IsCameraInfoValid()) {
    Ignore(DiscoverCameras());
  }
  // Discovery returns just a count, so the entries come back through the variable.
  const auto Info = ReadCameraInfo();
  if (!Info || IsNoCameraRecord(*Info)) {
    return;
  }
  UINT32 Attributes = 0;
  const auto Config = GetVariable(ConfigVariable, &Attributes);
  const bool Disabled = Config && Config->size() >= 2 && (*Config)[0] == 0 && (*Config)[1] == 0;
  // Two leading zero bytes or a missing variable prevent registration. A variable shorter than two
  // bytes does not: the cameras are registered with an empty configuration.
  if (Config.Status() != EFI_NOT_FOUND && !Disabled) {
    Driver.Registry = Locate<QZ_DEVICE_UPDATE_REGISTRY_PROTOCOL>().ValueOr(nullptr);
    Ignore(RegisterCameras(*Info, Config && Config->size() >= 2 ? Bytes(*Config) : Bytes()));
  }
  // Outside the condition above, so setup gets the versions even when updates are disabled.
  PublishCameraVersionText(*Info);
}

/// Replaces the setup string whose English text is the key with the camera's version text. A
/// formset's ids have gaps between their groups, so the search ends only after a long run of ids
/// without a string.
void SetSetupString(EFI_HII_HANDLE Handle, StringView Key, StringView Text) {
  constexpr UINTN LongestGap = 256;
  UINTN Missing = 0;
  // String ids are 16 bits wide and start at 1, so Id != 0 ends the search when the counter wraps
  // after 0xFFFF.
  for (EFI_STRING_ID Id = 1; Id != 0 && Missing < LongestGap; Id++) {
    const auto English = HiiGetString(Handle, Id, EnglishLanguage);
    if (!English) {
      Missing++;
      continue;
    }
    // Only an unbroken run of 256 missing ids ends the search; smaller gaps do not add up.
    Missing = 0;
    if (English->Text() == Key) {
      const auto Fixed = FixedString<SetupTextCharacters>(Text);
      // This overwrites the key text itself, so a later search for the same key no longer matches
      // this string.
      Ignore(HiiSetString(Handle, Id, Fixed.CStr()));
      return;
    }
  }
}

void ShowVersionsInSetup(const CAMERA_INFO& Info) {
  const auto* Formsets = Locate<QZ_FORMSET_HANDLE_PROTOCOL>().ValueOr(nullptr);
  const EFI_HII_HANDLE Main =
      Formsets != nullptr ? Formsets->GetFormsetHiiHandle(&QZ_MAIN_FORMSET_GUID) : nullptr;
  if (Main == nullptr) {
    return;
  }
  const bool Single = GetCameraLayout() == 1;
  for (const CAMERA_INFO_ENTRY& Entry : Info.Entries) {
    if (!IsSlotInUse(Entry)) {
      continue;
    }
    // A single camera uses the CAMERA string and the plain label even when it sits at the rear.
    const bool Rear = !Single && Entry.Location == CAMERA_LOCATION_REAR;
    FixedString<SetupTextCharacters> Text(Single ? StringView(u"Camera : ")
                                          : Rear ? StringView(u"Rear Camera : ")
                                                 : StringView(u"Front Camera : "));
    Text.Append(FormatCameraVersion(Entry.Version).Text());
    SetSetupString(Main, Rear ? StringView(u"REAR") : StringView(u"CAMERA"), Text.Text());
  }
}

void OnCameraSetupCallbacksReady() {
  ImageState<CAMERA_EVENTS>().SetupCallbacksReady.Close();
  const auto Suppress = GetVariableWithMinimumSize(SuppressVariable, 2);
  auto Suppress2 = GetVariableWithMinimumSize(Suppress2Variable, 1);
  // Looks for cameras again unless both Suppress bytes are 1 or the first Suppress2 byte is 1. A
  // missing Suppress also prevents it, a missing Suppress2 does not: Suppress bytes 0 and 1 with
  // no Suppress2 start a discovery.
  if (Suppress && !((*Suppress)[0] == 1 && (*Suppress)[1] == 1) &&
      (!Suppress2 || (*Suppress2)[0] != 1)) {
    Ignore(DiscoverCameras());
  }
  // Read after the possible discovery, so that setup shows the new record.
  const auto Info = ReadCameraInfo();
  if (!Info) {
    return;
  }
  ShowVersionsInSetup(*Info);
  const bool AnyCamera = std::ranges::any_of(Info->Entries, IsSlotInUse);
  // Needs a camera in the record, a first Suppress byte other than 1, and an existing Suppress2,
  // which is not created here.
  if (AnyCamera && Suppress && (*Suppress)[0] != 1 && Suppress2) {
    std::array<UINT8, Suppress2Size> Value{};
    // Carries the old bytes over, so that just the first one changes; a shorter value is padded
    // with zeros to eight bytes.
    CopyMemBounded(Value, *Suppress2);
    Value[0] = 0;
    Ignore(SetVariable(Suppress2Variable, VARIABLE_BS, Value));
  }
}

}  // namespace

// Null means that the build has no signer's key, so callers must test for it.
const CAMERA_SIGNER_KEY* CameraSignerKey() { return SignerKey.Present ? &SignerKey.Key : nullptr; }

EFI_STATUS CameraFirmwareUpdateDxeMain() {
  TRY(InstallSharedListProtocol());
  // The check also loads the camera count when the record is good. Without a good record the
  // marker is installed, unless one is already there.
  if (!IsCameraInfoValid() && !IsInstalled<QZ_FEATURE_ACTIVE_MARKER_PROTOCOL>()) {
    Ignore(InstallSignal<QZ_FEATURE_ACTIVE_MARKER_PROTOCOL>());
  }
  CAMERA_EVENTS& Events = ImageState<CAMERA_EVENTS>();
  // A failed registration loses just its own handler: the other is still set up, and the driver
  // still reports success.
  if (auto Started = Event::OnInstall(QZ_FEATURE_START_PROTOCOL::Guid, TPL_CALLBACK,
                                      Call<OnCameraFeatureStart>())) {
    Events.FeatureStart = *std::move(Started);
  }
  if (auto Ready = Event::OnInstall(QZ_SETUP_CALLBACKS_READY_PROTOCOL::Guid, TPL_CALLBACK,
                                    Call<OnCameraSetupCallbacksReady>())) {
    Events.SetupCallbacksReady = *std::move(Ready);
  }
  return EFI_SUCCESS;
}
