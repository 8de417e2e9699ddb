// The drive lock's records and the pure functions over them: the security state that the setup
// forms address, the texts and identities taken from IDENTIFY data, the names and contents of the
// stored password digests, and the automatic-mode records with their byte scramble.
//
// Stored digests and identities depend on every byte that these functions produce, oddities
// included: a change here locks people out of their drives.
#pragma once

#include "framework/memory.h"
#include "framework/text.h"

/// The data of QZ_Tessaril, and each drive's copy of it. The forms address these offsets.
struct [[gnu::packed]] DRIVE_SECURITY_STATE {
  UINT8 Supported;
  UINT8 Enabled;
  UINT8 Locked;
  UINT8 Frozen;
  UINT8 UserPasswordSet;
  UINT8 SupportedCopy;
  UINT16 DriveIndex;
  UINT8 UnlockKind;  ///< 0 user, 1 master.
  UINT8 Automatic;
  UINT8 AdminUnlocked;
  UINT8 TakeOver;
};
static_assert(sizeof(DRIVE_SECURITY_STATE) == 12);
static_assert(offsetof(DRIVE_SECURITY_STATE, DriveIndex) == 6);
static_assert(offsetof(DRIVE_SECURITY_STATE, TakeOver) == 11);

/// The 256 words of IDENTIFY DEVICE.
struct ATA_IDENTIFY_DATA {
  UINT16 Words[256];
};
static_assert(sizeof(ATA_IDENTIFY_DATA) == 512);

inline constexpr UINTN ATA_WORD_SERIAL = 10;
inline constexpr UINTN ATA_WORD_MODEL = 27;
inline constexpr UINTN ATA_WORD_COMMAND_SET = 82;
inline constexpr UINTN ATA_WORD_MASTER_REVISION = 92;
inline constexpr UINTN ATA_WORD_SECURITY = 128;
inline constexpr UINT16 ATA_SECURITY_ENABLED = 1U << 1;
inline constexpr UINT16 ATA_SECURITY_LOCKED = 1U << 2;
inline constexpr UINT16 ATA_SECURITY_FROZEN = 1U << 3;
inline constexpr UINT16 ATA_SECURITY_COUNT_EXPIRED = 1U << 4;

/// The master password identifier of a password that the user set, and of the administrator
/// credential of automatic mode.
inline constexpr UINT16 MASTER_REVISION_USER = 0xFFFE;
inline constexpr UINT16 MASTER_REVISION_AUTOMATIC = 2;

DRIVE_SECURITY_STATE DecodeAtaSecurityState(const ATA_IDENTIFY_DATA& Identify);

/// The model as ASCII: words 27 to 46 high byte first, trailing blanks and nulls cut but the first
/// character kept. A model that fills all 40 characters does not fit its 40-byte field with a
/// terminator and comes out empty; stored identities rely on that.
FixedAscii<40> GetAtaModelText(const ATA_IDENTIFY_DATA& Identify);
/// The serial: words 10 to 19 in the same order, trailing blanks and nulls cut, the first kept.
FixedAscii<20> GetAtaSerialText(const ATA_IDENTIFY_DATA& Identify);

/// The 62 bytes whose SHA-256 is a drive's identity: the model in bytes 0 to 39, the serial in
/// bytes 41 to 60.
using DRIVE_IDENTITY_BLOCK = std::array<UINT8, 62>;
DRIVE_IDENTITY_BLOCK BuildIdentityBlock(AsciiView Model, AsciiView Serial);

/// An NVMe drive's identity texts from its identify text ("serial-model-eui"): the serial is its
/// first 19 characters, the model the 39 from index 21 on, each without trailing blanks, each
/// character's low byte. Index 21, not 20, is what stored identities were made from.
struct NVME_IDENTITY_TEXTS {
  FixedAscii<19> Serial;
  FixedAscii<39> Model;
};
NVME_IDENTITY_TEXTS NvmeIdentityTexts(StringView IdentifyText);

/// The NVMe display name: the text itself when it has no hyphen, else the text after the first
/// hyphen (at most 39) and its first 19 characters, each without trailing blanks, as model-serial.
FixedString<59> NvmeDisplayName(StringView IdentifyText);

/// The digest variable's name: "VN" and two hexadecimal digits each of bus, device, function,
/// port and port multiplier port, cut to 12 characters. A port multiplier port of 0xFFFF, four
/// digits, leaves only its first two.
FixedString<12> DigestVariableName(UINTN Bus, UINTN Device, UINTN Function, UINT16 Port,
                                   UINT16 PortMultiplierPort);

/// The text that a digest covers: the password as typed, as UTF-16 with its null character.
Result<SecretBuffer> DigestInput(StringView Password);

inline constexpr UINTN PASSWORD_DIGEST_RECORD_SIZE = 33;  ///< 32 digest bytes, then the kind.

struct DRIVE_IDENTITY {
  UINT8 Bytes[32];
  friend bool operator==(const DRIVE_IDENTITY&, const DRIVE_IDENTITY&) = default;
};
static_assert(sizeof(DRIVE_IDENTITY) == 32);

inline constexpr UINTN IDENTITY_CAPACITY = 8;
inline constexpr UINTN AUTO_RECORD_HEADER_SIZE = 33;

/// A generated drive password and the identities of the drives locked with it.
struct AUTO_LOCK_RECORD {
  UINT8 Password[32];
  UINT8 Count;
  DRIVE_IDENTITY Identity[IDENTITY_CAPACITY];

  std::span<const DRIVE_IDENTITY> Identities() const { return {Identity, Count}; }
  bool Holds(const DRIVE_IDENTITY& Wanted) const;
  /// The stored form: 33 + 32 × Count bytes.
  UINTN StoredSize() const { return AUTO_RECORD_HEADER_SIZE + sizeof(DRIVE_IDENTITY) * Count; }
};

/// EFI_VOLUME_CORRUPTED unless the size is exactly 33 + 32 × Count with Count at most 8.
Result<AUTO_LOCK_RECORD> ParseAutoRecord(Bytes Stored);

/// The ATA record is stored scrambled, byte by byte.
UINT8 ScrambleByte(UINT8 Plain);
UINT8 UnscrambleByte(UINT8 Stored);

/// The identities that automatic mode handled during this boot.
struct PendingIdentities {
  DRIVE_IDENTITY Identity[IDENTITY_CAPACITY]{};
  UINT8 Count = 0;
};

/// EFI_SUCCESS when it is there already, EFI_BUFFER_TOO_SMALL when the list is full.
EFI_STATUS AddDriveIdentity(const DRIVE_IDENTITY& Identity, DRIVE_IDENTITY* List, UINT8& Count);
/// EFI_NOT_FOUND when it is not there; the later entries move down.
EFI_STATUS RemoveDriveIdentity(const DRIVE_IDENTITY& Identity, DRIVE_IDENTITY* List, UINT8& Count);

/// The event record of a password change: kind, time and serial.
struct [[gnu::packed]] DRIVE_PASSWORD_EVENT_RECORD {
  UINT8 Tag;  ///< 7
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Marker;  ///< 0x15
  UINT8 Kind;
  CHAR8 Serial[20];
};
static_assert(sizeof(DRIVE_PASSWORD_EVENT_RECORD) == 30);

enum DRIVE_PASSWORD_EVENT : UINT8 {
  DrivePasswordRemoved = 0,
  DriveAutomaticEnabled = 1,
  DrivePasswordSet = 2,
};
