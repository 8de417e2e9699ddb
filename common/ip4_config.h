// Giving a network interface the IPv4 configuration that setup asks for, and taking it back.
#pragma once

#include "framework/memory.h"
#include "include/network_services.h"

template <Record T>
Result<PoolArray<T>> GetIp4ConfigList(EFI_IP4_CONFIG2_PROTOCOL& Config,
                                      EFI_IP4_CONFIG2_DATA_TYPE Type) {
  return ReadSized<T>(
      [&](UINTN* Size, void* Data) { return Config.GetData(&Config, Type, Size, Data); });
}

template <Record T>
Result<T> GetIp4ConfigRecord(EFI_IP4_CONFIG2_PROTOCOL& Config, EFI_IP4_CONFIG2_DATA_TYPE Type) {
  return ReadAt<T>(TRY(GetIp4ConfigList<UINT8>(Config, Type)));
}

/// Saves the interface's configuration, then applies the platform's network settings to it.
EFI_STATUS ConfigureNetworkInterfaceIp4(EFI_HANDLE Nic);

/// Puts back what ConfigureNetworkInterfaceIp4 saved, if anything.
void RestoreIp4Config();
