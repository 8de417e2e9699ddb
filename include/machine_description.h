// The description of the emulated machine, for the reference platform and the device models.
// No feature reads it.
//
// It is the machine's TOML file as lines of "key=value": nested keys are joined by dots, the
// entries of a list are numbered from 0, booleans are 0 or 1, and bytes are hexadecimal.
#pragma once

#include "framework/print.h"
#include "framework/protocol.h"

struct MACHINE_DESCRIPTION_PROTOCOL {
  static constexpr EFI_GUID Guid = "D5FF4FEB-0E0C-436D-9F81-AA2D566C806C"_guid;

  const CHAR8* Text;
  UINTN Size;
};

/// The description, or one table of it.
class MachineDescription {
 public:
  /// The whole description; an empty one when there is none.
  MachineDescription() {
    if (const auto Source = Locate<MACHINE_DESCRIPTION_PROTOCOL>()) {
      mLines = {Source->Text, Source->Size};
    }
  }

  MachineDescription Table(AsciiView Name) const {
    MachineDescription Nested = *this;
    Nested.mPrefix = FormatFixed<MaxKeyLength, CHAR8>(u"%a%a.", mPrefix, Name);
    return Nested;
  }

  bool Exists() const { return After("").has_value(); }

  /// Calls Visit with each table of a list and its index, and stops at the first failure.
  EFI_STATUS ForEach(AsciiView List,
                     FunctionRef<EFI_STATUS(const MachineDescription&, UINTN)> Visit) const {
    for (UINTN Index = 0;; Index++) {
      const MachineDescription Entry =
          Table(FormatFixed<MaxKeyLength, CHAR8>(u"%a.%d", List, Index));
      if (!Entry.Exists()) {
        return EFI_SUCCESS;
      }
      TRY(Visit(Entry, Index));
    }
  }

  AsciiView Text(AsciiView Key, AsciiView Default = {}) const {
    return After(FormatFixed<MaxKeyLength, CHAR8>(u"%a=", Key)).value_or(Default);
  }

  UINT64 Number(AsciiView Key, UINT64 Default = 0) const {
    return ParseUnsigned(Text(Key)).ValueOr(Default);
  }
  bool Flag(AsciiView Key, bool Default = false) const { return Number(Key, Default) != 0; }

  /// Whether a list of words holds Word.
  bool Lists(AsciiView Key, AsciiView Word) const {
    for (AsciiView Rest = Text(Key); !Rest.empty();) {
      if (TakeUntil(Rest, ',') == Word) {
        return true;
      }
    }
    return false;
  }

  Result<Buffer> Data(AsciiView Key) const {
    const AsciiView Digits = Text(Key);
    auto Value = TRY(Buffer::Allocate(Digits.size() / 2));
    for (UINTN Index = 0; Index < Value.size(); Index++) {
      Value[Index] = static_cast<UINT8>(TRY(ParseUnsigned(Digits.substr(2 * Index, 2), 16)));
    }
    return Value;
  }

  Result<EFI_GUID> Guid(AsciiView Key) const { return ReadAt<EFI_GUID>(TRY(Data(Key))); }

 private:
  static constexpr UINTN MaxKeyLength = 80;

  /// The rest of the first line of this table that starts with Start.
  std::optional<AsciiView> After(AsciiView Start) const {
    const AsciiView Prefix = mPrefix;
    for (AsciiView Rest = mLines; !Rest.empty();) {
      const AsciiView Line = TakeUntil(Rest, '\n');
      if (Line.starts_with(Prefix) && Line.substr(Prefix.size()).starts_with(Start)) {
        return Line.substr(Prefix.size() + Start.size());
      }
    }
    return std::nullopt;
  }

  AsciiView mLines;
  FixedAscii<MaxKeyLength> mPrefix;
};
