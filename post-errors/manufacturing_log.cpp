#include "post-errors/manufacturing_log.h"

#include "common/cmos.h"
#include "common/variables.h"
#include "framework/hii.h"
#include "framework/protocol.h"
#include "include/setup_services.h"
#include "post-errors/error_texts.h"

namespace {

constexpr UINTN MfgLogInfoItem = 133;
constexpr UINTN MostMessageTextLength = 254;

UINT8 FromBcd(UINT8 Value) { return static_cast<UINT8>((Value >> 4) * 10 + (Value & 0x0F)); }

/// A stored Next or Count may be anything; neither may lead past the sixteen records. Count keeps
/// its meaning (Next + 1 until the ring wraps, then 16), so a lost Next is found again from it.
void RepairLog(MFG_ERROR_LOG& Log) {
  Log.Count = std::min<UINT32>(Log.Count, MfgLogRecords);
  if (Log.Next >= MfgLogRecords) {
    Log.Next = Log.Count == 0 || Log.Count == MfgLogRecords ? 0 : Log.Count - 1;
  }
}

/// The clock's time, read once for all the codes of a boot; the seconds are not kept.
MFG_ERROR_RECORD ReadLogTime() {
  return {
      .Year = static_cast<UINT16>(2000 + FromBcd(ReadRtcCmosRegister(RtcYear))),
      .Month = FromBcd(ReadRtcCmosRegister(RtcMonth)),
      .Day = FromBcd(ReadRtcCmosRegister(RtcDay)),
      .Hour = FromBcd(ReadRtcCmosRegister(RtcHours)),
      .Minute = FromBcd(ReadRtcCmosRegister(RtcMinutes)),
  };
}

void AddToLog(MFG_ERROR_LOG& Log, UINT32 Code, MFG_ERROR_RECORD Time) {
  Time.Code = Code;
  MFG_ERROR_RECORD& Record = Log.Records[Log.Next];
  // The two bytes after the time are not written.
  std::memcpy(&Record, &Time, offsetof(MFG_ERROR_RECORD, Reserved));
  if (Log.Next == MfgLogRecords - 1) {
    Log.Next = 0;
    Log.Count = MfgLogRecords;
  } else {
    Log.Next++;
  }
  if (Log.Count < MfgLogRecords) {
    Log.Count = Log.Next + 1;
  }
}

struct MessageAreaState {
  Pages Area;
  UINTN Used = 0;
  bool Overflowed = false;
};

/// Appends bytes to the record space; once something does not fit, nothing more is written.
void AppendToArea(MessageAreaState& State, Bytes Data) {
  const MutableBytes Records = State.Area.Memory().subspan(2, MessageAreaRecordBytes);
  if (State.Overflowed) {
    return;
  }
  const UINTN Room = Records.size() - std::min(State.Used, Records.size());
  CopyMemBounded(Records.subspan(std::min(State.Used, Records.size())), Data);
  State.Overflowed = Data.size() > Room;
  State.Used += Data.size();
}

}  // namespace

EFI_STATUS AppendClassCodes(const PostErrorList& List, MFG_CODE_BUFFER& Buffer) {
  UINTN Added = 0;
  for (const POST_ERROR_NODE& Node : List) {
    if (Buffer.Taken == MfgLogRecords) {
      break;
    }
    Buffer.Codes[Buffer.Taken++] = Node.Code;
    Added++;
  }
  return Added != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

std::optional<String> BuildManufacturingLogText(const MFG_ERROR_LOG& Log) {
  StringBuilder Text;
  bool Any = false;
  for (UINTN Index = 0; Index < std::min<UINTN>(Log.Count, MfgLogRecords); Index++) {
    const auto Body =
        GetPostErrorTexts(Log.Records[Index].Code, EnglishLanguage, PostErrorBody).Body;
    if (!Body) {
      continue;
    }
    if (Any) {
      Text.Append(u'\n');
    }
    Any = true;
    for (const CHAR16 Character : Body->Text()) {
      Text.Append(Character == u'\r' || Character == u'\n' ? u' ' : Character);
    }
  }
  if (!Any) {
    return std::nullopt;
  }
  auto Joined = Text.Finish();
  return Joined ? std::optional<String>(std::move(*Joined)) : std::nullopt;
}

EFI_STATUS LogManufacturingErrors(const MFG_CODE_BUFFER& Buffer) {
  auto Log = MakePool<MFG_ERROR_LOG>();
  if (!Log) {
    return Log.Status();
  }
  if (const auto Stored = GetVariableRecord<MFG_ERROR_LOG>(MfgErrorDataVariable)) {
    **Log = *Stored;
  }
  RepairLog(**Log);
  const MFG_ERROR_RECORD Time = ReadLogTime();
  for (const UINT32 Code : Buffer.Codes) {
    if (Code == 0) {
      break;
    }
    AddToLog(**Log, Code, Time);
  }
  TRY(SetVariable(MfgErrorDataVariable, VARIABLE_NV_BS_RT, AsBytes(**Log)));
  const auto Info = Locate<QZ_SETUP_INFO_STRING_PROTOCOL>();
  if (!Info) {
    return Info.Status();
  }
  // A log without texts publishes an empty item rather than no text at all.
  const auto Text = BuildManufacturingLogText(**Log);
  return (*Info)->SetInfoString(MfgLogInfoItem, Text ? Text->CStr() : u"");
}

void CreateMessageArea() {
  MessageAreaState& State = ImageState<MessageAreaState>();
  const auto Registry = Locate<QZ_NVS_AREA_REGISTRY_PROTOCOL>();
  if (!Registry || !State.Area.Memory().empty() || (*Registry)->Register == nullptr) {
    return;
  }
  auto Area = Pages::Allocate(MessageAreaSize, EfiACPIMemoryNVS, Pages::Below4GiB);
  if (!Area) {
    return;
  }
  State.Area = std::move(*Area);
  Ignore((*Registry)->Register(*Registry, MessageAreaTag, static_cast<UINT32>(State.Area.Address()),
                               MessageAreaSize));
}

MutableBytes MessageArea() { return ImageState<MessageAreaState>().Area.Memory(); }

void CopyClassTextsToMessageArea(const PostErrorList& List) {
  MessageAreaState& State = ImageState<MessageAreaState>();
  if (State.Area.Memory().empty()) {
    return;
  }
  for (const POST_ERROR_NODE& Node : List) {
    const auto Body = GetPostErrorTexts(Node.Code, EnglishLanguage, PostErrorBody).Body;
    const StringView Text = Body ? Body->Text().substr(0, MostMessageTextLength) : StringView();
    if (State.Overflowed) {
      return;
    }
    std::array<UINT8, MostMessageTextLength + 1> Ascii{};
    std::ranges::transform(Text, Ascii.begin(), [](CHAR16 C) { return static_cast<UINT8>(C); });
    const auto Length = static_cast<UINT8>(Text.size() + 1);
    AppendToArea(State, AsBytes(Length));
    AppendToArea(State, Bytes(Ascii).first(Length));
    AppendToArea(State, AsBytes(MessageRecordType));
    if (!State.Overflowed) {
      UINT16 Count;
      std::memcpy(&Count, State.Area.Memory().data(), sizeof(Count));
      Count++;
      std::memcpy(State.Area.Memory().data(), &Count, sizeof(Count));
    }
  }
}
