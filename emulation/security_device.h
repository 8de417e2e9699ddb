// The trusted-computing side of a drive: what the storage security command protocol carries. A
// device model of a self-encrypting drive implements it; NoSecurityDevice is a drive without one.
#pragma once

#include "framework/bytes.h"

class SecurityDevice {
 public:
  virtual ~SecurityDevice() = default;

  /// SECURITY SEND / Security Send: one payload for a security protocol.
  virtual EFI_STATUS Send(UINT8 ProtocolId, UINT16 SpSpecific, Bytes Payload) = 0;

  /// SECURITY RECEIVE / Security Receive: the answer, of at most Payload.size() bytes.
  virtual EFI_STATUS Receive(UINT8 ProtocolId, UINT16 SpSpecific, MutableBytes Payload,
                             UINTN& Transferred) = 0;

  /// Whether a locking range is locked, so that the drive refuses reads and writes.
  virtual bool Locked() const = 0;

  /// The persistent state, in the part of the drive's state block that belongs to this device.
  /// Load is given zeros when the drive is new, and runs at every power-on.
  virtual void Save(MutableBytes State) const = 0;
  virtual void Load(Bytes State) = 0;
};

/// Answers the list of supported security protocols with protocol 0 alone, and refuses the rest,
/// as a drive does that speaks no trusted-computing protocol.
class NoSecurityDevice final : public SecurityDevice {
 public:
  EFI_STATUS Send(UINT8 ProtocolId, UINT16 SpSpecific, Bytes Payload) override;
  EFI_STATUS Receive(UINT8 ProtocolId, UINT16 SpSpecific, MutableBytes Payload,
                     UINTN& Transferred) override;
  bool Locked() const override { return false; }
  void Save(MutableBytes) const override {}
  void Load(Bytes) override {}
};
