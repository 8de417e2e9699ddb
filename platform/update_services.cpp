// What the platform offers the network firmware update: the check request, the timer callback
// service that runs a timer's work at a lower level, and a stand-in for the flash service that
// checks the image's signature and records what it was handed, in place of flashing it.
#include "common/services.h"
#include "common/sha256.h"
#include "framework/event.h"
#include "include/machine_description.h"
#include "include/network_update.h"
#include "include/setup_platform.h"
#include "platform/log.h"
#include "platform/services.h"

namespace {

constexpr UINTN SignatureSize = 256;

/// One scheduled function, in an event of its own that closes itself after the call.
struct ScheduledCall {
  TIMER_CALLBACK_FUNCTION Function;
  void* Context;
  EFI_EVENT Event;
};

void RunScheduledCall(EFI_EVENT, void* Context) {
  auto* Call = static_cast<ScheduledCall*>(Context);
  Call->Function(Call->Context);
  Ignore(gBS->CloseEvent(Call->Event));
  FreePool(Call);
}

EFI_STATUS Schedule(QZ_TIMER_CALLBACK_PROTOCOL*, EFI_TPL Tpl, TIMER_CALLBACK_FUNCTION Function,
                    void* Context) {
  if (Function == nullptr || Tpl > TPL_NOTIFY) {
    return EFI_INVALID_PARAMETER;
  }
  auto* Call = static_cast<ScheduledCall*>(TRY(AllocateZeroPool(1, sizeof(ScheduledCall))));
  *Call = {Function, Context, nullptr};
  if (const EFI_STATUS Status =
          gBS->CreateEvent(EVT_NOTIFY_SIGNAL, Tpl, RunScheduledCall, Call, &Call->Event);
      EFI_ERROR(Status)) {
    FreePool(Call);
    return Status;
  }
  return gBS->SignalEvent(Call->Event);
}

/// The key that the machine's images are signed with: 256 bytes of modulus, given in hex.
Result<Buffer> SigningKey() {
  const AsciiView Hex = MachineDescription().Text("firmware_update.key");
  if (Hex.size() != 2 * SignatureSize) {
    return EFI_NOT_FOUND;
  }
  auto Key = TRY(Buffer::Allocate(SignatureSize));
  for (UINTN Index = 0; Index < SignatureSize; Index++) {
    Key[Index] = static_cast<UINT8>(TRY(ParseUnsigned(Hex.substr(2 * Index, 2), 16)));
  }
  return Key;
}

/// An image is its payload followed by the signature over it.
EFI_STATUS CheckSignedImage(Bytes Image) {
  if (Image.size() <= SignatureSize) {
    return EFI_INVALID_PARAMETER;
  }
  const Buffer Key = TRY(SigningKey());
  auto* Crypto = TRY(CacheImageCryptoProtocol());
  const Bytes Payload = Image.first(Image.size() - SignatureSize);
  const void* const Pieces[] = {Payload.data()};
  const UINTN Sizes[] = {Payload.size()};
  const EFI_STATUS Status =
      Crypto->Verify(Pieces, Sizes, 1, Key.data(), Key.size(), Image.last(SignatureSize).data(),
                     SignatureSize, HASH_ID_SHA256);
  return EFI_ERROR(Status) ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
}

EFI_STATUS FlashImage(const void* Image, UINTN Size) {
  if (Image == nullptr || Size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const Bytes Data{static_cast<const UINT8*>(Image), Size};
  const EFI_STATUS Status = CheckSignedImage(Data);
  const SHA256_DIGEST Digest = Sha256(Data);
  FixedAscii<2 * sizeof(SHA256_DIGEST) + 1> Hex;
  for (const UINT8 Byte : Digest) {
    Hex.Append(FormatFixed<3, CHAR8>(u"%02x", Byte).Text());
  }
  Log(u"[flash] %d bytes sha256 %a: %X", Size, Hex.CStr(), Status);
  return Status;
}

void OnUpdatePending() {
  if (IsInstalled<QZ_NETWORK_UPDATE_PENDING_MARKER_PROTOCOL>() &&
      !IsInstalled<QZ_NETWORK_UPDATE_CHECK_REQUEST_PROTOCOL>()) {
    Ignore(InstallSignal<QZ_NETWORK_UPDATE_CHECK_REQUEST_PROTOCOL>());
  }
}

/// Updating from local media is the platform's other road to a flash, which this stand-in does not
/// take; it says so rather than leave the slot empty.
EFI_STATUS RunLocalMediaUpdate() {
  Log(u"[flash] no local media update on this machine");
  return EFI_UNSUPPORTED;
}

// Kept apart from any other declaration of the flash service's interface in the platform.
struct FlashServiceInstance {
  QZ_LOCAL_MEDIA_UPDATE_PROTOCOL Interface{RunLocalMediaUpdate, FlashImage};
};

struct UpdateRequests {
  Event Pending;
};

}  // namespace

EFI_STATUS StartUpdateServices() {
  TRY(Provide<QZ_TIMER_CALLBACK_PROTOCOL>({Schedule}));
  TRY(Install(QZ_LOCAL_MEDIA_UPDATE_PROTOCOL_GUID, &ImageState<FlashServiceInstance>().Interface));
  // A check is asked for at every start that the machine names, and whenever the update driver
  // marks one as pending from setup.
  if (MachineDescription().Flag("firmware_update.check_every_start")) {
    TRY(InstallSignal<QZ_NETWORK_UPDATE_CHECK_REQUEST_PROTOCOL>());
  }
  UpdateRequests& Requests = ImageState<UpdateRequests>();
  Requests.Pending = TRY(Event::OnInstall(QZ_NETWORK_UPDATE_PENDING_MARKER_PROTOCOL::Guid,
                                          TPL_CALLBACK, Call<OnUpdatePending>()));
  return EFI_SUCCESS;
}
