// A SATA drive as the ATA command set describes it: IDENTIFY DEVICE, DMA reads and writes, the
// security feature set and the sanitize feature set. It answers the commands that an ATA
// pass-through delivers, and keeps its data and state in two stores.
#pragma once

#include "emulation/drive_settings.h"
#include "emulation/drive_state.h"
#include "emulation/sanitize_run.h"
#include "framework/functional.h"
#include "framework/uefi/ata.h"

/// The states of the security feature set that a powered drive can be in.
enum class AtaSecurityState : UINT8 {
  Sec1 = 1,  ///< No user password, not frozen.
  Sec2 = 2,  ///< No user password, frozen.
  Sec4 = 4,  ///< User password, locked.
  Sec5 = 5,  ///< User password, unlocked, not frozen.
  Sec6 = 6,  ///< User password, unlocked, frozen.
};

inline constexpr UINT8 ATA_STATUS_ERR = 0x01;
inline constexpr UINT8 ATA_STATUS_DF = 0x20;
inline constexpr UINT8 ATA_STATUS_DRDY = 0x40;
inline constexpr UINT8 ATA_ERROR_ABRT = 0x04;
inline constexpr UINT8 ATA_ERROR_IDNF = 0x10;
inline constexpr UINT8 ATA_ERROR_UNC = 0x40;

inline constexpr UINT8 ATA_PASSWORD_ATTEMPTS = 5;

class AtaDrive {
 public:
  AtaDrive(const DriveSettings& Settings, DriveMedia& Data, DriveMedia& State);

  /// Power on: reads the state block, and locks the drive when it has a user password.
  EFI_STATUS PowerOn();

  /// Runs one command. An aborted command is a success of the transport with ERR in the status
  /// block, as the firmware's pass-through reports it; a packet that the transport cannot carry
  /// fails.
  EFI_STATUS Execute(EFI_ATA_PASS_THRU_COMMAND_PACKET& Packet);

  /// The 256 words of IDENTIFY DEVICE.
  std::array<UINT16, 256> Identify() const;

  AtaSecurityState SecurityState() const;
  UINT8 AttemptsLeft() const { return mAttemptsLeft; }
  bool Locked() const { return SecurityState() == AtaSecurityState::Sec4; }
  const DriveSettings& Settings() const { return mSettings; }
  DriveMedia& Data() { return mData; }

  /// The status and error registers that a command ends with.
  struct Outcome {
    UINT8 Status;
    UINT8 Error;
  };

 private:
  Outcome Dispatch(const EFI_ATA_COMMAND_BLOCK& Command, EFI_ATA_PASS_THRU_COMMAND_PACKET& Packet,
                   EFI_ATA_STATUS_BLOCK& Status, bool Prepared);
  EFI_STATUS CheckBuffers(const EFI_ATA_COMMAND_BLOCK& Command,
                          EFI_ATA_PASS_THRU_COMMAND_PACKET& Packet) const;
  Outcome Transfer(const EFI_ATA_COMMAND_BLOCK& Command, EFI_ATA_PASS_THRU_COMMAND_PACKET& Packet,
                   bool Write);

  Outcome SetPassword(Bytes Block);
  Outcome Unlock(Bytes Block);
  Outcome EraseUnit(Bytes Block, bool Prepared);
  Outcome DisablePassword(Bytes Block);
  Outcome FreezeLock();
  Outcome Sanitize(const EFI_ATA_COMMAND_BLOCK& Command, EFI_ATA_STATUS_BLOCK& Status);
  Outcome SanitizeStatus(UINT16 Count, EFI_ATA_STATUS_BLOCK& Status);

  /// Compares a password of a security data block with the one that its identifier names.
  bool Matches(Bytes Block) const;
  bool SecurityCommandsAllowed() const;
  bool UserPasswordSet() const { return (mState.SecurityFlags & DRIVE_USER_PASSWORD_SET) != 0; }
  bool LevelMaximum() const { return (mState.SecurityFlags & DRIVE_LEVEL_MAXIMUM) != 0; }
  bool Sanitizing() const;
  bool Save();
  void AdvanceSanitize();

  DriveSettings mSettings;
  DriveMedia& mData;
  DriveMedia& mStore;
  DRIVE_STATE_BLOCK mState{};
  SanitizeRun mSanitize;
  bool mLocked = false;
  bool mFrozen = false;
  bool mPrepared = false;
  UINT8 mAttemptsLeft = ATA_PASSWORD_ATTEMPTS;
};
