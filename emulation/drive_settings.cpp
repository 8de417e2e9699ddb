#include "emulation/drive_settings.h"

namespace {

constexpr AsciiView KindNames[] = {"ata", "nvme", "ufs", "emmc"};

// In the order of DriveAbility and DriveFault.
constexpr AsciiView AbilityNames[] = {
    "security",           "enhanced-erase",  "format", "crypto-format", "sanitize-block",
    "sanitize-overwrite", "sanitize-crypto", "opal",   "pyrite",        "erase-block",
};
constexpr AsciiView FaultNames[] = {"erases-nothing", "erase-fails", "read-fails", "write-fails",
                                    "frozen"};

UINT32 Flags(const MachineDescription& Drive, AsciiView Key, std::span<const AsciiView> Names) {
  UINT32 Set = 0;
  for (UINTN Index = 0; Index < Names.size(); Index++) {
    if (Drive.Lists(Key, Names[Index])) {
      Set |= 1U << Index;
    }
  }
  return Set;
}

}  // namespace

Result<DriveSettings> ReadDriveSettings(const MachineDescription& Drive, UINTN Index) {
  const auto Kind = std::ranges::find(KindNames, Drive.Text("kind"));
  if (Kind == std::end(KindNames)) {
    return EFI_NOT_FOUND;
  }
  DriveSettings Settings;
  Settings.Kind = static_cast<DriveKind>(Kind - std::begin(KindNames));
  Settings.Model = FixedAscii<40>(Drive.Text("model", Settings.Kind == DriveKind::Nvme
                                                          ? AsciiView("QZ NVMe SSD")
                                                          : AsciiView("QZ SATA SSD")));
  const auto DefaultSerial = FormatFixed<20, CHAR8>(u"QZ%06d", Index);
  Settings.Serial = FixedAscii<20>(Drive.Text("serial", DefaultSerial));
  Settings.Password = FixedAscii<32>(Drive.Text("password"));
  Settings.Abilities = Flags(Drive, "abilities", AbilityNames);
  Settings.Faults = Flags(Drive, "faults", FaultNames);
  return Settings;
}
