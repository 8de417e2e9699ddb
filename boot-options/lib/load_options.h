// Load options (Boot####, Driver####, SysPrep####, PlatformRecovery####) as records in memory and
// as variables. Every variable written here ends with the platform trailer.
#pragma once

#include "framework/device_path.h"
#include "framework/uefi/boot.h"
#include "include/boot_options.h"

enum LOAD_OPTION_TYPE : UINT32 {
  LoadOptionTypeDriver = 0,
  LoadOptionTypeSysPrep = 1,
  LoadOptionTypeBoot = 2,
  LoadOptionTypePlatformRecovery = 3,
  LoadOptionTypeMax = 4,
};

inline constexpr UINTN LOAD_OPTION_NUMBER_UNASSIGNED = 0x10000;
inline constexpr UINTN LOAD_OPTION_NUMBER_MAX = 0xFFFF;

/// A load option in memory. It owns Description, FilePath and OptionalData, which
/// EfiBootManagerFreeLoadOption frees; LoadOption does so on its own.
struct BOOT_MANAGER_LOAD_OPTION {
  UINTN OptionNumber;
  UINT32 OptionType;
  UINT32 Attributes;
  CHAR16* Description;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  UINT8* OptionalData;
  UINT32 OptionalDataSize;
  LOAD_OPTION_TRAILER Trailer;
  BOOLEAN DeleteBootNext;
  EFI_STATUS Status;
  CHAR16* ExitData;
  UINTN ExitDataSize;
};

/// The parts of a load option variable. The views point into the variable's bytes.
struct PARSED_LOAD_OPTION {
  UINT32 Attributes;
  Bytes Description;  ///< With its terminator.
  Bytes FilePath;     ///< The device path list, FilePathListLength bytes.
  Bytes OptionalData;
  std::optional<LOAD_OPTION_TRAILER> Trailer;
};

/// Splits a load option variable. EFI_INVALID_PARAMETER when it is malformed: no terminated
/// description, an empty or overlong path list, or a first path that does not end within it.
/// The last eight bytes are a trailer when they carry its signature and lie wholly behind the
/// path list.
Result<PARSED_LOAD_OPTION> ParseLoadOption(Bytes Data);

bool BmValidateOption(Bytes Data);

/// "Boot", "Driver", "SysPrep" or "PlatformRecovery" and four upper-case hexadecimal digits.
/// A name that only begins with a type name passes too, when no type name matches exactly.
bool EfiBootManagerIsValidLoadOptionVariableName(StringView Name, UINT32* Type = nullptr,
                                                 UINT16* Number = nullptr);

/// Fills a zeroed record with pool copies. The trailer always carries the signature.
EFI_STATUS EfiBootManagerInitializeLoadOption(BOOT_MANAGER_LOAD_OPTION& Option, UINTN OptionNumber,
                                              UINT32 OptionType, UINT32 Attributes,
                                              const CHAR16* Description,
                                              const EFI_DEVICE_PATH_PROTOCOL* FilePath,
                                              const UINT8* OptionalData, UINT32 OptionalDataSize,
                                              const LOAD_OPTION_TRAILER* Trailer = nullptr);

EFI_STATUS EfiBootManagerFreeLoadOption(BOOT_MANAGER_LOAD_OPTION* Option);

/// EFI_NOT_FOUND when the variable is missing, EFI_INVALID_PARAMETER for a bad name or a
/// malformed variable.
EFI_STATUS EfiBootManagerVariableToLoadOptionEx(const CHAR16* VariableName,
                                                const EFI_GUID& VendorGuid,
                                                BOOT_MANAGER_LOAD_OPTION& Option);

EFI_STATUS ReadBootOptionByNumber(UINTN OptionNumber, BOOT_MANAGER_LOAD_OPTION& Option);

/// The variable's bytes: the load option, then the trailer with the record's flags.
Result<Buffer> BuildLoadOptionVariable(const BOOT_MANAGER_LOAD_OPTION& Option);

EFI_STATUS EfiBootManagerLoadOptionToVariable(const BOOT_MANAGER_LOAD_OPTION& Option);

/// The variable name of an option: "%s%04X".
FixedString<24> LoadOptionVariableName(UINT32 OptionType, UINTN OptionNumber);

/// Whether two records are the same option. Attributes and trailers take no part.
bool IsSameLoadOption(const BOOT_MANAGER_LOAD_OPTION& Key, const BOOT_MANAGER_LOAD_OPTION& Other);

/// The index of the first match, or -1.
INTN EfiBootManagerFindLoadOption(const BOOT_MANAGER_LOAD_OPTION& Key,
                                  std::span<const BOOT_MANAGER_LOAD_OPTION> Options);

/// Removes the number from BootOrder, and from the platform boot order when BootOrder had it, and
/// deletes Boot####.
EFI_STATUS EfiBootManagerDeleteLoadOptionVariable(UINTN OptionNumber);

/// The lowest number that neither BootOrder nor BootNext holds.
Result<UINT16> BmGetFreeOptionNumber();

/// The number of the Boot#### that holds this option, or LOAD_OPTION_NUMBER_UNASSIGNED.
UINTN BmFindBootOptionInVariable(const BOOT_MANAGER_LOAD_OPTION& Option);

bool LoadOptionHasIpNode(const BOOT_MANAGER_LOAD_OPTION& Option);
bool LoadOptionHasUsbNode(const BOOT_MANAGER_LOAD_OPTION* Option);

/// A record that frees its buffers.
struct LoadOption : BOOT_MANAGER_LOAD_OPTION, Pinned {
  LoadOption() : BOOT_MANAGER_LOAD_OPTION{} {}
  ~LoadOption() { Ignore(EfiBootManagerFreeLoadOption(this)); }
};

/// The boot options in BootOrder's order, without those that cannot be read.
class LoadOptionList {
 public:
  LoadOptionList() = default;
  LoadOptionList(LoadOptionList&& Other) noexcept
      : mOptions(std::move(Other.mOptions)), mCount(std::exchange(Other.mCount, 0)) {}
  ~LoadOptionList();

  std::span<const BOOT_MANAGER_LOAD_OPTION> Options() const { return {mOptions.data(), mCount}; }

 private:
  friend Result<LoadOptionList> EfiBootManagerGetLoadOptions();

  PoolArray<BOOT_MANAGER_LOAD_OPTION> mOptions;
  UINTN mCount = 0;
};

/// An option that is missing or malformed is deleted on the way; one that fails to be read for
/// another reason is left as it is.
Result<LoadOptionList> EfiBootManagerGetLoadOptions();

inline constexpr VariableName BootOrderVariable{u"BootOrder", EFI_GLOBAL_VARIABLE};
inline constexpr VariableName BootNextVariable{u"BootNext", EFI_GLOBAL_VARIABLE};
inline constexpr VariableName BootCurrentVariable{u"BootCurrent", EFI_GLOBAL_VARIABLE};

/// The numbers of BootOrder; empty when it is missing.
Result<PoolArray<UINT16>> ReadBootOrder();
