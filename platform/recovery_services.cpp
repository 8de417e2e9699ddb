// What OS recovery needs of the platform: its settings from the machine description, the prompt
// for a typed code, and the SMM handler that hands out the recovery token and hears the reports.
#include "platform/recovery_services.h"

#include "common/screen_lists.h"
#include "framework/print.h"
#include "framework/random.h"
#include "include/machine_description.h"
#include "include/recovery.h"
#include "platform/log.h"
#include "platform/services.h"
#include "platform/smm.h"

namespace {

constexpr UINTN CodeDigits = 4;

struct RecoveryServices {
  std::array<UINT8, RECOVERY_TOKEN_SIZE> Token{};
};

MachineDescription RecoveryTable() { return MachineDescription().Table("recovery"); }

/// A pool copy for the caller, who frees it; null for an empty text.
Result<CHAR16*> PoolText(AsciiView Text) {
  if (Text.empty()) {
    return static_cast<CHAR16*>(nullptr);
  }
  return TRY(String::From(Text)).Release();
}

EFI_STATUS FillRecord(AsciiView Source, RECOVERY_SETTINGS_RECORD* Record) {
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const MachineDescription Entry = RecoveryTable().Table(Source);
  if (!Entry.Exists()) {
    return EFI_NOT_FOUND;
  }
  const Buffer Key = TRY(Entry.Data("key"));
  std::ranges::copy(Bytes(Key).first(std::min<UINTN>(Key.size(), 256)), Record->PublicKey);
  Record->UserName = TRY(PoolText(Entry.Text("user")));
  Record->Password = TRY(PoolText(Entry.Text("password")));
  Record->Url = TRY(PoolText(Entry.Text("url")));
  return EFI_SUCCESS;
}

EFI_STATUS GetAgentConfig(RECOVERY_SETTINGS_RECORD* Record) { return FillRecord("agent", Record); }
EFI_STATUS GetImageConfig(RECOVERY_SETTINGS_RECORD* Record) { return FillRecord("image", Record); }

EFI_STATUS GetFailoverMask(void* Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT16 Mask = 0;
  Ignore(RecoveryTable().ForEach("failover", [&](const MachineDescription&, UINTN Index) {
    if (Index < 15) {
      Mask |= static_cast<UINT16>(1U << (Index + 1));
    }
    return EFI_SUCCESS;
  }));
  std::memcpy(static_cast<UINT8*>(Buffer) + RECOVERY_FAILOVER_MASK_OFFSET, &Mask, sizeof(Mask));
  return EFI_SUCCESS;
}

EFI_STATUS PutWord(void* Buffer, UINTN Size, AsciiView Key) {
  if (Buffer == nullptr || Size < RECOVERY_FLAGS_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  const MachineDescription Table = RecoveryTable();
  if (!Table.Exists()) {
    return EFI_NOT_FOUND;
  }
  const UINT32 Words[] = {static_cast<UINT32>(Table.Number(Key)),
                          static_cast<UINT32>(Table.Number("agent_flags"))};
  std::memcpy(Buffer, Words, sizeof(Words));
  return EFI_SUCCESS;
}

EFI_STATUS GetTriggerFlags(void* Buffer, UINTN Size) {
  if (Buffer == nullptr || Size < RECOVERY_FLAGS_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Words[] = {0, static_cast<UINT32>(RecoveryTable().Number("trigger_flags"))};
  std::memcpy(Buffer, Words, sizeof(Words));
  return EFI_SUCCESS;
}

EFI_STATUS GetConfigFlags(void* Buffer, UINTN Size) {
  return PutWord(Buffer, Size, "config_flags");
}

/// The fail-over texts stay the platform's, so they live as long as the image.
EFI_STATUS GetFailoverEntry(UINTN Kind, UINT8 Index, RECOVERY_FAILOVER_ENTRY* Entry) {
  struct Texts {
    std::array<std::array<FixedAscii<200>, 3>, 16> Items;
  };
  if (Kind != 2 || Entry == nullptr || Index == 0 || Index > 15) {
    return EFI_INVALID_PARAMETER;
  }
  const MachineDescription Source =
      RecoveryTable().Table(FormatFixed<24, CHAR8>(u"failover.%d", Index - 1));
  if (!Source.Exists()) {
    return EFI_NOT_FOUND;
  }
  auto& Kept = ImageState<Texts>().Items[Index];
  Kept = {FixedAscii<200>(Source.Text("user")), FixedAscii<200>(Source.Text("password")),
          FixedAscii<200>(Source.Text("url"))};
  *Entry = {};
  Entry->UserName = const_cast<CHAR8*>(Kept[0].CStr());
  Entry->Password = const_cast<CHAR8*>(Kept[1].CStr());
  Entry->Url = const_cast<CHAR8*>(Kept[2].CStr());
  return EFI_SUCCESS;
}

Result<FixedString<CodeDigits>> RandomCode() {
  std::array<UINT8, CodeDigits> Random{};
  TRY(GetRandomBytes(Random));
  FixedString<CodeDigits> Code;
  for (const UINT8 Byte : Random) {
    Code.Append(static_cast<CHAR16>('0' + Byte % 10));
  }
  return Code;
}

EFI_STATUS ConfirmTypedCode(const CHAR16* Title, const CHAR16* const* Lines, UINTN LineCount,
                            const CHAR16* Prompt, UINTN DigitCount, UINTN Attempts, UINTN, UINTN,
                            UINTN, UINTN, UINTN, UINTN) {
  if (Title == nullptr || Prompt == nullptr || (Lines == nullptr && LineCount != 0) ||
      DigitCount != CodeDigits) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Try = 0; Try < std::max<UINTN>(Attempts, 1); Try++) {
    const auto Code = TRY(RandomCode());
    StringList Shown;
    for (UINTN Index = 0; Index < LineCount; Index++) {
      TRY(Shown.Add(ViewOf(Lines[Index])));
    }
    TRY(Shown.Add(Format(u"%s %s", Prompt, Code.Text())));
    const auto Typed = ShowInputBox(Title, Shown, false, CodeDigits);
    TRY(Typed.Status());
    if (Typed->Text() == Code.Text()) {
      return EFI_SUCCESS;
    }
  }
  return EFI_ACCESS_DENIED;
}

/// Answers the recovery driver's messages; the reports are logged, and a report named in the
/// machine description asks for a cold reset.
EFI_STATUS AnswerRecovery(MutableBytes Message) {
  auto Request = TRY(ReadAt<RECOVERY_SMM_MESSAGE>(Message));
  Request.Status = EFI_SUCCESS;
  const MutableBytes Data =
      TRY(SmmBlockAt(reinterpret_cast<const void*>(Request.DataAddress), Request.DataSize));
  auto Record = TRY(ReadAt<RECOVERY_SMM_RECORD>(Data));
  const auto& Token = ImageState<RecoveryServices>().Token;
  if (Request.Command == RECOVERY_SMM_FETCH_TOKEN) {
    std::ranges::copy(Token, Record.Token);
    Request.DataSize = sizeof(Record);
  } else {
    const bool Genuine = SameBytes(Record.Token, Token);
    // The records are packed: their fields are passed by value.
    const UINT8 Command = Request.Command;
    const UINT8 Value = Record.Value;
    const UINT32 Source = Record.SourceType;
    Log(u"[smm] recovery %d value %d source %d%a", Command, Value, Source,
        Genuine ? "" : " with a wrong token");
    Record.ResetRequested = RecoveryTable().Number("reset_on_report") == Request.Command;
  }
  std::memcpy(Data.data(), &Record, sizeof(Record));
  std::memcpy(Message.data(), &Request, sizeof(Request));
  return EFI_SUCCESS;
}

}  // namespace

Bytes PlatformRecoveryToken() { return ImageState<RecoveryServices>().Token; }

EFI_STATUS StartRecoveryServices() {
  TRY(GetRandomBytes(ImageState<RecoveryServices>().Token));
  TRY(Provide<QZ_TYPED_CODE_PROMPT_PROTOCOL>({.Confirm = ConfirmTypedCode}));
  TRY(RegisterSmmHandler(QZ_RECOVERY_SMM_GUID, AnswerRecovery));
  TRY(InstallSignal<QZ_SMM_TOKEN_READY_PROTOCOL>());
  if (!RecoveryTable().Exists()) {
    return EFI_SUCCESS;
  }
  return Provide<QZ_RECOVERY_SETTINGS_PROTOCOL>({.GetAgentConfig = GetAgentConfig,
                                                 .GetImageConfig = GetImageConfig,
                                                 .GetFailoverMask = GetFailoverMask,
                                                 .GetTriggerFlags = GetTriggerFlags,
                                                 .GetConfigFlags = GetConfigFlags,
                                                 .GetFailoverEntry = GetFailoverEntry});
}
