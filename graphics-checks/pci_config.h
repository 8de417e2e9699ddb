// Configuration space through the memory-mapped window, as the checks reach functions that have no
// PCI I/O handle yet (bridges, functions behind them) or that they reach before any driver does.
#pragma once

#include "framework/hardware.h"

#ifndef PREBOOT_PCI_CONFIG_BASE
#define PREBOOT_PCI_CONFIG_BASE 0xE0000000
#endif

inline constexpr UINT64 PCI_CONFIG_BASE = PREBOOT_PCI_CONFIG_BASE;

constexpr UINT64 PciConfigAddress(UINTN Bus, UINTN Device, UINTN Function, UINTN Offset = 0) {
  return PCI_CONFIG_BASE + (UINT64{Bus} << 20) + (UINT64{Device} << 15) + (UINT64{Function} << 12) +
         Offset;
}

inline constexpr UINTN PCI_VENDOR_ID_OFFSET = 0x00;
inline constexpr UINTN PCI_COMMAND_OFFSET = 0x04;
inline constexpr UINTN PCI_CLASS_WORD_OFFSET = 0x0A;  ///< Subclass, then base class.
inline constexpr UINTN PCI_BASE_CLASS_OFFSET = 0x0B;
inline constexpr UINTN PCI_SUBSYSTEM_OFFSET = 0x2C;
inline constexpr UINTN PCI_SECONDARY_BUS_OFFSET = 0x19;
inline constexpr UINTN PCI_SUBORDINATE_BUS_OFFSET = 0x1A;
inline constexpr UINT16 PCI_NO_DEVICE = 0xFFFF;
inline constexpr UINT16 PCI_CLASS_BRIDGE_P2P = 0x0604;
inline constexpr UINT8 PCI_CLASS_BRIDGE = 0x06;
inline constexpr UINT8 PCI_CLASS_DISPLAY = 0x03;
