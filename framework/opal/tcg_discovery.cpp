#include "framework/opal/tcg_discovery.h"

namespace {

constexpr UINTN DeclaredLengthSize = sizeof(UINT32);

struct SscFeature {
  UINT16 Code;
  bool HasPinIndicators;
};

// In the order of preference for the ComID that the library uses.
constexpr SscFeature SscFeatures[] = {
    {TcgFeature::OpalSsc2, true},   {TcgFeature::OpalSsc1, false},   {TcgFeature::PyriteSsc2, true},
    {TcgFeature::PyriteSsc1, true}, {TcgFeature::OpalSscLite, true},
};

void MarkSsc(OPAL_DISK_SUPPORT_ATTRIBUTE& Attributes, UINT16 Code) {
  switch (Code) {
    case TcgFeature::OpalSsc1:
      Attributes.OpalSsc1 = 1;
      break;
    case TcgFeature::OpalSsc2:
      Attributes.OpalSsc2 = 1;
      break;
    case TcgFeature::OpalSscLite:
      Attributes.OpalSscLite = 1;
      break;
    case TcgFeature::PyriteSsc1:
      Attributes.PyriteSsc = 1;
      break;
    case TcgFeature::PyriteSsc2:
      Attributes.PyriteSscV2 = 1;
      break;
  }
}

/// Takes what one SSC descriptor says; the first SSC in order of preference gives the ComID.
EFI_STATUS ReadSsc(TcgDiscovery& Found, UINT16 Code, Bytes Descriptor, UINTN& Preference) {
  for (UINTN Rank = 0; Rank < std::size(SscFeatures); Rank++) {
    const SscFeature& Ssc = SscFeatures[Rank];
    if (Ssc.Code != Code) {
      continue;
    }
    const auto Fields = ReadAt<TCG_SSC_FEATURE_DESCRIPTOR>(Descriptor);
    if (!Fields) {
      return EFI_PROTOCOL_ERROR;
    }
    MarkSsc(Found.Attributes, Code);
    if (Rank < Preference) {
      Preference = Rank;
      Found.BaseComId = std::byteswap(Fields->BaseComIdBigEndian);
      const auto Initial = ReadAt<UINT8>(Descriptor, TcgInitialPinOffset);
      const auto Reverted = ReadAt<UINT8>(Descriptor, TcgRevertedPinOffset);
      Found.Attributes.InitialCPinSidIsMsid =
          Ssc.HasPinIndicators && Initial && *Initial == TcgPinIsMsid;
      Found.Attributes.CPinSidRevertsToMsid =
          Ssc.HasPinIndicators && Reverted && *Reverted == TcgPinIsMsid;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadFeature(TcgDiscovery& Found, UINT16 Code, Bytes Descriptor, UINTN& Preference) {
  switch (Code) {
    case TcgFeature::Locking: {
      Found.HasLocking = true;
      Found.Locking = {};
      CopyMemBounded(AsBytes(Found.Locking), Descriptor);
      Found.Attributes.MediaEncryption = Found.Locking.MediaEncryption;
      return EFI_SUCCESS;
    }
    case TcgFeature::BlockSid: {
      Found.Attributes.BlockSid = 1;
      const auto State = ReadAt<UINT8>(Descriptor, sizeof(TCG_LEVEL0_FEATURE_DESCRIPTOR_HEADER));
      Found.Attributes.SidBlocked = State && HasBit(*State, TcgSidBlockedBit);
      return EFI_SUCCESS;
    }
    case TcgFeature::SingleUserMode:
      Found.Attributes.SingleUserMode = 1;
      return EFI_SUCCESS;
    case TcgFeature::DataStore:
      Found.Attributes.DataStore = 1;
      return EFI_SUCCESS;
    case TcgFeature::DataRemoval:
      Found.Attributes.DataRemoval = 1;
      return EFI_SUCCESS;
    default:
      return ReadSsc(Found, Code, Descriptor, Preference);
  }
}

}  // namespace

Result<TcgDiscovery> TcgParseLevel0Discovery(Bytes Data) {
  const auto Header = ReadAt<TCG_LEVEL0_DISCOVERY_HEADER>(Data);
  if (!Header) {
    return EFI_PROTOCOL_ERROR;
  }
  const UINT32 Declared = std::byteswap(Header->LengthBigEndian);
  if (Declared < sizeof(TCG_LEVEL0_DISCOVERY_HEADER) - DeclaredLengthSize ||
      !FitsWithin(DeclaredLengthSize, Declared, Data.size())) {
    return EFI_PROTOCOL_ERROR;
  }
  ByteReader Reader(
      Data.subspan(sizeof(TCG_LEVEL0_DISCOVERY_HEADER),
                   Declared + DeclaredLengthSize - sizeof(TCG_LEVEL0_DISCOVERY_HEADER)));
  TcgDiscovery Found;
  UINTN Preference = std::size(SscFeatures);
  while (!Reader.AtEnd()) {
    const auto Start = Reader.Rest();
    const auto Feature = Reader.Read<TCG_LEVEL0_FEATURE_DESCRIPTOR_HEADER>();
    if (!Feature || EFI_ERROR(Reader.Skip(Feature->Length))) {
      return EFI_PROTOCOL_ERROR;
    }
    const Bytes Descriptor = Start.first(sizeof(*Feature) + Feature->Length);
    TRY(ReadFeature(Found, std::byteswap(Feature->FeatureCodeBigEndian), Descriptor, Preference));
  }
  if (Preference == std::size(SscFeatures)) {
    return EFI_UNSUPPORTED;
  }
  return Found;
}
