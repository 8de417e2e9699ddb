// Downloads and uploads over HTTP and FTP.
#pragma once

#include "platform/network/connections.h"
#include "platform/network/url.h"

struct TransferSettings {
  EFI_HANDLE Nic;
  Patience Limits;
  std::optional<UINT64> MaximumSize;
  bool FollowRedirects;
  bool UploadNamed;
  /// Empty unless the settings name the DNS servers.
  PoolArray<EFI_IPv4_ADDRESS> DnsServers;
};

/// Told of the whole size (0 while unknown) and the bytes done; an error that it returns ends the
/// transfer with that error.
using TransferProgress = FunctionRef<EFI_STATUS(UINT64 Total, UINT64 Done)>;

Result<Buffer> HttpDownload(const TransferUrl& Url, const TransferSettings& Settings,
                            TransferProgress Progress);
EFI_STATUS HttpUpload(const TransferUrl& Url, AsciiView RemoteName, Bytes Data,
                      const TransferSettings& Settings, TransferProgress Progress);
Result<Buffer> FtpDownload(const TransferUrl& Url, const TransferSettings& Settings,
                           TransferProgress Progress);
EFI_STATUS FtpUpload(const TransferUrl& Url, AsciiView RemoteName, Bytes Data,
                     const TransferSettings& Settings, TransferProgress Progress);
