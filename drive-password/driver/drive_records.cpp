#include "drive-password/driver/drive_records.h"

#include "framework/print.h"

namespace {

// The scramble of the ATA automatic record. Fixed for good: records on every machine use them.
constexpr UINT8 ScrambleFirst = 0x5A;
constexpr UINT8 ScrambleSecond = 0xC3;

constexpr UINT8 SwapHalves(UINT8 Value) { return static_cast<UINT8>(Value << 4 | Value >> 4); }

/// The bytes of IDENTIFY words, each word's high byte first, as ATA strings are stored.
template <UINTN Count>
std::array<CHAR8, Count> AtaString(const ATA_IDENTIFY_DATA& Identify, UINTN FirstWord) {
  std::array<CHAR8, Count> Text{};
  for (UINTN Index = 0; Index < Count / 2; Index++) {
    const UINT16 Word = Identify.Words[FirstWord + Index];
    Text[2 * Index] = static_cast<CHAR8>(Word >> 8);
    Text[2 * Index + 1] = static_cast<CHAR8>(Word & 0xFF);
  }
  return Text;
}

/// Trailing blanks and nulls go; the first character always stays.
UINTN KeptLength(std::span<const CHAR8> Text) {
  UINTN Length = Text.size();
  while (Length > 1 && (Text[Length - 1] == ' ' || Text[Length - 1] == 0)) {
    Length--;
  }
  return Length;
}

template <class Char>
std::basic_string_view<Char> WithoutTrailingBlanks(std::basic_string_view<Char> Text) {
  while (!Text.empty() && Text.back() == ' ') {
    Text.remove_suffix(1);
  }
  return Text;
}

template <UINTN Capacity>
FixedAscii<Capacity> LowBytes(StringView Text) {
  FixedAscii<Capacity> Ascii;
  for (const CHAR16 Character : Text.substr(0, Capacity)) {
    Ascii.Append(static_cast<CHAR8>(Character & 0xFF));
  }
  return Ascii;
}

}  // namespace

DRIVE_SECURITY_STATE DecodeAtaSecurityState(const ATA_IDENTIFY_DATA& Identify) {
  const UINT16 Security = Identify.Words[ATA_WORD_SECURITY];
  DRIVE_SECURITY_STATE State{};
  State.Supported = HasBit(Identify.Words[ATA_WORD_COMMAND_SET], 1) ? 1 : 0;
  State.Enabled = (Security & ATA_SECURITY_ENABLED) != 0 ? 1 : 0;
  State.Locked = (Security & ATA_SECURITY_LOCKED) != 0 ? 1 : 0;
  State.Frozen = (Security & ATA_SECURITY_FROZEN) != 0 ? 1 : 0;
  State.UserPasswordSet = State.Enabled;
  State.SupportedCopy = State.Supported;
  State.Automatic =
      State.Enabled != 0 && Identify.Words[ATA_WORD_MASTER_REVISION] == MASTER_REVISION_AUTOMATIC
          ? 1
          : 0;
  State.TakeOver = State.Automatic;
  return State;
}

FixedAscii<40> GetAtaModelText(const ATA_IDENTIFY_DATA& Identify) {
  const auto Text = AtaString<40>(Identify, ATA_WORD_MODEL);
  const UINTN Length = KeptLength(Text);
  // The field holds 39 characters and a terminator: a longer model does not fit and is dropped.
  if (Length >= 40) {
    return {};
  }
  return FixedAscii<40>(AsciiView(Text.data(), Length));
}

FixedAscii<20> GetAtaSerialText(const ATA_IDENTIFY_DATA& Identify) {
  const auto Text = AtaString<20>(Identify, ATA_WORD_SERIAL);
  return FixedAscii<20>(AsciiView(Text.data(), KeptLength(Text)));
}

DRIVE_IDENTITY_BLOCK BuildIdentityBlock(AsciiView Model, AsciiView Serial) {
  DRIVE_IDENTITY_BLOCK Block{};
  std::ranges::copy(Model.substr(0, 40), Block.begin());
  std::ranges::copy(Serial.substr(0, 20), Block.begin() + 41);
  return Block;
}

NVME_IDENTITY_TEXTS NvmeIdentityTexts(StringView IdentifyText) {
  NVME_IDENTITY_TEXTS Texts;
  Texts.Serial = LowBytes<19>(WithoutTrailingBlanks(IdentifyText.substr(0, 19)));
  const StringView Model = IdentifyText.size() > 21 ? IdentifyText.substr(21, 39) : StringView();
  Texts.Model = LowBytes<39>(WithoutTrailingBlanks(Model));
  return Texts;
}

FixedString<59> NvmeDisplayName(StringView IdentifyText) {
  const UINTN Hyphen = IdentifyText.find(u'-');
  if (Hyphen == StringView::npos) {
    return FixedString<59>(IdentifyText);
  }
  FixedString<59> Name(WithoutTrailingBlanks(IdentifyText.substr(Hyphen + 1, 39)));
  Name.Append(u'-');
  Name.Append(WithoutTrailingBlanks(IdentifyText.substr(0, 19)));
  return Name;
}

FixedString<12> DigestVariableName(UINTN Bus, UINTN Device, UINTN Function, UINT16 Port,
                                   UINT16 PortMultiplierPort) {
  // Formatted whole, then cut as the 26-byte buffer of the stored names cut it.
  const auto Whole =
      FormatFixed<24>(u"VN%02x%02x%02x%02x%02x", Bus, Device, Function, Port, PortMultiplierPort);
  return FixedString<12>(Whole.Text().substr(0, 12));
}

Result<SecretBuffer> DigestInput(StringView Password) {
  auto Text = TRY(SecretBuffer::Allocate((Password.size() + 1) * sizeof(CHAR16)));
  std::memcpy(Text.data(), Password.data(), Password.size() * sizeof(CHAR16));
  return Text;
}

bool AUTO_LOCK_RECORD::Holds(const DRIVE_IDENTITY& Wanted) const {
  return std::ranges::contains(Identities(), Wanted);
}

Result<AUTO_LOCK_RECORD> ParseAutoRecord(Bytes Stored) {
  if (Stored.size() < AUTO_RECORD_HEADER_SIZE) {
    return EFI_VOLUME_CORRUPTED;
  }
  AUTO_LOCK_RECORD Record{};
  std::memcpy(Record.Password, Stored.data(), sizeof(Record.Password));
  Record.Count = Stored[32];
  if (Record.Count > IDENTITY_CAPACITY || Stored.size() != Record.StoredSize()) {
    Wipe(AsBytes(Record));
    return EFI_VOLUME_CORRUPTED;
  }
  std::memcpy(Record.Identity, Stored.data() + AUTO_RECORD_HEADER_SIZE,
              Record.Count * sizeof(DRIVE_IDENTITY));
  return Record;
}

UINT8 ScrambleByte(UINT8 Plain) {
  return static_cast<UINT8>(SwapHalves(Plain ^ ScrambleFirst) ^ ScrambleSecond);
}

UINT8 UnscrambleByte(UINT8 Stored) {
  return static_cast<UINT8>(SwapHalves(Stored ^ ScrambleSecond) ^ ScrambleFirst);
}

EFI_STATUS AddDriveIdentity(const DRIVE_IDENTITY& Identity, DRIVE_IDENTITY* List, UINT8& Count) {
  if (List == nullptr || Count > IDENTITY_CAPACITY) {
    return EFI_INVALID_PARAMETER;
  }
  if (std::ranges::contains(std::span(List, Count), Identity)) {
    return EFI_SUCCESS;
  }
  if (Count == IDENTITY_CAPACITY) {
    return EFI_BUFFER_TOO_SMALL;
  }
  List[Count++] = Identity;
  return EFI_SUCCESS;
}

EFI_STATUS RemoveDriveIdentity(const DRIVE_IDENTITY& Identity, DRIVE_IDENTITY* List, UINT8& Count) {
  if (List == nullptr || Count > IDENTITY_CAPACITY) {
    return EFI_INVALID_PARAMETER;
  }
  const std::span Used(List, Count);
  const auto Found = std::ranges::find(Used, Identity);
  if (Found == Used.end()) {
    return EFI_NOT_FOUND;
  }
  std::move(Found + 1, Used.end(), Found);
  List[--Count] = {};
  return EFI_SUCCESS;
}
