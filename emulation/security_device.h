// A drive's security protocols as a model serves them: what the drive model passes on from the
// host's security send and receive commands, and the state that the drive keeps across power
// cycles.
#pragma once

#include "framework/memory.h"

class SecurityDevice {
 public:
  virtual ~SecurityDevice() = default;

  /// A security send (IF-SEND / TRUSTED SEND) of Data to the protocol.
  virtual EFI_STATUS Send(UINT8 ProtocolId, UINT16 SpSpecific, Bytes Data) = 0;
  /// A security receive (IF-RECV / TRUSTED RECEIVE) into Data; Transferred is what was filled.
  virtual EFI_STATUS Receive(UINT8 ProtocolId, UINT16 SpSpecific, MutableBytes Data,
                             UINTN& Transferred) = 0;
  /// Whether the drive refuses reads of user data now.
  virtual bool Locked() const = 0;

  /// The state that survives power loss, for the drive model to store. It holds the drive's
  /// credentials, so the copy wipes itself.
  virtual Result<SecretBuffer> Save() const = 0;
  /// Powers the device on with stored state.
  virtual EFI_STATUS Load(Bytes State) = 0;
};
